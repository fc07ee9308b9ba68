/*
 * Passes block reads and writes straight to the system calls; System shares one stateless layer
 * between runs.
 */
#include "CopyFileLayer.h"

#include <unistd.h>

ssize_t CopyFileLayer::Read(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }

ssize_t CopyFileLayer::Write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }

CopyFileLayer& CopyFileLayer::System() {
    static CopyFileLayer layer;
    return layer;
}

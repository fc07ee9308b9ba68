#pragma once
// The reads and writes of a copy's file content. It is a seam of its own so
// that a test can make a disk fail part-way through a file (a read error
// after some blocks), which nothing on a healthy machine produces on demand.
// Opening, sizing and naming files stay with the copy itself.

#include <sys/types.h>

#include <cstddef>

class CopyFileLayer {
public:
    virtual ~CopyFileLayer() = default;
    // As read(2) and write(2): the count, or -1 with errno set.
    virtual ssize_t Read(int fd, void* buffer, size_t size);
    virtual ssize_t Write(int fd, const void* data, size_t size);

    // The layer of the operating system, used when a run is given none.
    static CopyFileLayer& System();
};

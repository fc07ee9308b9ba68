#include "IconFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <cerrno>

namespace IconFile {
namespace {
// The whole file, or nothing when it is no regular file of at most MaxFileBytes.
bool ReadWhole(const std::string& path, QByteArray& bytes) {
    // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info {};
    const bool readable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= MaxFileBytes;
    bool complete = false;
    if (readable) {
        // One byte more than the size: a file that grew meanwhile is refused too.
        bytes.resize(static_cast<qsizetype>(info.st_size) + 1);
        qsizetype got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                complete = n == 0;
                break;
            }
            got += n;
            if (got == bytes.size()) break;  // larger than it said
        }
        complete = complete && got <= info.st_size;
        bytes.resize(complete ? got : 0);
    }
    ::close(fd);
    return complete;
}
}  // namespace

QImage Read(const std::string& path, QSize scaledSize) {
    QByteArray bytes;
    if (path.empty() || !ReadWhole(path, bytes)) return {};
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (scaledSize.isValid()) reader.setScaledSize(scaledSize);
    return reader.read();
}
}  // namespace IconFile

#include "UtilDigest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "GlobalsErrors.h"
#include "Md5Digest.h"

namespace Util {
namespace {
constexpr size_t DigestReadSize = size_t{1} << 20;
}  // namespace

std::string MD5SumAsHex(const std::string& text) {
    try {
        return Md5Digest::HexOf(text);
    } catch (...) {
        Globals::HandleError("Util.MD5SumAsHex", true);
    }
    return {};
}

namespace {
// Raises with the Windows code of errno.
[[noreturn]] void RaiseErrno(const char* source) {
    const int code = Win32::ErrnoToWindows(errno);
    RaiseError(code, source, Win32::GetErrorString(code));
}

std::string DigestFrom(int fd, const char* source) {
    // Large reads: a file of a frontend is read in a few hundred calls
    // per gigabyte, and the kernel reads ahead for a sequential pass.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Md5Digest md5;
    std::vector<char> chunk(DigestReadSize);
    off_t offset = 0;
    while (true) {
        const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseErrno(source);
        }
        if (n == 0) break;
        md5.Append(chunk.data(), static_cast<size_t>(n));
        offset += n;
    }
    md5.Finish();
    return md5.HexDigest();
}
}  // namespace

std::string MD5SumOfFile(const std::string& path) {
    int fd = -1;
    try {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) RaiseErrno("Util.MD5SumOfFile");
        std::string digest = DigestFrom(fd, "Util.MD5SumOfFile");
        ::close(fd);
        return digest;
    } catch (...) {
        if (fd >= 0) ::close(fd);
        Globals::HandleError("Util.MD5SumOfFile", true);
    }
    return {};
}

std::string MD5SumOfOpenFile(int fd) {
    try {
        return DigestFrom(fd, "Util.MD5SumOfOpenFile");
    } catch (...) {
        Globals::HandleError("Util.MD5SumOfOpenFile", true);
    }
    return {};
}
}  // namespace Util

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

std::string MD5SumOfFile(const std::string& path) {
    int fd = -1;
    try {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            const int code = Win32::ErrnoToWindows(errno);
            RaiseError(code, "Util.MD5SumOfFile", Win32::GetErrorString(code));
        }
        // Large reads: a file of a frontend is read in a few hundred calls
        // per gigabyte, and the kernel reads ahead for a sequential pass.
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        Md5Digest md5;
        std::vector<char> chunk(DigestReadSize);
        while (true) {
            const ssize_t n = ::read(fd, chunk.data(), chunk.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                const int code = Win32::ErrnoToWindows(errno);
                RaiseError(code, "Util.MD5SumOfFile", Win32::GetErrorString(code));
            }
            if (n == 0) break;
            md5.Append(chunk.data(), static_cast<size_t>(n));
        }
        ::close(fd);
        md5.Finish();
        return md5.HexDigest();
    } catch (...) {
        if (fd >= 0) ::close(fd);
        Globals::HandleError("Util.MD5SumOfFile", true);
    }
    return {};
}
}  // namespace Util

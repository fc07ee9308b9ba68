// A library that marks each process loading it: beside itself it makes the
// file "loaded-by-<uid>", so that a test sees whose code a program ran. It
// stands for a user's module that a root program must never load (an
// OpenSSL provider named by OPENSSL_CONF, a conversion module of
// GCONV_PATH); as an OpenSSL provider it refuses to start, after the mark.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {
__attribute__((constructor)) void Mark() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&Mark), &info) == 0 || info.dli_fname == nullptr) return;
    std::string path = info.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + "loaded-by-" + std::to_string(::getuid());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}
}  // namespace

extern "C" int OSSL_provider_init(const void*, const void*, const void**, void**) { return 0; }

// Preloaded into a service under test (LD_PRELOAD): the first process of a
// given uid that deletes a file of a given name stops itself (SIGSTOP) just
// before the deletion, as a user who stops the service's child would, but
// at a known moment. Set:
//   TESSALY_STOP_ON_UNLINK_UID   the uid whose process stops;
//   TESSALY_STOP_ON_UNLINK_NAME  the last part of the path whose deletion stops it;
//   TESSALY_STOP_ON_UNLINK_MARK  a file this creates first (O_EXCL), which that uid
//                                may create: only the process that creates it stops,
//                                so later deletions of the name run through.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {
using UnlinkAt = int (*)(int, const char*, int);
UnlinkAt g_unlinkat = nullptr;

// Looked up before any thread or child exists: a child of a threaded
// process must not take the loader's lock.
__attribute__((constructor)) void FindRealUnlinkAt() {
    g_unlinkat = reinterpret_cast<UnlinkAt>(::dlsym(RTLD_NEXT, "unlinkat"));
}

bool StopsHere(const char* path) {
    const char* uid = std::getenv("TESSALY_STOP_ON_UNLINK_UID");
    const char* name = std::getenv("TESSALY_STOP_ON_UNLINK_NAME");
    const char* mark = std::getenv("TESSALY_STOP_ON_UNLINK_MARK");
    if (uid == nullptr || name == nullptr || mark == nullptr || path == nullptr) return false;
    if (::geteuid() != static_cast<uid_t>(std::strtoul(uid, nullptr, 10))) return false;
    const char* slash = std::strrchr(path, '/');
    if (std::strcmp(slash == nullptr ? path : slash + 1, name) != 0) return false;
    const int fd = ::open(mark, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}
}  // namespace

extern "C" int unlinkat(int dirfd, const char* path, int flags) {
    if (StopsHere(path)) ::raise(SIGSTOP);
    return g_unlinkat(dirfd, path, flags);
}

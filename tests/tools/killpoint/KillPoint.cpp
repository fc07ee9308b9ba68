// Preloaded into a program under test (LD_PRELOAD): the program ends itself
// with SIGKILL just before the Nth call that changes a file below one of the
// given folders, as a power cut or a kill would end it at that moment. Calls
// elsewhere (the hive, the log, the test's own files) do not count, so the
// same operation meets the same points whatever runs beside it. Set:
//   TESSALY_KILL_POINT_FOLDERS  the folders, separated by ":" (absolute, resolved);
//   TESSALY_KILL_POINT_AT       N (1 for the first change); 0 or unset counts only;
//   TESSALY_KILL_POINT_STOP     set: the program stops itself (SIGSTOP) there instead,
//                               held at that moment until it is continued (SIGCONT),
//                               so that a test can act while it is under way;
//   TESSALY_KILL_POINT_REPORT   a file that gets one line per counted call,
//                               "<n> <call> <path>", written before the call (so the
//                               last line names the call a kill came before).
// Counted: opening for writing (O_WRONLY, O_RDWR, O_CREAT, O_TRUNC), creat,
// rename, unlink, remove, mkdir, rmdir, link, symlink, truncate, ftruncate,
// and write, pwrite, writev, pwritev, sendfile, copy_file_range, fallocate on
// a descriptor opened below the folders. Children do not inherit the library.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

namespace {
constexpr int kMaxFolders = 8;
constexpr int kMaxDescriptors = 65536;

char g_folders[kMaxFolders][PATH_MAX];
int g_folderCount = 0;
long g_killAt = 0;
int g_signal = SIGKILL;
std::atomic<long> g_count{0};
int g_reportFd = -1;
// The file each tracked descriptor was opened on: a number that the program
// reused for something else through a call not seen here is no longer it.
struct TrackedFile {
    std::atomic<bool> on{false};
    std::atomic<dev_t> device{0};
    std::atomic<ino_t> inode{0};
};
TrackedFile g_tracked[kMaxDescriptors];

template <typename F>
F Real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Looked up before any thread or child exists.
using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using CreatFn = int (*)(const char*, mode_t);
using PathFn = int (*)(const char*);
using TwoPathFn = int (*)(const char*, const char*);
using RenameAtFn = int (*)(int, const char*, int, const char*);
using RenameAt2Fn = int (*)(int, const char*, int, const char*, unsigned);
using UnlinkAtFn = int (*)(int, const char*, int);
using MkdirFn = int (*)(const char*, mode_t);
using MkdirAtFn = int (*)(int, const char*, mode_t);
using LinkAtFn = int (*)(int, const char*, int, const char*, int);
using SymlinkAtFn = int (*)(const char*, int, const char*);
using TruncateFn = int (*)(const char*, off_t);
using FtruncateFn = int (*)(int, off_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using WritevFn = ssize_t (*)(int, const struct iovec*, int);
using PwritevFn = ssize_t (*)(int, const struct iovec*, int, off_t);
using SendfileFn = ssize_t (*)(int, int, off_t*, size_t);
using CopyRangeFn = ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned);
using FallocateFn = int (*)(int, int, off_t, off_t);
using CloseFn = int (*)(int);
using FopenFn = FILE* (*)(const char*, const char*);

struct RealCalls {
    OpenFn open, open64;
    OpenAtFn openat, openat64;
    CreatFn creat, creat64;
    TwoPathFn rename, link, symlink;
    RenameAtFn renameat;
    RenameAt2Fn renameat2;
    PathFn unlink, remove, rmdir;
    UnlinkAtFn unlinkat;
    MkdirFn mkdir;
    MkdirAtFn mkdirat;
    LinkAtFn linkat;
    SymlinkAtFn symlinkat;
    TruncateFn truncate, truncate64;
    FtruncateFn ftruncate, ftruncate64;
    WriteFn write;
    PwriteFn pwrite, pwrite64;
    WritevFn writev;
    PwritevFn pwritev, pwritev64;
    SendfileFn sendfile, sendfile64;
    CopyRangeFn copy_file_range;
    FallocateFn fallocate, fallocate64;
    CloseFn close;
    FopenFn fopen, fopen64;
} g;

__attribute__((constructor)) void Load() {
    g.open = Real<OpenFn>("open");
    g.open64 = Real<OpenFn>("open64");
    g.openat = Real<OpenAtFn>("openat");
    g.openat64 = Real<OpenAtFn>("openat64");
    g.creat = Real<CreatFn>("creat");
    g.creat64 = Real<CreatFn>("creat64");
    g.rename = Real<TwoPathFn>("rename");
    g.link = Real<TwoPathFn>("link");
    g.symlink = Real<TwoPathFn>("symlink");
    g.renameat = Real<RenameAtFn>("renameat");
    g.renameat2 = Real<RenameAt2Fn>("renameat2");
    g.unlink = Real<PathFn>("unlink");
    g.remove = Real<PathFn>("remove");
    g.rmdir = Real<PathFn>("rmdir");
    g.unlinkat = Real<UnlinkAtFn>("unlinkat");
    g.mkdir = Real<MkdirFn>("mkdir");
    g.mkdirat = Real<MkdirAtFn>("mkdirat");
    g.linkat = Real<LinkAtFn>("linkat");
    g.symlinkat = Real<SymlinkAtFn>("symlinkat");
    g.truncate = Real<TruncateFn>("truncate");
    g.truncate64 = Real<TruncateFn>("truncate64");
    g.ftruncate = Real<FtruncateFn>("ftruncate");
    g.ftruncate64 = Real<FtruncateFn>("ftruncate64");
    g.write = Real<WriteFn>("write");
    g.pwrite = Real<PwriteFn>("pwrite");
    g.pwrite64 = Real<PwriteFn>("pwrite64");
    g.writev = Real<WritevFn>("writev");
    g.pwritev = Real<PwritevFn>("pwritev");
    g.pwritev64 = Real<PwritevFn>("pwritev64");
    g.sendfile = Real<SendfileFn>("sendfile");
    g.sendfile64 = Real<SendfileFn>("sendfile64");
    g.copy_file_range = Real<CopyRangeFn>("copy_file_range");
    g.fallocate = Real<FallocateFn>("fallocate");
    g.fallocate64 = Real<FallocateFn>("fallocate64");
    g.close = Real<CloseFn>("close");
    g.fopen = Real<FopenFn>("fopen");
    g.fopen64 = Real<FopenFn>("fopen64");

    if (const char* at = ::getenv("TESSALY_KILL_POINT_AT")) g_killAt = ::strtol(at, nullptr, 10);
    if (::getenv("TESSALY_KILL_POINT_STOP") != nullptr) g_signal = SIGSTOP;
    if (const char* folders = ::getenv("TESSALY_KILL_POINT_FOLDERS")) {
        const char* start = folders;
        while (*start != '\0' && g_folderCount < kMaxFolders) {
            const char* end = ::strchr(start, ':');
            size_t length = end ? static_cast<size_t>(end - start) : ::strlen(start);
            if (length > 0 && length < PATH_MAX - 1) {
                ::memcpy(g_folders[g_folderCount], start, length);
                // Compared with a trailing "/", so that "/a/b" does not cover "/a/bc".
                if (g_folders[g_folderCount][length - 1] != '/') g_folders[g_folderCount][length++] = '/';
                g_folders[g_folderCount][length] = '\0';
                ++g_folderCount;
            }
            if (!end) break;
            start = end + 1;
        }
    }
    if (const char* report = ::getenv("TESSALY_KILL_POINT_REPORT"))
        g_reportFd = g.open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ::unsetenv("LD_PRELOAD");
}

// The absolute form of path as seen from dirfd (without resolving links:
// the folders are given resolved, and the programs name them so).
bool Absolute(int dirfd, const char* path, char* out) {
    if (path == nullptr) return false;
    if (path[0] == '/') return ::snprintf(out, PATH_MAX, "%s", path) < PATH_MAX;
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (::getcwd(base, sizeof base) == nullptr) return false;
    } else {
        char link[64];
        ::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        const ssize_t n = ::readlink(link, base, sizeof base - 1);
        if (n < 0) return false;
        base[n] = '\0';
    }
    return ::snprintf(out, PATH_MAX, "%s/%s", base, path) < PATH_MAX;
}

bool Below(const char* absolute) {
    for (int i = 0; i < g_folderCount; ++i) {
        const size_t length = ::strlen(g_folders[i]);  // with its trailing "/"
        if (::strncmp(absolute, g_folders[i], length) == 0) return true;
        // The folder itself counts too (its creation or removal).
        if (::strncmp(absolute, g_folders[i], length - 1) == 0 && absolute[length - 1] == '\0') return true;
    }
    return false;
}

bool PathBelow(int dirfd, const char* path) {
    char absolute[PATH_MAX];
    return g_folderCount > 0 && Absolute(dirfd, path, absolute) && Below(absolute);
}

bool Tracked(int fd) {
    if (fd < 0 || fd >= kMaxDescriptors || !g_tracked[fd].on.load()) return false;
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_dev == g_tracked[fd].device.load() &&
           info.st_ino == g_tracked[fd].inode.load();
}

void Track(int fd, bool tracked) {
    if (fd < 0 || fd >= kMaxDescriptors) return;
    struct stat info {};
    if (tracked && ::fstat(fd, &info) == 0) {
        g_tracked[fd].device.store(info.st_dev);
        g_tracked[fd].inode.store(info.st_ino);
        g_tracked[fd].on.store(true);
    } else {
        g_tracked[fd].on.store(false);
    }
}

// One counted call: reported, then the kill when it is the chosen one.
void Count(const char* call, int dirfd, const char* path) {
    const long n = ++g_count;
    if (g_reportFd >= 0) {
        char line[PATH_MAX + 64];
        char absolute[PATH_MAX];
        if (!Absolute(dirfd, path, absolute)) ::snprintf(absolute, sizeof absolute, "%s", path ? path : "-");
        const int length = ::snprintf(line, sizeof line, "%ld %s %s\n", n, call, absolute);
        if (length > 0) (void)g.write(g_reportFd, line, static_cast<size_t>(length));
    }
    if (g_killAt > 0 && n == g_killAt) ::kill(::getpid(), g_signal);
}

void CountPath(const char* call, int dirfd, const char* path) {
    if (PathBelow(dirfd, path)) Count(call, dirfd, path);
}

void CountFd(const char* call, int fd) {
    if (!Tracked(fd)) return;
    char link[64];
    char path[PATH_MAX];
    ::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    path[n < 0 ? 0 : n] = '\0';
    Count(call, AT_FDCWD, path);
}

bool Writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

int Opened(int fd, bool below) {
    if (fd >= 0) Track(fd, below);
    return fd;
}

int OpenAtCounted(const char* call, OpenAtFn real, int dirfd, const char* path, int flags, mode_t mode) {
    const bool below = Writes(flags) && PathBelow(dirfd, path);
    if (below) Count(call, dirfd, path);
    return Opened(real(dirfd, path, flags, mode), below);
}

mode_t ModeOf(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}
}  // namespace

extern "C" {
int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAtCounted("open", g.openat, AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAtCounted("open", g.openat64, AT_FDCWD, path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAtCounted("open", g.openat, dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAtCounted("open", g.openat64, dirfd, path, flags, mode);
}
int creat(const char* path, mode_t mode) {
    return OpenAtCounted("creat", g.openat, AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
int creat64(const char* path, mode_t mode) {
    return OpenAtCounted("creat", g.openat64, AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
// A stream's writes go through the C library's own calls and are not seen:
// opening it for writing is its one point.
FILE* fopen(const char* path, const char* mode) {
    if (mode != nullptr && ::strpbrk(mode, "wa+") != nullptr) CountPath("fopen", AT_FDCWD, path);
    return g.fopen(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
    if (mode != nullptr && ::strpbrk(mode, "wa+") != nullptr) CountPath("fopen", AT_FDCWD, path);
    return g.fopen64(path, mode);
}
int close(int fd) {
    Track(fd, false);
    return g.close(fd);
}
int rename(const char* from, const char* to) {
    if (PathBelow(AT_FDCWD, from) || PathBelow(AT_FDCWD, to)) Count("rename", AT_FDCWD, from);
    return g.rename(from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
    if (PathBelow(fromDir, from) || PathBelow(toDir, to)) Count("rename", fromDir, from);
    return g.renameat(fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (PathBelow(fromDir, from) || PathBelow(toDir, to)) Count("rename", fromDir, from);
    return g.renameat2(fromDir, from, toDir, to, flags);
}
int unlink(const char* path) {
    CountPath("unlink", AT_FDCWD, path);
    return g.unlink(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
    CountPath((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", dirfd, path);
    return g.unlinkat(dirfd, path, flags);
}
int remove(const char* path) {
    CountPath("remove", AT_FDCWD, path);
    return g.remove(path);
}
int rmdir(const char* path) {
    CountPath("rmdir", AT_FDCWD, path);
    return g.rmdir(path);
}
int mkdir(const char* path, mode_t mode) {
    CountPath("mkdir", AT_FDCWD, path);
    return g.mkdir(path, mode);
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
    CountPath("mkdir", dirfd, path);
    return g.mkdirat(dirfd, path, mode);
}
int link(const char* from, const char* to) {
    CountPath("link", AT_FDCWD, to);
    return g.link(from, to);
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    CountPath("link", toDir, to);
    return g.linkat(fromDir, from, toDir, to, flags);
}
int symlink(const char* target, const char* path) {
    CountPath("symlink", AT_FDCWD, path);
    return g.symlink(target, path);
}
int symlinkat(const char* target, int dirfd, const char* path) {
    CountPath("symlink", dirfd, path);
    return g.symlinkat(target, dirfd, path);
}
int truncate(const char* path, off_t length) {
    CountPath("truncate", AT_FDCWD, path);
    return g.truncate(path, length);
}
int truncate64(const char* path, off_t length) {
    CountPath("truncate", AT_FDCWD, path);
    return g.truncate64(path, length);
}
int ftruncate(int fd, off_t length) {
    CountFd("ftruncate", fd);
    return g.ftruncate(fd, length);
}
int ftruncate64(int fd, off_t length) {
    CountFd("ftruncate", fd);
    return g.ftruncate64(fd, length);
}
ssize_t write(int fd, const void* data, size_t size) {
    CountFd("write", fd);
    return g.write(fd, data, size);
}
ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    CountFd("pwrite", fd);
    return g.pwrite(fd, data, size, offset);
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
    CountFd("pwrite", fd);
    return g.pwrite64(fd, data, size, offset);
}
ssize_t writev(int fd, const struct iovec* parts, int count) {
    CountFd("writev", fd);
    return g.writev(fd, parts, count);
}
ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset) {
    CountFd("pwritev", fd);
    return g.pwritev(fd, parts, count, offset);
}
ssize_t pwritev64(int fd, const struct iovec* parts, int count, off_t offset) {
    CountFd("pwritev", fd);
    return g.pwritev64(fd, parts, count, offset);
}
ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
    CountFd("sendfile", out);
    return g.sendfile(out, in, offset, count);
}
ssize_t sendfile64(int out, int in, off_t* offset, size_t count) {
    CountFd("sendfile", out);
    return g.sendfile64(out, in, offset, count);
}
ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t count, unsigned flags) {
    CountFd("copy_file_range", out);
    return g.copy_file_range(in, inOffset, out, outOffset, count, flags);
}
int fallocate(int fd, int mode, off_t offset, off_t length) {
    CountFd("fallocate", fd);
    return g.fallocate(fd, mode, offset, length);
}
int fallocate64(int fd, int mode, off_t offset, off_t length) {
    CountFd("fallocate", fd);
    return g.fallocate64(fd, mode, offset, length);
}
}

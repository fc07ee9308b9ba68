/*
 * Starts programs by fork and execve and reports failures as Windows error codes. Spawn resolves
 * the program and builds the argument array first, then forks once, or twice for a detached
 * program. A close-on-exec pipe links the processes: it carries the pid of a detached program and
 * the errno of a failed start, and its end without an errno means that the program runs. The
 * caller of Spawn therefore learns of an exec failure directly, without waiting for the program to
 * finish.
 */
#include "ShellProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace ShellProcess {
namespace {
// Folders often carry the execute bit too, so the regular-file test is needed; stat follows
// symbolic links.
bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// True only when all size bytes arrived. An end of the pipe before that gives false, which Spawn
// uses to recognise a successful exec.
bool ReadAll(int fd, void* data, size_t size) {
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Runs in the forked child, so it keeps to write, which is async-signal-safe. On an error it just
// stops, as the child has no other way to report.
void WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}
}  // namespace

// Several errno values share one code, so the way back is not unique; a value without an entry
// becomes 31.
int32_t WindowsErrorFromErrno(int err) {
    switch (err) {
        case 0: return 0;
        case ENOENT: return 2;         // ERROR_FILE_NOT_FOUND
        case ENOTDIR: return 3;        // ERROR_PATH_NOT_FOUND
        case EMFILE: case ENFILE: return 4;  // ERROR_TOO_MANY_OPEN_FILES
        case EACCES: case EPERM: case EISDIR: case EROFS: return 5;  // ERROR_ACCESS_DENIED
        case EBADF: return 6;          // ERROR_INVALID_HANDLE
        case ENOMEM: return 8;         // ERROR_NOT_ENOUGH_MEMORY
        case EXDEV: return 17;         // ERROR_NOT_SAME_DEVICE
        case ETXTBSY: case EBUSY: return 32;  // ERROR_SHARING_VIOLATION
        case EEXIST: return 80;        // ERROR_FILE_EXISTS
        case EINVAL: return 87;        // ERROR_INVALID_PARAMETER
        case ENOSPC: return 112;       // ERROR_DISK_FULL
        case ENAMETOOLONG: return 206; // ERROR_FILENAME_EXCED_RANGE
        case ENOTEMPTY: return 145;    // ERROR_DIR_NOT_EMPTY
        case ENOEXEC: return 193;      // ERROR_BAD_EXE_FORMAT
        case E2BIG: return 1639;       // ERROR_INVALID_COMMAND_LINE
        case EAGAIN: return 1450;      // ERROR_NO_SYSTEM_RESOURCES
        case EIO: return 1117;         // ERROR_IO_DEVICE
        case EFBIG: return 223;        // ERROR_FILE_TOO_LARGE
        case ELOOP: return 1921;       // ERROR_CANT_RESOLVE_FILENAME
        default: return 31;            // ERROR_GEN_FAILURE
    }
}

std::string FindProgram(const std::string& name) {
    if (name.empty()) return {};
    // A name with a slash is taken as a path and never searched on PATH.
    if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // "<=" lets a colon at the end count as an empty last entry: for "/bin:" the second round
    // starts at 5, the size, and tries the current folder.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        // An empty entry of PATH means the current folder.
        const std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
        const std::string candidate = dir + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

// Error decides whether the other fields of the result mean anything: on failure they keep their
// defaults.
SpawnResult Spawn(const std::vector<std::string>& argv, bool keepHandle) {
    SpawnResult result;
    if (argv.empty() || argv[0].empty()) {
        result.Error = 87;
        return result;
    }
    const std::string program = FindProgram(argv[0]);
    if (program.empty()) {
        // Tell a missing program from one that exists but may not be run.
        if (argv[0].find('/') != std::string::npos && ::access(argv[0].c_str(), F_OK) == 0)
            result.Error = 5;
        else
            result.Error = 2;
        return result;
    }

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls run.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers refer to the strings of argv, which must stay unchanged until the exec. argv[0]
    // is passed on as the caller wrote it, not as the path found.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // A successful execve closes the write end by itself because of O_CLOEXEC, and so ends the
    // pipe for the parent.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        result.Error = WindowsErrorFromErrno(errno);
        return result;
    }

    const pid_t child = ::fork();
    if (child < 0) {
        result.Error = WindowsErrorFromErrno(errno);
        ::close(report[0]);
        ::close(report[1]);
        return result;
    }
    if (child == 0) {
        ::close(report[0]);
        if (!keepHandle) {
            // Detach: the grandchild runs the program, this child ends at once,
            // so the program is never left as a zombie of the caller.
            ::setsid();
            const pid_t grandchild = ::fork();
            if (grandchild < 0) {
                const int err = errno;
                // The parent expects a pid before the errno, so a 0 fills that place when there is
                // no grandchild.
                const int32_t none = 0;
                WriteAll(report[1], &none, sizeof(none));
                WriteAll(report[1], &err, sizeof(err));
                ::_exit(127);
            }
            if (grandchild > 0) {
                const int32_t pid = grandchild;
                WriteAll(report[1], &pid, sizeof(pid));
                ::_exit(0);
            }
        }
        ::execve(program.c_str(), args.data(), environ);
        // Reached only when execve has failed, since on success it does not return.
        const int err = errno;
        WriteAll(report[1], &err, sizeof(err));
        ::_exit(127);
    }

    ::close(report[1]);
    // The parent's own write end had to be closed first; otherwise its reads would never see the
    // end of the pipe. With keepHandle the child is the program itself, so this pid is already
    // right.
    int32_t pid = child;
    bool ok = true;
    if (!keepHandle) {
        ok = ReadAll(report[0], &pid, sizeof(pid));
        int status = 0;
        // Reaps the child in between, which exits right after its fork; the wait is short however
        // long the program runs.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    int execError = 0;
    if (!ok) {
        // No pid came through the pipe, so no errno can be told either: the general failure code.
        result.Error = 31;
    } else if (ReadAll(report[0], &execError, sizeof(execError))) {
        // The exec failed: the pipe carried its errno before closing.
        result.Error = WindowsErrorFromErrno(execError);
        if (keepHandle) {
            // The caller gets no pid on failure and could not reap this child, so it is done here.
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    ::close(report[0]);
    if (result.Error != 0) return result;

    result.ProcessId = pid;
    result.ThreadId = pid;
    if (keepHandle) {
#ifdef SYS_pidfd_open
        // If the kernel refuses, syscall returns -1, the same as no handle. The start still counts
        // as a success, and the caller has ProcessId to wait on.
        result.ProcessHandle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
    }
    return result;
}
}  // namespace ShellProcess

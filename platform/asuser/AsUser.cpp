#include "AsUser.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "Md5Digest.h"
#include "NoFollowWalk.h"
#include "ReplacementFile.h"
#include "ShellProcess.h"

namespace AsUser {
namespace {
constexpr int32_t kAccessDenied = 5;
constexpr int32_t kPathNotFound = 3;
constexpr int32_t kInvalidParameter = 87;
constexpr int32_t kCantResolve = 1921;
constexpr int32_t kGenFailure = 31;
constexpr int32_t kNoneMapped = 1332;

// What the child needs of one item, made before the fork.
struct Prepared {
    Action What = Action::FileInfo;
    int32_t PresetError = 0;          // refused before any work
    std::vector<std::string> Folders; // the folders to walk, from the home
    std::string Name;                 // the final name ("" for MakeFolders)
    const Item* Source = nullptr;
};

// One report of the child, fixed size.
struct Record {
    int32_t Error = 0;
    int32_t Reserved = 0;
    int64_t Size = -1;
    int64_t ModifiedSeconds = 0;
    int64_t ModifiedNanoseconds = 0;
    uint8_t Md5[Md5Digest::DigestSize] = {};
    uint8_t HasMd5 = 0;
    uint8_t Padding[7] = {};
};

Prepared Prepare(const Account& account, const Item& item) {
    Prepared prepared;
    prepared.What = item.What;
    prepared.Source = &item;
    std::string relative = item.Path;
    if (!relative.empty() && relative[0] == '/') {
        if (relative == account.Home) {
            relative.clear();
        } else if (relative.compare(0, account.Home.size() + 1, account.Home + "/") == 0) {
            relative = relative.substr(account.Home.size() + 1);
        } else {
            prepared.PresetError = kAccessDenied;
            return prepared;
        }
    }
    std::vector<std::string> steps;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string step = relative.substr(start, end - start);
        if (step == "." || step == "..") {
            prepared.PresetError = kInvalidParameter;
            return prepared;
        }
        if (!step.empty()) steps.push_back(std::move(step));
        start = end + 1;
    }
    if (item.What != Action::MakeFolders) {
        if (steps.empty()) {
            prepared.PresetError = kInvalidParameter;
            return prepared;
        }
        prepared.Name = steps.back();
        steps.pop_back();
    }
    prepared.Folders = std::move(steps);
    return prepared;
}

// ---- The child's side: system calls and its own memory only. ----

bool WriteAll(int fd, const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t wrote = ::write(fd, bytes, length);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        length -= static_cast<size_t>(wrote);
    }
    return true;
}

int32_t Code(int err) { return ShellProcess::WindowsErrorFromErrno(err); }

// The error of a name that could not be opened: a symbolic link is named as
// such, a missing folder is a missing path.
int32_t StepError(bool link, int err, bool folder) {
    if (link) return kCantResolve;
    if (folder && (err == ENOENT || err == ENOTDIR)) return kPathNotFound;
    return Code(err);
}

// Opens the item's folder from the home, creating missing folders when asked;
// empty with error set on failure.
UniqueFd OpenFolder(int home, const Prepared& item, bool create, mode_t mode, int32_t& error) {
    NoFollowWalk::Stop stop;
    UniqueFd folder = NoFollowWalk::OpenBelow(home, item.Folders, create ? std::optional(mode) : std::nullopt, stop);
    if (!folder.Valid()) error = StepError(stop.Link, stop.Error, true);
    return folder;
}

// The temporary name beside the target, made without the allocator:
// ".<name>.qavpart" as the file push names its parts, or a name numbered by
// the writing child and its item when that would be too long (so that the
// parent can name the part of a child it killed).
void TemporaryName(char* buffer, size_t size, const std::string& name, unsigned serial, pid_t writer) {
    const char suffix[] = ".qavpart";
    size_t at = 0;
    if (name.size() + sizeof(suffix) + 1 <= size) {
        buffer[at++] = '.';
        for (const char c : name) buffer[at++] = c;
        for (const char* p = suffix; *p; ++p) buffer[at++] = *p;
        buffer[at] = '\0';
        return;
    }
    const char prefix[] = ".tessaly-";
    for (const char* p = prefix; *p && at + 1 < size; ++p) buffer[at++] = *p;
    unsigned long values[2] = {static_cast<unsigned long>(writer), serial};
    for (int v = 0; v < 2; ++v) {
        char digits[24];
        size_t count = 0;
        unsigned long value = values[v];
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        while (count > 0 && at + 1 < size) buffer[at++] = digits[--count];
        if (v == 0 && at + 1 < size) buffer[at++] = '-';
    }
    for (const char* p = suffix; *p && at + 1 < size; ++p) buffer[at++] = *p;
    buffer[at] = '\0';
}

// Sets an access list prepared before the fork; 0 or the error.
int32_t SetList(int fd, const char* name, const std::string& value) {
    if (value.empty() || ::fsetxattr(fd, name, value.data(), value.size(), 0) == 0) return 0;
    return Code(errno);
}
constexpr const char* kAccessList = "system.posix_acl_access";
constexpr const char* kDefaultList = "system.posix_acl_default";

void PutDigest(Record& record, Md5Digest& digest) {
    digest.Finish();
    std::memcpy(record.Md5, digest.Digest(), Md5Digest::DigestSize);
    record.HasMd5 = 1;
}

void WriteNew(int dir, const Prepared& item, unsigned serial, Record& record) {
    if (NoFollowWalk::IsSymbolicLink(dir, item.Name.c_str())) {
        record.Error = kCantResolve;
        return;
    }
    char temporary[NAME_MAX + 1];
    TemporaryName(temporary, sizeof(temporary), item.Name, serial, ::getpid());
    // A part left by a child that died is removed first.
    ReplacementFile file;
    if (!file.Create(dir, item.Name.c_str(), temporary, static_cast<mode_t>(item.Source->Mode),
                     ReplacementFile::Leftover::Remove)) {
        record.Error = Code(errno);
        return;
    }
    Md5Digest digest;
    int64_t written = 0;
    const int32_t listError = SetList(file.Fd(), kAccessList, item.Source->Access);
    bool ok = listError == 0;
    if (ok && item.What == Action::WriteFile) {
        const std::string& data = item.Source->Data;
        ok = file.Write(data.data(), data.size());
        digest.Append(data.data(), data.size());
        written = static_cast<int64_t>(data.size());
    } else if (ok) {
        char buffer[65536];
        written = CopyContent(item.Source->SourceFd, file.Fd(), buffer, sizeof(buffer), digest);
        ok = written >= 0;
    }
    // A written file (a shortcut, a small settings file) is on disk before it
    // takes its name; a copy is as durable as the file download that brought
    // its source, and large copies are not held up flushing each file.
    int err = ok ? 0 : errno;
    const auto flush = item.What == Action::WriteFile ? ReplacementFile::Flush::ToDisk : ReplacementFile::Flush::Skip;
    if (ok && !file.Commit(flush)) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        file.Discard();
        record.Error = listError != 0 ? listError : err != 0 ? Code(err) : kGenFailure;
        return;
    }
    record.Size = written;
    PutDigest(record, digest);
}

void Examine(int dir, const Prepared& item, Record& record) {
    const int fd = ::openat(dir, item.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        record.Error = StepError(NoFollowWalk::IsSymbolicLink(dir, item.Name.c_str()), err, false);
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        record.Error = Code(errno);
        ::close(fd);
        return;
    }
    record.Size = info.st_size;
    record.ModifiedSeconds = info.st_mtim.tv_sec;
    record.ModifiedNanoseconds = info.st_mtim.tv_nsec;
    if (item.What == Action::FileMd5) {
        if (!S_ISREG(info.st_mode)) {
            record.Error = kAccessDenied;
        } else {
            Md5Digest digest;
            char buffer[65536];
            for (;;) {
                const ssize_t got = ::read(fd, buffer, sizeof(buffer));
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) {
                    record.Error = Code(errno);
                    break;
                }
                if (got == 0) break;
                digest.Append(buffer, static_cast<size_t>(got));
            }
            if (record.Error == 0) PutDigest(record, digest);
        }
    }
    ::close(fd);
}

// Unlinks a file, or removes an empty folder; never through a link.
void Delete(int dir, const Prepared& item, Record& record) {
    const bool folder = item.What == Action::RemoveFolder;
    struct stat info {};
    if (::fstatat(dir, item.Name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        record.Error = Code(errno);
    } else if (S_ISLNK(info.st_mode)) {
        record.Error = kCantResolve;
    } else if (S_ISDIR(info.st_mode) != folder) {
        record.Error = kAccessDenied;
    } else if (::unlinkat(dir, item.Name.c_str(), folder ? AT_REMOVEDIR : 0) != 0) {
        record.Error = Code(errno);
    }
}

Record RunItem(int home, const Prepared& item, unsigned serial) {
    Record record;
    if (item.PresetError != 0) {
        record.Error = item.PresetError;
        return record;
    }
    const bool create = item.What == Action::MakeFolders;
    // A folder is always usable by its owner, whatever mode the item names.
    const mode_t folderMode = static_cast<mode_t>(item.Source->Mode) | S_IRWXU;
    int32_t error = 0;
    const UniqueFd folder = OpenFolder(home, item, create, folderMode, error);
    if (!folder.Valid()) {
        record.Error = error;
        return record;
    }
    const int dir = folder.Get();
    switch (item.What) {
        case Action::MakeFolders:
            record.Error = SetList(dir, kAccessList, item.Source->Access);
            if (record.Error == 0) record.Error = SetList(dir, kDefaultList, item.Source->DefaultAccess);
            break;
        case Action::WriteFile:
        case Action::CopyFile: WriteNew(dir, item, serial, record); break;
        case Action::DeleteFile:
        case Action::RemoveFolder: Delete(dir, item, record); break;
        case Action::FileInfo:
        case Action::FileMd5: Examine(dir, item, record); break;
    }
    return record;
}

[[noreturn]] void ChildMain(int report, const Account& account, const std::vector<gid_t>& groups,
                            const std::vector<Prepared>& items) {
    int32_t setup = 0;
    if (account.Uid != ::geteuid() || account.Gid != ::getegid()) {
        // Raw system calls: this process has one thread, and the library's
        // wrappers would talk to threads that only the parent has.
        if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0 ||
            ::syscall(SYS_setresgid, account.Gid, account.Gid, account.Gid) != 0 ||
            ::syscall(SYS_setresuid, account.Uid, account.Uid, account.Uid) != 0)
            setup = kAccessDenied;
    }
    ::umask(077);
    int home = -1;
    if (setup == 0) {
        home = ::open(account.Home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (home < 0) setup = errno == ENOENT ? kPathNotFound : Code(errno);
    }
    WriteAll(report, &setup, sizeof(setup));
    if (setup == 0) {
        unsigned serial = 0;
        for (const Prepared& item : items) {
            const Record record = RunItem(home, item, ++serial);
            if (!WriteAll(report, &record, sizeof(record))) break;
        }
    }
    ::_exit(0);
}

bool ReadAll(int fd, void* data, size_t length) {
    char* bytes = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t got = ::read(fd, bytes, length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

std::string Hex(const uint8_t* digest) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < Md5Digest::DigestSize; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0F];
    }
    return hex;
}
}  // namespace

int64_t CopyContent(int source, int target, char* buffer, size_t size, Md5Digest& digest) {
    int64_t copied = 0;
    for (;;) {
        const ssize_t got = ::pread(source, buffer, size, copied);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) return copied;
        errno = 0;
        if (!WriteAll(target, buffer, static_cast<size_t>(got))) return -1;
        digest.Append(buffer, static_cast<size_t>(got));
        copied += got;
    }
}

int32_t AccountOfUid(uint32_t uid, Account& account) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return kNoneMapped;
    account.Uid = found->pw_uid;
    account.Gid = found->pw_gid;
    account.Login = found->pw_name;
    account.Home = found->pw_dir;
    while (account.Home.size() > 1 && account.Home.back() == '/') account.Home.pop_back();
    std::vector<gid_t> groups(32);
    int count = static_cast<int>(groups.size());
    while (::getgrouplist(account.Login.c_str(), account.Gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count) + 32);
        count = static_cast<int>(groups.size());
    }
    account.Groups.assign(groups.begin(), groups.begin() + count);
    return 0;
}

int64_t WaitFor(const std::vector<Item>& items, int64_t minimumWaitMs) {
    constexpr int64_t kBytesPerSecond = int64_t{16} << 20;
    int64_t bytes = 0;
    for (const Item& item : items) {
        struct stat info {};
        if (item.What == Action::WriteFile) bytes += static_cast<int64_t>(item.Data.size());
        if (item.What == Action::CopyFile && item.SourceFd >= 0 && ::fstat(item.SourceFd, &info) == 0)
            bytes += info.st_size;
    }
    return minimumWaitMs + bytes / kBytesPerSecond * 1000 + (bytes % kBytesPerSecond) * 1000 / kBytesPerSecond;
}

namespace {
using Clock = std::chrono::steady_clock;

enum class Ending { Finished, TimedOut, Cancelled };

// What one child gave.
struct Supervised {
    std::vector<Result> Results;
    size_t Done = 0;          // the items it reported
    bool SetUp = false;       // it took the account's identity and began the items
    Ending How = Ending::Finished;
    pid_t Child = -1;
};

// Waits until the pipe has something to read (or its writer is gone), the
// deadline passes or the cancel flag is set.
Ending WaitReadable(int fd, Clock::time_point deadline, const std::atomic<bool>* cancel) {
    for (;;) {
        if (cancel != nullptr && cancel->load()) return Ending::Cancelled;
        const auto now = Clock::now();
        if (now >= deadline) return Ending::TimedOut;
        auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        // A cancel flag is looked at several times a second.
        if (cancel != nullptr) slice = std::min<int64_t>(slice, 100);
        pollfd ready{fd, POLLIN, 0};
        const int got = ::poll(&ready, 1, static_cast<int>(std::min<int64_t>(slice, INT_MAX)));
        if (got > 0 || (got < 0 && errno != EINTR)) return Ending::Finished;
    }
}

// Forks the child for the prepared items and reads its reports until it has
// given them all, or kills it at the deadline or on cancel.
Supervised Supervise(const Account& account, const std::vector<gid_t>& groups, const std::vector<Prepared>& prepared,
                     int64_t waitMs, const std::atomic<bool>* cancel) {
    Supervised run;
    run.Results.resize(prepared.size());
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        for (Result& result : run.Results) result.Error = Code(errno);
        return run;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int32_t code = Code(errno);
        ::close(report[0]);
        ::close(report[1]);
        for (Result& result : run.Results) result.Error = code;
        return run;
    }
    if (child == 0) {
        ::close(report[0]);
        ChildMain(report[1], account, groups, prepared);
    }
    ::close(report[1]);
    run.Child = child;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    int32_t setup = kGenFailure;
    run.How = WaitReadable(report[0], deadline, cancel);
    if (run.How == Ending::Finished && !ReadAll(report[0], &setup, sizeof(setup))) setup = kGenFailure;
    run.SetUp = run.How == Ending::Finished && setup == 0;
    // Each report is one write shorter than a pipe's atomic size: a readable
    // pipe holds whole ones.
    while (run.SetUp && run.Done < run.Results.size()) {
        run.How = WaitReadable(report[0], deadline, cancel);
        Record record;
        if (run.How != Ending::Finished || !ReadAll(report[0], &record, sizeof(record))) break;
        Result& result = run.Results[run.Done++];
        result.Error = record.Error;
        result.Size = record.Size;
        result.Modified.tv_sec = static_cast<time_t>(record.ModifiedSeconds);
        result.Modified.tv_nsec = static_cast<long>(record.ModifiedNanoseconds);
        if (record.HasMd5) result.Md5 = Hex(record.Md5);
    }
    int32_t unfinished = setup != 0 && run.How == Ending::Finished ? setup : kGenFailure;
    if (run.How != Ending::Finished) {
        ::kill(child, SIGKILL);
        unfinished = run.How == Ending::TimedOut ? TimedOut : Cancelled;
    }
    for (size_t i = run.Done; i < run.Results.size(); ++i) run.Results[i].Error = unfinished;
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return run;
}

// The part file a killed child was writing for the item, removed by a child
// of the account's (bounded by the least wait alone).
void RemovePart(const Account& account, const std::vector<gid_t>& groups, const Prepared& item, unsigned serial,
                pid_t writer, int64_t waitMs) {
    if (item.PresetError != 0 || (item.What != Action::WriteFile && item.What != Action::CopyFile)) return;
    Prepared part = item;
    part.What = Action::DeleteFile;
    char temporary[NAME_MAX + 1];
    TemporaryName(temporary, sizeof(temporary), item.Name, serial, writer);
    part.Name = temporary;
    Supervise(account, groups, {part}, waitMs, nullptr);
}
}  // namespace

std::vector<Result> Run(const Account& account, const std::vector<Item>& items, const Limits& limits) {
    std::vector<Prepared> prepared;
    prepared.reserve(items.size());
    for (const Item& item : items) prepared.push_back(Prepare(account, item));
    std::vector<gid_t> groups(account.Groups.begin(), account.Groups.end());
    if (groups.empty()) groups.push_back(account.Gid);
    Supervised run = Supervise(account, groups, prepared, WaitFor(items, limits.MinimumWaitMs), limits.Cancel);
    if (run.How != Ending::Finished && run.SetUp && run.Done < prepared.size())
        RemovePart(account, groups, prepared[run.Done], static_cast<unsigned>(run.Done + 1), run.Child,
                   limits.MinimumWaitMs);
    return std::move(run.Results);
}
}  // namespace AsUser

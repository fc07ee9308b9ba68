#include "AsUser.h"

#include <poll.h>
#include <pwd.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "HelperLink.h"
#include "HelperPool.h"

namespace AsUser {
namespace {
constexpr int32_t kAccessDenied = 5;
constexpr int32_t kInvalidParameter = 87;
constexpr int32_t kGenFailure = 31;
constexpr int32_t kNoneMapped = 1332;

using Clock = std::chrono::steady_clock;

// What the helper needs of one item: its path split into steps below the
// home, or the error that refuses it before any work.
UserWork::Item Prepare(const Account& account, const Item& item) {
    UserWork::Item prepared;
    prepared.What = item.What;
    prepared.Data = item.Data;
    prepared.Mode = item.Mode;
    prepared.Access = item.Access;
    prepared.DefaultAccess = item.DefaultAccess;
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

HelperLink::Identity IdentityOf(const Account& account) {
    HelperLink::Identity identity;
    identity.Uid = account.Uid;
    identity.Gid = account.Gid;
    identity.Groups = account.Groups;
    if (identity.Groups.empty()) identity.Groups.push_back(account.Gid);
    identity.Home = account.Home;
    identity.IdleMs = HelperPool::IdleMs;
    return identity;
}

std::string Hex(const uint8_t* digest) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < 16; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0F];
    }
    return hex;
}

enum class Ending { Finished, TimedOut, Cancelled };

// Waits until the link has something to read (or its writer is gone), the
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

// Reads one fixed-size answer of the helper within the deadline; Finished
// with false in ok when the helper ended without it.
Ending ReadAnswer(int fd, void* data, size_t size, Clock::time_point deadline, const std::atomic<bool>* cancel,
                  bool& ok) {
    char* bytes = static_cast<char*>(data);
    ok = false;
    while (size > 0) {
        const Ending how = WaitReadable(fd, deadline, cancel);
        if (how != Ending::Finished) return how;
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return Ending::Finished;
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    ok = true;
    return Ending::Finished;
}

// What one helper gave for one task.
struct Supervised {
    std::vector<Result> Results;
    size_t Done = 0;         // the items it reported
    bool Started = false;    // it answered the task (it had the identity and opened the home)
    bool SetUp = false;      // ... and began the items
    bool Sent = false;       // the task reached the helper
    Ending How = Ending::Finished;
    pid_t Writer = -1;
};

// Sends the task (the identity first to a new helper) within the deadline.
bool SendTask(const HelperPool::Helper& helper, bool fresh, const Account& account,
              const std::vector<UserWork::Item>& prepared, const std::vector<Item>& items, Clock::time_point deadline) {
    const int link = helper.Link.Get();
    if (fresh && !HelperLink::SendFrame(link, HelperLink::Encode(IdentityOf(account)), -1, deadline)) return false;
    if (!HelperLink::SendFrame(link, HelperLink::EncodeCount(static_cast<uint32_t>(prepared.size())), -1, deadline))
        return false;
    for (size_t i = 0; i < prepared.size(); ++i) {
        const int source = items[i].What == Action::CopyFile ? items[i].SourceFd : -1;
        if (!HelperLink::SendFrame(link, HelperLink::Encode(prepared[i]), source, deadline)) return false;
    }
    return true;
}

// Runs the task on the helper and reads its reports until it has given them
// all, the deadline passes or the cancel flag is set.
Supervised Supervise(const HelperPool::Helper& helper, bool fresh, const Account& account,
                     const std::vector<UserWork::Item>& prepared, const std::vector<Item>& items,
                     Clock::time_point deadline, const std::atomic<bool>* cancel) {
    Supervised run;
    run.Results.resize(prepared.size());
    run.Writer = helper.Pid;
    const int link = helper.Link.Get();
    int32_t setup = kGenFailure;
    bool ok = SendTask(helper, fresh, account, prepared, items, deadline);
    run.Sent = ok;
    if (!ok && Clock::now() >= deadline) run.How = Ending::TimedOut;
    if (ok && fresh) {
        int32_t identity = kGenFailure;
        run.How = ReadAnswer(link, &identity, sizeof(identity), deadline, cancel, ok);
        if (ok && identity != 0) {
            setup = identity;
            ok = false;
            run.Started = true;
        }
    }
    if (ok) {
        run.How = ReadAnswer(link, &setup, sizeof(setup), deadline, cancel, ok);
        run.Started = ok;
        run.SetUp = ok && setup == 0;
    }
    while (run.SetUp && run.Done < run.Results.size()) {
        HelperLink::Record record;
        run.How = ReadAnswer(link, &record, sizeof(record), deadline, cancel, ok);
        if (!ok) break;
        Result& result = run.Results[run.Done++];
        result.Error = record.Error;
        result.Size = record.Size;
        result.Modified.tv_sec = static_cast<time_t>(record.ModifiedSeconds);
        result.Modified.tv_nsec = static_cast<long>(record.ModifiedNanoseconds);
        if (record.HasMd5) result.Md5 = Hex(record.Md5);
    }
    int32_t unfinished = run.Started && setup != 0 ? setup : kGenFailure;
    if (run.How == Ending::TimedOut) unfinished = TimedOut;
    if (run.How == Ending::Cancelled) unfinished = Cancelled;
    for (size_t i = run.Done; i < run.Results.size(); ++i) run.Results[i].Error = unfinished;
    return run;
}

bool Complete(const Supervised& run) { return run.How == Ending::Finished && run.Done == run.Results.size(); }

// Whether a helper stopped before it reported every item may have left the
// part of the next one: it began the items, or it had the task and was
// stopped before its answers were read (a cancel or a deadline can come
// between its start on the items and the read of its "set up").
bool MayHaveLeftAPart(const Supervised& run) {
    return run.Done < run.Results.size() && (run.SetUp || (run.Sent && !run.Started));
}

// Runs the task on a helper of the account's: an idle one when there is,
// else a new one (also when the idle one ended before it took the task).
Supervised RunOnHelper(const Account& account, const std::vector<UserWork::Item>& prepared,
                       const std::vector<Item>& items, Clock::time_point deadline, const std::atomic<bool>* cancel,
                       bool keep) {
    HelperPool& pool = HelperPool::Instance();
    const std::string key = HelperLink::Encode(IdentityOf(account));
    HelperPool::Handle helper = keep ? pool.TakeIdle(key) : nullptr;
    Supervised run;
    if (helper) {
        run = Supervise(*helper, false, account, prepared, items, deadline, cancel);
        if (run.Started || run.How != Ending::Finished) {
            if (Complete(run)) {
                pool.GiveBack(std::move(helper));
            } else {
                HelperPool::End(std::move(helper));
            }
            return run;
        }
        // It had ended (its idle time ran out, or the user ended it) before
        // it took the task: nothing of it was done.
        HelperPool::End(std::move(helper));
    }
    int32_t error = 0;
    helper = pool.Start(key, error);
    if (!helper) {
        run = {};
        run.Results.assign(prepared.size(), Result{});
        for (Result& result : run.Results) result.Error = error;
        return run;
    }
    run = Supervise(*helper, true, account, prepared, items, deadline, cancel);
    if (keep && Complete(run)) {
        pool.GiveBack(std::move(helper));
    } else {
        HelperPool::End(std::move(helper));
    }
    return run;
}

// The part file a killed helper was writing for the item, removed by a new
// helper of the account's (bounded by the least wait alone).
void RemovePart(const Account& account, const UserWork::Item& item, unsigned serial, pid_t writer, int64_t waitMs) {
    if (item.PresetError != 0 || (item.What != Action::WriteFile && item.What != Action::CopyFile)) return;
    UserWork::Item part;
    part.What = Action::DeleteFile;
    part.Folders = item.Folders;
    part.Name = UserWork::TemporaryName(item.Name, serial, writer);
    std::vector<UserWork::Item> parts;
    parts.push_back(std::move(part));
    Item none;
    none.What = Action::DeleteFile;
    RunOnHelper(account, parts, {none}, Clock::now() + std::chrono::milliseconds(waitMs), nullptr, false);
}
}  // namespace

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

std::vector<Result> Run(const Account& account, const std::vector<Item>& items, const Limits& limits) {
    std::vector<UserWork::Item> prepared;
    prepared.reserve(items.size());
    for (const Item& item : items) prepared.push_back(Prepare(account, item));
    const auto deadline = Clock::now() + std::chrono::milliseconds(WaitFor(items, limits.MinimumWaitMs));
    Supervised run = RunOnHelper(account, prepared, items, deadline, limits.Cancel, true);
    if (run.How != Ending::Finished) {
        // A user who stopped one helper may have stopped the idle ones too.
        HelperPool::Instance().EndIdle(HelperLink::Encode(IdentityOf(account)));
        if (MayHaveLeftAPart(run))
            RemovePart(account, prepared[run.Done], static_cast<unsigned>(run.Done + 1), run.Writer,
                       limits.MinimumWaitMs);
    }
    return std::move(run.Results);
}

void SetHelperProgram(const std::string& path) { HelperPool::Instance().SetProgram(path); }

void EndIdleHelpers() { HelperPool::Instance().EndIdle(""); }
}  // namespace AsUser

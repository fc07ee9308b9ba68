#pragma once
// File work done as a user account. A service running as root must not touch
// a path inside a user's home itself: the user may have planted a symbolic
// link anywhere along it. Run() hands the items to a helper program of ours
// (TessalyAsUser, see HelperPool.h) that has taken the account's uid, gid and
// groups (keeping its identity when the account is the caller's own), sets
// umask 077 and walks every path from a descriptor of the home with openat,
// mkdirat and unlinkat, refusing symbolic links at every step and at the name
// itself. Descriptors the caller opened (files the user may not read) are
// handed over with their items and closed by the helper once each is done.
// The helper reports each item on its link; the caller waits for it, so the
// work is synchronous. A helper stays for the account's next run a short
// while, so that a burst of runs does not start a process each.
//
// The user owns the helper and can stop it (SIGSTOP): the caller never waits
// for it without a deadline. Past the deadline (Limits: a least wait, plus
// one second per 16 MiB the items write) or once the caller's cancel flag is
// set, the helper is killed, the part file of the item it was writing is
// removed by another helper, and the items it did not finish fail with 1460
// (the deadline) or 1223 (cancelled). Folders it made stay.
//
// Results are Windows error codes: 0 success, 2 file not found, 3 path not
// found, 5 access denied (also a path outside the home), 87 invalid path (an
// empty, "." or ".." step), 1921 a symbolic link in the way, 31 the helper
// failed, 193 the helper program is missing or cannot be run, 1460 the
// deadline passed, 1223 the caller cancelled the work.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "UserWork.h"

namespace AsUser {
struct Account {
    uint32_t Uid = 0;
    uint32_t Gid = 0;
    std::string Login;
    std::string Home;                // absolute, without a trailing "/"
    std::vector<uint32_t> Groups;    // supplementary groups, the primary among them
};

// The account of a uid from NSS (getpwuid_r, getgrouplist); 0, or 1332 when
// the uid is unknown or has no absolute home.
int32_t AccountOfUid(uint32_t uid, Account& account);

using Action = UserWork::Action;

struct Item {
    Action What = Action::FileInfo;
    // Absolute and under the account's home, or relative to the home.
    std::string Path;
    std::string Data;
    int SourceFd = -1;
    unsigned Mode = 0600;  // files and new folders; umask 077 applies
    // Extended-attribute forms of POSIX ACLs (Acl::EncodeXattr), "" for none:
    // the access list of the written file (set before it takes its name) or
    // of the last folder of MakeFolders, and that folder's inherited list.
    std::string Access;
    std::string DefaultAccess;
};

struct Result {
    int32_t Error = 0;
    int64_t Size = -1;           // FileInfo, FileMd5, and the bytes written
    std::string Md5;             // FileMd5, WriteFile, CopyFile: 32 lower-case hex digits
    struct timespec Modified{};  // FileInfo, FileMd5 (UTC)
};

constexpr int32_t TimedOut = 1460;
constexpr int32_t Cancelled = 1223;
constexpr int32_t HelperUnavailable = 193;

// How long Run waits for its helper.
struct Limits {
    // The least wait, in milliseconds; the bytes to write add 1 s per 16 MiB.
    int64_t MinimumWaitMs = 30000;
    // Set by another thread: the helper is killed at once.
    const std::atomic<bool>* Cancel = nullptr;
};

// The deadline of Run for these items, in milliseconds.
int64_t WaitFor(const std::vector<Item>& items, int64_t minimumWaitMs);

// Runs the items in order as the account; one result per item. An item's
// failure does not stop the next one. When the helper cannot take the
// account's identity every item fails with 5.
std::vector<Result> Run(const Account& account, const std::vector<Item>& items, const Limits& limits = {});

// The helper program Run starts: by default TessalyAsUser in the running
// program's folder.
void SetHelperProgram(const std::string& path);

// Ends the helpers kept for later runs and reaps them (a service that stops,
// a test that counts its children).
void EndIdleHelpers();

// Copies the content of source, read from offset 0, to target through the
// caller's buffer and digests it on the way: the bytes copied, or -1 with
// errno set (0 when a write made no progress).
using UserWork::CopyContent;
}  // namespace AsUser

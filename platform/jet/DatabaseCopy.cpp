#include "DatabaseCopy.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace Jet::DatabaseCopy {
namespace {
// How long the copy waits for a writer that holds the source (a hive in the
// middle of a change) before it gives up.
constexpr int kBusyTimeoutMs = 30000;

// Closes a connection however the copy ends.
class Handle {
public:
    ~Handle() { sqlite3_close_v2(m_db); }
    sqlite3** Address() { return &m_db; }
    sqlite3* Get() const { return m_db; }
    std::string Message() const { return m_db ? sqlite3_errmsg(m_db) : "out of memory"; }

private:
    sqlite3* m_db = nullptr;
};

std::string Copy(const std::string& source, const std::string& destination) {
    Handle from;
    if (sqlite3_open_v2(source.c_str(), from.Address(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) !=
        SQLITE_OK)
        return "\"" + source + "\" cannot be opened: " + from.Message();
    sqlite3_busy_timeout(from.Get(), kBusyTimeoutMs);
    Handle to;
    if (sqlite3_open_v2(destination.c_str(), to.Address(),
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
        return "\"" + destination + "\" cannot be made: " + to.Message();
    sqlite3_backup* backup = sqlite3_backup_init(to.Get(), "main", from.Get(), "main");
    if (backup == nullptr) return "\"" + source + "\" cannot be copied: " + to.Message();
    // All pages in one step: one read transaction, so one committed state.
    // A writer's lock on a journaled file is waited for; what is still busy
    // after the wait fails the copy.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    int rc = SQLITE_OK;
    for (;;) {
        rc = sqlite3_backup_step(backup, -1);
        const bool busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
        if (rc != SQLITE_OK && (!busy || std::chrono::steady_clock::now() >= deadline)) break;
        if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK)
        return "\"" + source + "\" cannot be copied: " +
               (rc != SQLITE_DONE ? std::string(sqlite3_errstr(rc)) : to.Message());
    char* message = nullptr;
    if (sqlite3_exec(to.Get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : to.Message();
        sqlite3_free(message);
        return "\"" + destination + "\" cannot be finished: " + text;
    }
    return {};
}
}  // namespace

std::string Take(const std::string& source, const std::string& destination) {
    struct stat info {};
    if (::lstat(destination.c_str(), &info) == 0) return "\"" + destination + "\" exists";
    const std::string failure = Copy(source, destination);
    if (!failure.empty()) {
        ::unlink(destination.c_str());
        ::unlink((destination + "-journal").c_str());
    }
    return failure;
}
}  // namespace Jet::DatabaseCopy

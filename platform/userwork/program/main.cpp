// TessalyAsUser: the workstation service's hand in a user's home. The service
// starts it as root with its end of a socket pair on descriptor 3; it takes
// the identity the service names (groups, gid, then uid: nothing of root's
// stays) before it opens anything, then runs the tasks the service sends, one
// at a time, until the link ends or it has been idle for the time the service
// named. Descriptors the service hands over with an item are closed once the
// item is done: the user's process keeps nothing it could not open itself.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "HelperLink.h"
#include "UserWork.h"

namespace {
constexpr int32_t kAccessDenied = 5;
constexpr int32_t kPathNotFound = 3;
constexpr int kLink = HelperLink::HelperFd;

int32_t TakeIdentity(const HelperLink::Identity& identity) {
    if (identity.Uid == ::geteuid() && identity.Gid == ::getegid()) return 0;
    std::vector<gid_t> groups(identity.Groups.begin(), identity.Groups.end());
    if (groups.empty()) groups.push_back(identity.Gid);
    if (::setgroups(groups.size(), groups.data()) != 0 ||
        ::setresgid(identity.Gid, identity.Gid, identity.Gid) != 0 ||
        ::setresuid(identity.Uid, identity.Uid, identity.Uid) != 0)
        return kAccessDenied;
    return 0;
}

// Whether a task came before the idle time ran out.
bool TaskArrives(int64_t idleMs) {
    pollfd ready{kLink, POLLIN, 0};
    for (;;) {
        const int got = ::poll(&ready, 1, static_cast<int>(idleMs > INT_MAX ? INT_MAX : idleMs));
        if (got < 0 && errno == EINTR) continue;
        return got > 0;
    }
}

// The items of one task, with their descriptors; false when the link ended.
bool ReceiveTask(std::vector<UserWork::Item>& items) {
    std::string bytes;
    UniqueFd passed;
    uint32_t count = 0;
    if (!HelperLink::ReceiveFrame(kLink, bytes, passed) || !HelperLink::DecodeCount(bytes, count)) return false;
    items.clear();
    items.resize(count);
    for (UserWork::Item& item : items) {
        if (!HelperLink::ReceiveFrame(kLink, bytes, passed) || !HelperLink::Decode(bytes, item)) return false;
        if (item.What == UserWork::Action::CopyFile) item.Source = std::move(passed);
        passed.Reset();
    }
    return true;
}

void Report(const UserWork::Outcome& outcome) {
    HelperLink::Record record;
    record.Error = outcome.Error;
    record.Size = outcome.Size;
    record.ModifiedSeconds = outcome.Modified.tv_sec;
    record.ModifiedNanoseconds = outcome.Modified.tv_nsec;
    record.HasMd5 = outcome.HasMd5 ? 1 : 0;
    for (size_t i = 0; i < sizeof(record.Md5); ++i) record.Md5[i] = outcome.Md5[i];
    if (!UserWork::WriteAll(kLink, &record, sizeof(record))) ::_exit(0);
}

void RunTask(const std::string& homePath, std::vector<UserWork::Item>& items) {
    UniqueFd home(::open(homePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int32_t setup = 0;
    if (!home.Valid()) setup = errno == ENOENT ? kPathNotFound : UserWork::Code(errno);
    if (!UserWork::WriteAll(kLink, &setup, sizeof(setup))) ::_exit(0);
    unsigned serial = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        UserWork::Item& item = items[i];
        if (setup != 0) {
            item.Source.Reset();
            continue;
        }
        const UserWork::Outcome outcome = UserWork::RunItem(home.Get(), item, ++serial);
        // Closed before the item is reported done: once the service hears of
        // it, the user's process holds nothing of what it was handed (after
        // the task's last item, not its folder either).
        item.Source.Reset();
        if (i + 1 == items.size()) home.Reset();
        Report(outcome);
    }
}
}  // namespace

int main() {
    std::string bytes;
    UniqueFd passed;
    HelperLink::Identity identity;
    if (!HelperLink::ReceiveFrame(kLink, bytes, passed) || !HelperLink::Decode(bytes, identity)) return 1;
    passed.Reset();
    const int32_t status = TakeIdentity(identity);
    ::umask(077);
    if (!UserWork::WriteAll(kLink, &status, sizeof(status)) || status != 0) return 1;
    std::vector<UserWork::Item> items;
    while (TaskArrives(identity.IdleMs) && ReceiveTask(items)) RunTask(identity.Home, items);
    return 0;
}

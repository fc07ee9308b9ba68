/*
 * Keeps one time per pair of window and maker pid, and reads process start times from /proc on the
 * same millisecond clock, so that the two can be compared directly. FirstSeen records or looks up
 * a time, and KeepOnly drops the windows missing from a listing, whatever their maker.
 */
#include "WindowSightings.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

// The window fills the high half and the pid the low: window 2 with pid 5 gives
// 0x0000000200000005. The unsigned cast keeps a negative pid from spreading its sign over the
// window bits.
uint64_t WindowSightings::Key(uint32_t window, int32_t makerPid) {
    return (static_cast<uint64_t>(window) << 32) | static_cast<uint32_t>(makerPid);
}

int64_t WindowSightings::FirstSeen(uint32_t window, int32_t makerPid, int64_t nowMs) {
    // An existing entry keeps its earlier time, since try_emplace then ignores nowMs.
    return m_firstSeen.try_emplace(Key(window, makerPid), nowMs).first->second;
}

void WindowSightings::KeepOnly(const std::vector<uint32_t>& listed) {
    const std::unordered_set<uint32_t> kept(listed.begin(), listed.end());
    for (auto it = m_firstSeen.begin(); it != m_firstSeen.end();) {
        if (kept.count(WindowOf(it->first)) == 0) it = m_firstSeen.erase(it);
        else ++it;
    }
}

int64_t WindowSightings::NowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::optional<int64_t> WindowSightings::ProcessStartMs(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    text[n] = '\0';
    // The name (field 2) may hold anything but ends at the last ')'; the
    // start time is field 22, the 20th after the name.
    const char* rest = std::strrchr(text, ')');
    if (!rest) return std::nullopt;
    ++rest;
    // Starts on the space before field 3; 19 steps, each to the next space, end before field 22.
    for (int field = 3; field < 22 && rest; ++field) rest = std::strchr(rest + 1, ' ');
    unsigned long long ticks = 0;
    if (!rest || std::sscanf(rest, " %llu", &ticks) != 1) return std::nullopt;
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (perSecond <= 0) return std::nullopt;
    // At 100 ticks a second, 250 ticks become 2500 ms.
    return static_cast<int64_t>(ticks * 1000 / static_cast<unsigned long long>(perSecond));
}

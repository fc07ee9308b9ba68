#pragma once
// When each window of a display was first seen by this process, so that the
// process the display names as a window's maker can be told from one that
// took the maker's pid later: a client may leave its windows behind when it
// ends (a close-down mode that retains them), the display keeps naming its
// pid, and once that pid is reused the window would pass for the new
// process's. A process that started after its window was first seen is not
// the window's maker.
//
// Window ids are reused too: a full listing of the top-level windows
// forgets the windows it no longer holds, and a sighting is of a window with
// the maker the display names for it, so that an id closed and taken by a
// new process's window between two listings is a new sighting, not the old
// one's. Times are milliseconds of the boot clock (CLOCK_BOOTTIME), the clock
// of a process's start time in /proc.
//
// Owns: the times. Not thread-safe, as its connection (XConnection) is not.

#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

class WindowSightings {
public:
    // When the window was first seen with this maker: nowMs when it is new.
    int64_t FirstSeen(uint32_t window, int32_t makerPid, int64_t nowMs);
    // Forgets every window that is not listed.
    void KeepOnly(const std::vector<uint32_t>& listed);

    // The boot clock now (ms).
    static int64_t NowMs();
    // When the process started (the boot clock's ms, to the kernel's tick);
    // nothing when it is gone.
    static std::optional<int64_t> ProcessStartMs(pid_t pid);

private:
    static uint64_t Key(uint32_t window, int32_t makerPid);
    static uint32_t WindowOf(uint64_t key) { return static_cast<uint32_t>(key >> 32); }

    std::unordered_map<uint64_t, int64_t> m_firstSeen;
};

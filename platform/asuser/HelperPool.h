#pragma once
// The running helper programs (TessalyAsUser) of the workstation service, one
// per account at work. Starting a process costs far more on a loaded machine
// than its work (the new process waits for a processor, then the service
// waits again once it has ended), so a helper that finished a task stays for
// the account's next one and ends by itself after a short idle time; a thread
// of the pool reaps those that ended, so none is left a zombie. A helper the
// user stopped or killed is never kept: it is killed and reaped at once.
//
// Helpers are started with posix_spawn (the service's address space is not
// copied), their standard descriptors on /dev/null, their end of the link on
// descriptor 3 and no other descriptor of the service.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "UniqueFd.h"

class HelperPool {
public:
    struct Helper {
        pid_t Pid = -1;
        UniqueFd PidFd;
        UniqueFd Link;  // the service's end, non-blocking
        std::string Key;
    };
    using Handle = std::unique_ptr<Helper>;

    // How long a helper waits for another task before it ends.
    static constexpr int64_t IdleMs = 5000;

    static HelperPool& Instance();

    void SetProgram(const std::string& path);
    std::string Program();

    // An idle helper started for key, or none.
    Handle TakeIdle(const std::string& key);
    // Starts the helper program for key: none, with error set to a Windows
    // code (193 when the program is missing or cannot be run), on failure.
    Handle Start(const std::string& key, int32_t& error);
    // Keeps a helper that finished its task for the next one of its key.
    void GiveBack(Handle helper);
    // Kills the helper and reaps it.
    static void End(Handle helper);
    // Ends the idle helpers of key ("" for every key) and reaps them.
    void EndIdle(const std::string& key);

private:
    HelperPool();
    void ReapEnded();
    void Wake();

    std::mutex m_mutex;
    std::vector<Handle> m_idle;
    std::string m_program;
    UniqueFd m_wake;
    bool m_reaping = false;
};

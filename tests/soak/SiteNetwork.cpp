/*
 * The constructor makes the bridge first, then starts one holder per name, waiting for each before
 * the next; the first failure sets m_why and leaves m_ready false. The holders keep the UTS
 * namespaces alive, and their pids give the paths that Inside and JoinForThisThread use. Both
 * therefore need a network that is ready.
 */
#include "SiteNetwork.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {
// Empty once the process is gone, so a comparison with a program's name then fails.
std::string CommandOf(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The type makes setns refuse a file of another kind of namespace; the thread stays joined after
// the descriptor is closed.
bool JoinNamespace(const std::string& file, int type) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool joined = ::setns(fd, type) == 0;
    ::close(fd);
    return joined;
}
}  // namespace

SiteNetwork::SiteNetwork(const std::vector<std::string>& names)
    : m_names(names), m_bridge("k", static_cast<int>(names.size())) {
    if (!m_bridge.Ready()) {
        m_why = m_bridge.Why();
        return;
    }
    for (const std::string& name : m_names) {
        auto holder = std::make_unique<SoakProcess>(
            std::vector<std::string>{"/usr/bin/unshare", "--uts", "--", "/bin/sh", "-c",
                                     "hostname '" + name + "' && exec sleep infinity"},
            SoakProcess::Inherited(), "");
        if (!holder->Started()) {
            m_why = "unshare could not be started";
            return;
        }
        // Joined only once the name is set (the holder then sleeps).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Each exec keeps the pid, so its command name turns to "sleep" only after hostname
        // succeeded; if hostname fails, the shell ends and Running() stops the wait.
        while (CommandOf(holder->Pid()) != "sleep") {
            if (std::chrono::steady_clock::now() > deadline || !holder->Running()) {
                m_why = "a host's name could not be set (unshare --uts)";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_holders.push_back(std::move(holder));
    }
    m_ready = true;
}

std::string SiteNetwork::UtsOf(int host) const {
    return "/proc/" + std::to_string(m_holders[static_cast<size_t>(host)]->Pid()) + "/ns/uts";
}

std::vector<std::string> SiteNetwork::Inside(int host, const std::vector<std::string>& argv) const {
    std::vector<std::string> full{"/usr/bin/nsenter", "--net=/run/netns/" + m_bridge.Name(host), "--uts=" + UtsOf(host),
                                  "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

bool SiteNetwork::JoinForThisThread(int host) const {
    // When the second join fails, the thread stays in the host's network namespace.
    return JoinNamespace("/run/netns/" + m_bridge.Name(host), CLONE_NEWNET) && JoinNamespace(UtsOf(host), CLONE_NEWUTS);
}

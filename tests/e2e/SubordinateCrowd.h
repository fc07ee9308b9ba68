#pragma once
// A crowd of one user's subordinate uids: a process in a user namespace of
// its own whose uids 0 .. uids-1 are the machine's first .. first+uids-1 (as
// newuidmap maps the range /etc/subuid gives an account), each of which holds
// a LinkFlood of its own against a port. The kernel owns each link's socket
// by the machine's uid, as it does for the processes of a user's containers.
// Needs root to write the maps; Ready() says whether the crowd stands, Why()
// why not. The crowd is one process group, killed with the object.

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "LinkFlood.h"

class SubordinateCrowd {
public:
    SubordinateCrowd(int port, uint32_t first, int uids, int linksEach) {
        if (::geteuid() != 0) {
            m_why = "not root: the namespace's uid map cannot name other uids";
            return;
        }
        int up[2], down[2];
        if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) {
            m_why = "no pipe";
            return;
        }
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);
            char step = ::unshare(CLONE_NEWUSER) == 0 ? 1 : 0;
            (void)!::write(up[1], &step, 1);
            if (!step || ::read(down[0], &step, 1) != 1 || !step) ::_exit(1);
            // The namespace's creator holds every right inside it: each flood
            // takes one of the mapped uids.
            std::vector<std::unique_ptr<LinkFlood>> floods;
            for (int uid = 0; uid < uids; ++uid)
                floods.push_back(std::make_unique<LinkFlood>(port, linksEach, static_cast<uint32_t>(uid)));
            step = 1;
            for (const auto& flood : floods) step = step && flood->Started();
            (void)!::write(up[1], &step, 1);
            for (;;) ::pause();
        }
        ::close(up[1]);
        ::close(down[0]);
        char step = 0;
        if (m_pid < 0 || ::read(up[0], &step, 1) != 1 || !step) {
            m_why = "user namespaces are not available here (unshare refused)";
        } else {
            const std::string map = "0 " + std::to_string(first) + " " + std::to_string(uids) + "\n";
            const std::string proc = "/proc/" + std::to_string(m_pid);
            const bool mapped = (std::ofstream(proc + "/uid_map") << map).good() && (std::ofstream(proc + "/gid_map") << map).good();
            step = mapped ? 1 : 0;
            (void)!::write(down[1], &step, 1);
            if (!mapped) m_why = "the namespace's uid map could not be written";
            else if (::read(up[0], &step, 1) != 1 || !step) m_why = "the crowd's links could not be opened";
            else m_ready = true;
        }
        ::close(up[0]);
        ::close(down[1]);
    }
    ~SubordinateCrowd() {
        if (m_pid <= 0) return;
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    SubordinateCrowd(const SubordinateCrowd&) = delete;
    SubordinateCrowd& operator=(const SubordinateCrowd&) = delete;

    bool Ready() const { return m_ready; }
    const std::string& Why() const { return m_why; }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
    std::string m_why;
};

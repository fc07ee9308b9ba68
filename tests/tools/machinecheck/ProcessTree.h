#pragma once
// The parent of every process started on the machine while the check runs,
// from the kernel's process events (the netlink connector): a writer that
// ended before the check could ask /proc about it (mkdir, ip, useradd run by
// a test) is still put down to its parent. Needs root (CAP_NET_ADMIN).

#include <sys/types.h>

#include <optional>
#include <string>
#include <unordered_map>

class ProcessTree {
public:
    ProcessTree() = default;
    ~ProcessTree();
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;

    // False, with the reason, where the kernel's process events cannot be had.
    bool Start(std::string& why);
    // Readable when events wait.
    int Descriptor() const { return m_fd; }
    // Takes in the events that wait.
    void Take();
    // The parent that started pid, when it started while the check ran.
    std::optional<pid_t> ParentOf(pid_t pid) const;
    // True once the kernel dropped events.
    bool Lost() const { return m_lost; }

private:
    int m_fd = -1;
    bool m_lost = false;
    std::unordered_map<pid_t, pid_t> m_parents;
};

/*
 * Makes a new control group below the test process's current one in each hierarchy found by
 * TrackingMounts(), and records both folders in m_hierarchies. StartIn() moves the whole process
 * into the new groups and back, so that children created meanwhile stay there. The destructor
 * kills what is left and removes the folders. A failure is kept in m_why.
 */
#include "ControlGroupOfItsOwn.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/TestProcess.h"

namespace fs = std::filesystem;

namespace {
// Where each hierarchy that tracks processes is mounted: the unified one
// under "", the named v1 one under "name=systemd".
std::map<std::string, std::string> TrackingMounts() {
    std::map<std::string, std::string> mounts;
    std::ifstream mountinfo("/proc/self/mountinfo");
    for (std::string line; std::getline(mountinfo, line);) {
        // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [FIELDS...] - TYPE SOURCE SUPEROPTIONS
        std::istringstream fields(line);
        std::string id, parent, device, root, point, field;
        fields >> id >> parent >> device >> root >> point;
        // The number of optional fields varies, so only the "-" tells where the type follows.
        while (fields >> field && field != "-") {}
        std::string type, source, superOptions;
        fields >> type >> source >> superOptions;
        // Paths from /proc/self/cgroup are appended to the mount point, which fits only where the
        // hierarchy's root is mounted.
        if (root != "/") continue;
        if (type == "cgroup2" && !mounts.count("")) mounts[""] = point;
        if (type == "cgroup" && ("," + superOptions + ",").find(",name=systemd,") != std::string::npos &&
            !mounts.count("name=systemd"))
            mounts["name=systemd"] = point;
    }
    return mounts;
}

std::string UniqueName() {
    // The pid keeps test processes apart, the counter the objects within one:
    // "tessaly-test-4711-0", then "tessaly-test-4711-1".
    static std::atomic<int> made{0};
    return "tessaly-test-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
}

// Kills every process in a group and the groups below it.
void KillAllIn(const fs::path& group) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(group, error))
        if (entry.is_directory(error)) KillAllIn(entry.path());
    std::ifstream procs(group / "cgroup.procs");
    // kill() with pid 0 would signal the test's own process group.
    for (pid_t pid = 0; procs >> pid;)
        if (pid > 0) ::kill(pid, SIGKILL);
}

// Removes a group and the groups made below it, deepest first.
bool RemoveTree(const fs::path& group) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(group, error))
        if (entry.is_directory(error) && !RemoveTree(entry.path())) return false;
    // rmdir is refused while a process or a group is left inside; a group already gone counts as
    // removed.
    return ::rmdir(group.c_str()) == 0 || errno == ENOENT;
}
}  // namespace

ControlGroupOfItsOwn::ControlGroupOfItsOwn() {
    const std::map<std::string, std::string> mounts = TrackingMounts();
    const std::string name = UniqueName();
    std::ifstream own("/proc/self/cgroup");
    for (std::string line; std::getline(own, line);) {
        // ID:CONTROLLERS:PATH
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        // "0::/a.slice" has the key "" and the path "/a.slice"; "4:memory:/x" has the key
        // "memory", which matches no mount and is passed over.
        const auto mount = mounts.find(line.substr(first + 1, second - first - 1));
        if (mount == mounts.end()) continue;
        Hierarchy hierarchy;
        hierarchy.own = mount->second + line.substr(second + 1);
        hierarchy.group = (fs::path(hierarchy.own) / name).string();
        std::error_code error;
        // Also false when the folder exists already, so a group is not shared. Groups made before
        // a failure are in m_hierarchies and still get removed.
        if (!fs::create_directory(hierarchy.group, error)) {
            m_why = "the control group " + hierarchy.group + " could not be made: " + error.message();
            return;
        }
        m_hierarchies.push_back(hierarchy);
    }
    if (m_hierarchies.empty()) m_why = "no control group hierarchy tracks processes here";
}

ControlGroupOfItsOwn::~ControlGroupOfItsOwn() {
    // What still runs in it ends; a killed process leaves the group once reaped.
    for (const Hierarchy& hierarchy : m_hierarchies)
        WaitUntil([&] {
            // Repeated in each round, since a process may have forked after the list was read.
            KillAllIn(hierarchy.group);
            return RemoveTree(hierarchy.group);
        }, std::chrono::seconds(10));
}

void ControlGroupOfItsOwn::StartIn(const std::function<void()>& start) {
    for (const Hierarchy& hierarchy : m_hierarchies)
        if (!Enter(hierarchy.group)) m_why = "could not enter the control group " + hierarchy.group;
    start();
    // If this process stayed in the group, the destructor would kill the test itself.
    for (const Hierarchy& hierarchy : m_hierarchies) Enter(hierarchy.own);
}

bool ControlGroupOfItsOwn::Enter(const std::string& group) {
    std::ofstream procs(group + "/cgroup.procs");
    // The kernel's refusal shows only when the pid is really written, hence the flush before the
    // stream is tested.
    procs << ::getpid() << std::flush;
    return static_cast<bool>(procs);
}

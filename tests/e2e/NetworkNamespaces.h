#pragma once
// Network namespaces for the tests that need hosts of their own: commands run
// quietly, work done on a thread inside a namespace, and a set of namespaces
// joined by one bridge (in the first of them), removed again whatever happens.
// Needs root; where that is refused, Ready() is false and Why() says why.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

inline bool RunQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// `ip netns` keeps each namespace's name as a mount in /run/netns, and makes
// /run/netns a mount of its own the first time it is used on a machine. A
// process that makes namespaces takes, at its first, a mount namespace of its
// own with a /run/netns of its own: the calling thread does, and the threads
// and programs it starts from then on (call it from the thread that starts
// the test's programs). No other process sees the names, the machine's mounts
// stay as they were, and the namespaces go with the process however it ends.
// Empty where that worked, else why not.
inline const std::string& OwnNamespaceNames() {
    static const std::string why = []() -> std::string {
        // Where ip looks; it would make the same folder itself.
        if (::mkdir("/run/netns", 0755) != 0 && errno != EEXIST) return "/run/netns could not be made";
        if (::unshare(CLONE_NEWNS) != 0) return "no mount namespace of its own";
        // What is mounted here stays here; the machine's mounts still reach in.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) return "the mounts could not be kept apart";
        if (::mount("tessaly-netns", "/run/netns", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") != 0)
            return "no /run/netns of its own";
        return "";
    }();
    return why;
}

// A network namespace of this process's own names; false, with why set, where it could not be made.
inline bool AddNamespace(const std::string& name, std::string& why) {
    if (!OwnNamespaceNames().empty()) {
        why = OwnNamespaceNames();
        return false;
    }
    if (RunQuietly("ip netns add " + name)) return true;
    why = "'ip netns add' was refused";
    return false;
}

// Moves the calling thread into the named namespace (a process that calls
// it before it starts threads takes them along): the sockets it makes
// belong there for good.
inline bool EnterNamespace(const std::string& ns) {
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered;
}

// Runs work on a thread that has entered the namespace.
inline bool InNamespace(const std::string& ns, const std::function<void()>& work) {
    bool entered = false;
    std::thread worker([&] {
        entered = EnterNamespace(ns);
        if (entered) work();
    });
    worker.join();
    return entered;
}

// Hosts on one /24 of their own: host i is namespace Name(i) with address
// Address(i) (.1, .2, ...); host 0 holds the bridge, the others a veth pair
// each into it.
class BridgedNamespaces {
public:
    BridgedNamespaces(const std::string& tag, int hosts) {
        const std::string id = std::to_string(::getpid() % 100000);
        m_linkPrefix = "t" + tag + id + "h";
        m_prefix = "10.215." + std::to_string(::getpid() % 250) + ".";
        for (int i = 0; i < hosts; ++i) m_names.push_back("tessaly-" + tag + std::to_string(i) + "-" + id);
        if (::geteuid() != 0) {
            m_why = "not root: network namespaces cannot be created";
            return;
        }
        for (const std::string& name : m_names) {
            if (!AddNamespace(name, m_why)) return;
            m_made.push_back(name);
        }
        const std::string hub = "ip netns exec " + m_names[0] + " ";
        m_ready = RunQuietly(hub + "ip link add br0 type bridge") && RunQuietly(hub + "ip link set br0 up") &&
                  RunQuietly(hub + "ip addr add " + Address(0) + "/24 broadcast " + m_prefix + "255 dev br0") &&
                  RunQuietly(hub + "ip link set lo up");
        for (int i = 1; m_ready && i < hosts; ++i) {
            const std::string own = LinkOf(i), port = own + "p";
            const std::string host = "ip netns exec " + m_names[static_cast<size_t>(i)] + " ";
            m_ready = RunQuietly("ip link add " + own + " netns " + m_names[static_cast<size_t>(i)] + " type veth peer name " +
                                 port + " netns " + m_names[0]) &&
                      RunQuietly(hub + "ip link set " + port + " master br0") && RunQuietly(hub + "ip link set " + port + " up") &&
                      RunQuietly(host + "ip addr add " + Address(i) + "/24 broadcast " + m_prefix + "255 dev " + own) &&
                      RunQuietly(host + "ip link set " + own + " up") && RunQuietly(host + "ip link set lo up");
        }
        if (!m_ready) m_why = "the bridge and its veth pairs could not be set up";
    }
    ~BridgedNamespaces() {
        for (const std::string& name : m_made) RunQuietly("ip netns del " + name);
    }
    BridgedNamespaces(const BridgedNamespaces&) = delete;
    BridgedNamespaces& operator=(const BridgedNamespaces&) = delete;

    // Two hosts, with the calling thread moved into host 0 (a process that
    // calls it before it starts threads runs in it whole); nullptr, with
    // why set, where they could not be made or entered.
    static std::unique_ptr<BridgedNamespaces> PairEntered(const std::string& tag, std::string& why) {
        auto pair = std::make_unique<BridgedNamespaces>(tag, 2);
        if (!pair->Ready()) why = pair->Why();
        else if (!EnterNamespace(pair->Name(0))) why = "could not enter " + pair->Name(0);
        else return pair;
        return nullptr;
    }

    bool Ready() const { return m_ready; }
    const std::string& Why() const { return m_why; }
    const std::string& Name(int host) const { return m_names[static_cast<size_t>(host)]; }
    std::string Address(int host) const { return m_prefix + std::to_string(host + 1); }
    // The host's end of its veth pair, inside its namespace (host 0 has the bridge).
    std::string LinkOf(int host) const { return m_linkPrefix + std::to_string(host); }
    // The host's link taken down (a cable pulled) or up again; its
    // addresses stay, and their routes come back with the link.
    bool SetLinkUp(int host, bool up) const {
        return RunQuietly("ip netns exec " + Name(host) + " ip link set " + LinkOf(host) + (up ? " up" : " down"));
    }
    // One more address of the bridge's network for the host (Address(n) for
    // any n not taken by a host).
    bool AddAddress(int host, const std::string& address) const {
        return RunQuietly("ip netns exec " + Name(host) + " ip addr add " + address + "/24 dev " + LinkOf(host));
    }
    // The command line that runs argv inside the host's namespace.
    std::vector<std::string> Inside(int host, std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"netns", "exec", Name(host)});
        return argv;
    }

private:
    std::vector<std::string> m_names, m_made;
    std::string m_prefix, m_linkPrefix, m_why;
    bool m_ready = false;
};

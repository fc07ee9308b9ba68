#include "OverlayMachine.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/FileText.h"

namespace fs = std::filesystem;

namespace {
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The one child of a process, 0 while it has none.
int OnlyChild(int pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    int child = 0;
    return children >> child ? child : 0;
}

// The pid of the process that took a pid file's lock, from the kernel's table
// of locks ("1: FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF"),
// 0 when nobody holds it.
int LockHolder(const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return 0;
    char device[64];
    std::snprintf(device, sizeof(device), "%02x:%02x:%lu", ::major(info.st_dev), ::minor(info.st_dev),
                  static_cast<unsigned long>(info.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, where;
        int pid = 0;
        if (fields >> number >> kind >> mode >> access >> pid >> where && kind == "FLOCK" && where == device) return pid;
    }
    return 0;
}
}  // namespace

std::string OverlayMachine::CheckoutBelowTmp() {
    const std::string checkout = TESSALY_BUILD_SOURCE_DIR;
    return checkout.rfind("/tmp/", 0) == 0 ? checkout : "";
}

// The programs, stand-ins and package sources of a checkout in the real /tmp
// are named by their paths there: the checkout is laid over the machine's
// own /tmp as the rest of the system is, its changes kept beside the root.
std::string OverlayMachine::ShowTheCheckoutBelowTmp(const std::string& root) const {
    const std::string checkout = CheckoutBelowTmp();
    if (checkout.empty()) return "";
    const std::string upper = CheckoutUpperBeside();
    const std::string work = m_folder / "checkout-work";
    return "mkdir -p " + Quoted(upper) + " " + Quoted(work) + " " + Quoted(root + checkout) + "\n"
           "mount -t overlay overlay -o lowerdir=" + Quoted(checkout) + ",upperdir=" + Quoted(upper) + ",workdir=" +
           Quoted(work) + " " + Quoted(root + checkout) + "\n";
}

OverlayMachine::OverlayMachine(const OverlayMachine* joinNetworkOf) {
    if (::geteuid() != 0) {
        m_why = "not root: an overlay of the machine and namespaces need root";
        return;
    }
    for (const char* folder : {"upper", "work", "root"}) fs::create_directories(m_folder / folder);
    const std::string root = m_folder / "root";
    const std::string ready = m_folder / "ready";
    const std::string script =
        "set -e\n"
        "mount --make-rprivate /\n"
        // Beside the root too, /proc is this pid namespace's: a program run
        // there that reads its own entries by its pid (the leak check of a
        // sanitized build does) would find nothing or another process's.
        "mount -t proc proc /proc\n"
        "mount -t overlay overlay -o lowerdir=/,upperdir=" + Quoted(m_folder / "upper") + ",workdir=" +
        Quoted(m_folder / "work") + " " + Quoted(root) + "\n"
        // The manual pages' index is not made again at each package's
        // install or removal: no test reads it, and under load its rebuild
        // takes minutes of a test's time (the copy's file goes, not the machine's).
        "rm -f " + Quoted(root + "/var/lib/man-db/auto-update") + "\n"
        "mount -t proc proc " + Quoted(root + "/proc") + "\n"
        "mount --rbind /dev " + Quoted(root + "/dev") + "\n"
        "mount -t tmpfs -o mode=0755 tmpfs " + Quoted(root + "/run") + "\n"
        "mount -t tmpfs -o mode=1777 tmpfs " + Quoted(root + "/tmp") + "\n" +
        ShowTheCheckoutBelowTmp(root) +
        "ip link set lo up 2>/dev/null || true\n"
        "touch " + Quoted(ready) + "\n"
        "exec sleep infinity\n";
    // unshare dies with the test process, however it ends, and its child with
    // it; the namespaces' other processes die with that child.
    std::vector<std::string> argv = {"--pdeathsig", "KILL", "unshare", "--mount", "--pid", "--fork", "--kill-child"};
    if (joinNetworkOf == nullptr) argv.insert(argv.begin() + 3, "--net");
    argv.insert(argv.end(), {"sh", "-c", script});
    if (joinNetworkOf != nullptr) {
        // In the other machine's network first, then namespaces of its own.
        argv.insert(argv.begin() + 2, {"nsenter", "-t", std::to_string(joinNetworkOf->m_holder), "-n"});
    }
    m_namespaces = std::make_unique<TestProcess>("/usr/bin/setpriv", argv);
    if (!m_namespaces->Started() ||
        !WaitUntil([&] { return fs::exists(ready) || !m_namespaces->Running(); }, std::chrono::seconds(30)) ||
        !fs::exists(ready)) {
        m_why = "the overlay of the machine or its namespaces could not be made";
        return;
    }
    // The namespaces' first process: unshare's child (setpriv and nsenter become unshare).
    m_holder = OnlyChild(m_namespaces->Pid());
    if (m_holder == 0) m_why = "the namespaces' first process was not found";
}

OverlayMachine::~OverlayMachine() {
    m_namespaces.reset();
    // The namespaces' processes (a booted container's among them) die a
    // moment after their first one; the overlay is theirs until then.
    WaitUntil([&] {
        std::error_code error;
        fs::remove_all(m_folder.Path(), error);
        return !error;
    }, std::chrono::seconds(30));
}

std::vector<std::string> OverlayMachine::Beside() const {
    return {"nsenter", "-t", std::to_string(m_holder), "-m", "-n", "-p", "--"};
}

std::vector<std::string> OverlayMachine::Enter() const {
    std::vector<std::string> argv = Beside();
    argv.insert(argv.end(), {"chroot", RootBeside()});
    return argv;
}

ChildResult OverlayMachine::RunBeside(const std::string& command) const {
    std::vector<std::string> argv = Beside();
    argv.insert(argv.end(), {"/bin/sh", "-c", command + " 2>&1"});
    return RunChild(argv);
}

ChildResult OverlayMachine::Run(const std::string& command, const std::map<std::string, std::string>& env) const {
    std::vector<std::string> argv = Enter();
    argv.insert(argv.end(), {"/usr/bin/env", "-i", "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                             "HOME=/root", "LANG=C.UTF-8", "DEBIAN_FRONTEND=noninteractive"});
    for (const auto& [name, value] : env) argv.push_back(name + "=" + value);
    argv.insert(argv.end(), {"/bin/sh", "-c", command + " 2>&1"});
    return RunChild(argv);
}

std::string OverlayMachine::Outside(const std::string& path) const {
    return "/proc/" + std::to_string(m_holder) + "/root" + m_folder.Path() + "/root" + path;
}

bool OverlayMachine::Put(const std::string& file, const std::string& path) const {
    std::error_code error;
    fs::copy_file(file, Outside(path), fs::copy_options::overwrite_existing, error);
    return !error;
}

std::vector<std::string> OverlayMachine::Changed(const std::vector<std::string>& folders) const {
    std::vector<std::string> changed;
    const std::string upper = m_folder / "upper";
    for (const std::string& folder : folders) {
        std::error_code error;
        if (!fs::exists(upper + folder, error)) continue;
        for (auto it = fs::recursive_directory_iterator(upper + folder); it != fs::recursive_directory_iterator(); ++it)
            changed.push_back(it->path().string().substr(upper.size()));
    }
    return changed;
}

int OverlayMachine::ServicePid(const std::string& service) const {
    const std::string file = Outside("/run/access-tessaly/" + service + ".pid");
    if (LockHolder(file) == 0) return 0;
    std::ifstream in(file);
    int pid = 0;
    return in >> pid ? pid : 0;
}

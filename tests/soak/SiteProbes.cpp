#include "SiteProbes.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "NetworkNamespaces.h"
#include "SiteNetwork.h"
#include "SoakWorkstation.h"
#include "support/FileText.h"

namespace fs = std::filesystem;

namespace {
// The machine's wall clock as its programs read it, in seconds; 0 when it could not be read.
long long ClockOf(const SoakProcess::Environment& env, const std::string& scratch) {
    std::error_code ignored;
    fs::remove(scratch, ignored);
    if (RunToEnd({"/bin/date", "+%s"}, env, scratch, std::chrono::seconds(10)) != 0) return 0;
    return std::atoll(ReadFileText(scratch).c_str());
}
}  // namespace

namespace SiteProbes {
// Runs the event loop of this process (the control panel's link) a while.
void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Whether the clock reads the step off the soak's own (a few seconds' room).
bool ClockAt(const SoakProcess::Environment& env, const std::string& scratch, long long step) {
    const long long clock = ClockOf(env, scratch);
    return clock != 0 && std::llabs(clock - (std::time(nullptr) + step)) <= 5;
}

// Whether the host's link is up, as its own kernel says.
bool LinkIsUp(const SiteNetwork& network, int host) {
    bool up = false;
    InNamespace(network.NamespaceOf(host), [&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", network.LinkOf(host).c_str());
        up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) != 0;
        if (fd >= 0) ::close(fd);
    });
    return up;
}

// The process's state letter ('T': stopped), '?' when it does not run.
char StateOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t name = text.rfind(')');
    return pid > 0 && name != std::string::npos && name + 2 < text.size() ? text[name + 2] : '?';
}

// Whether the process runs a program file that is still in place (not one an upgrade replaced).
bool RunsCurrentProgram(pid_t pid) {
    std::error_code error;
    const std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
    return !error && exe.find(" (deleted)") == std::string::npos;
}

// The Access windows open on the workstation's display.
std::vector<Desktop::WindowHandle> AccessWindows(const SiteNetwork& network, SoakWorkstation& workstation) {
    std::vector<Desktop::WindowHandle> windows;
    InNamespace(network.NamespaceOf(workstation.Host()), [&] {
        ::setenv("DISPLAY", workstation.Display().c_str(), 1);
        for (const auto& window : Desktop::TopLevelWindows())
            if (window.className == "OMain") windows.push_back(window.window);
        ::unsetenv("DISPLAY");
    });
    return windows;
}

// A user closes the Access window, as a click on its close button does (from
// the workstation's host, where its display's clients connect).
void CloseAccessWindow(const SiteNetwork& network, SoakWorkstation& workstation, Desktop::WindowHandle window) {
    InNamespace(network.NamespaceOf(workstation.Host()), [&] {
        ::setenv("DISPLAY", workstation.Display().c_str(), 1);
        Desktop::RequestClose(window);
        ::unsetenv("DISPLAY");
    });
}
}  // namespace SiteProbes

/*
 * Runs an Xvfb process for the lifetime of an object and keeps DISPLAY of this process in step
 * with it. The constructor spawns the server and reads its display number from a pipe; DISPLAY
 * changes only once a whole line has arrived, and on failure the error text is set instead. The
 * destructor ends the server and puts DISPLAY back. StartOpenbox relies on DISPLAY, so a server
 * must be up before it is called.
 */
#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestProcess.h"

extern char** environ;

XvfbServer::XvfbServer(const std::vector<std::string>& launcher, const std::vector<std::string>& arguments) {
    // Noted before anything can fail, because the destructor restores DISPLAY after a failed start
    // too.
    if (const char* old = std::getenv("DISPLAY")) {
        m_hadDisplay = true;
        m_previousDisplay = old;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        m_error = "pipe failed";
        return;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // The write end has no close-on-exec flag, so the server inherits it under this same number
    // and is told it after -displayfd.
    const std::string fdText = std::to_string(fds[1]);
    std::vector<std::string> args = launcher;
    for (const char* arg : {"Xvfb", "-displayfd", "", "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24"})
        args.push_back(*arg ? arg : fdText);
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, a server that died early would not show as end of
    // file, and the loop below would wait its full 30 seconds.
    close(fds[1]);
    if (rc != 0) {
        m_pid = -1;
        close(fds[0]);
        m_error = "Xvfb could not be started (is the xvfb package installed?)";
        return;
    }
    // Xvfb writes the display number and a line break once it accepts clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The number may come in pieces: "1" and then "2" with the line break make display :12.
    // Without the line break it could be cut short.
    while (number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        // m_pid stays set here, so the destructor still ends this server.
        m_error = "Xvfb did not report its display";
        return;
    }
    m_display = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", m_display.c_str(), 1);
}

XvfbServer::~XvfbServer() {
    if (m_pid > 0) {
        // A server that does not end on the polite signal within the grace
        // (stopped, or stuck) is killed: the test that ends must not wait on it.
        constexpr int kGraceMs = 5000;
        kill(m_pid, SIGTERM);
        const int ended = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
        pollfd end{ended, POLLIN, 0};
        if (ended < 0 || poll(&end, 1, kGraceMs) != 1) kill(m_pid, SIGKILL);
        if (ended >= 0) close(ended);
        int status = 0;
        // A signal may interrupt the wait; without the retry the server could stay a zombie.
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_hadDisplay) {
        setenv("DISPLAY", m_previousDisplay.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

std::unique_ptr<TestProcess> StartOpenbox() {
    auto windowManager = std::make_unique<TestProcess>("/usr/bin/openbox", std::vector<std::string>{});
    // xprop prints a window id for this root property once a window manager has announced itself
    // there.
    const bool framing = WaitUntil([] {
        return RunChild({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).Output.find("window id") !=
               std::string::npos;
    });
    // On a time-out the local pointer is destroyed on return, which kills and reaps openbox.
    return framing ? std::move(windowManager) : nullptr;
}

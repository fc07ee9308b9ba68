#include "AccessInteraction.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <vector>

#include "ComRuntime.h"
#include "ForceFore.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "GlobalsSpawn.h"
#include "ProgramHooks.h"
#include "UtilIdentity.h"
#include "UtilNumbers.h"
#include "UtilPaths.h"
#include "UtilText.h"
#include "UtilTime.h"
#include "UtilTimeScale.h"
#include "TessalyTools.h"

namespace AccessInteraction {
namespace {

constexpr int32_t kPollIntervalMs = 500;
constexpr int32_t kInputIdleWaitMs = 2000;
constexpr uint32_t WM_ACTIVATEAPP = 0x1C;
constexpr uint32_t kAccessStartedMessage = 0x412;
constexpr int32_t kCritical = 16;

int32_t Scaled(int32_t ms) {
    return static_cast<int32_t>(std::clamp<int64_t>(Util::ScaledInterval(ms), 1, 2147483647));
}

// Milliseconds until the deadline, 0 once it has passed.
int32_t Remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int32_t>(std::clamp<int64_t>(left, 0, 2147483647));
}

// Children that were still running when their start ended: reaped as they
// end (through the event loop when there is one, else at the next start), so
// that no finished Access lingers as a zombie.
std::vector<pid_t>& Unreaped() {
    static std::vector<pid_t> pids;
    return pids;
}

void ReapFinished() {
    auto& pids = Unreaped();
    pids.erase(std::remove_if(pids.begin(), pids.end(), [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; }),
               pids.end());
}

void ReapLater(pid_t pid, int pidfd) {
    if (QCoreApplication::instance()) {
        auto* notifier = new QSocketNotifier(pidfd, QSocketNotifier::Read);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, pid, pidfd] {
            notifier->setEnabled(false);
            waitpid(pid, nullptr, WNOHANG);
            ::close(pidfd);
            notifier->deleteLater();
        });
        return;
    }
    ::close(pidfd);
    Unreaped().push_back(pid);
}

// The program's QAVTools object, created on first use and kept: the Access
// automation object is looked for through it.
ComPtr<IQAVTools>& ToolsObject() {
    static ComPtr<IQAVTools> tools;
    return tools;
}

// The automation object of Access's main window, or null; a failed look-up
// is raised.
ComPtr<IAccessApplication> AccessApplicationOf(Desktop::WindowHandle window) {
    const char* const source = "AccessInteraction.StartFrontend";
    if (!ToolsObject()) ToolsObject() = ComRuntime::CreateObject<IQAVTools>(CLSID_QAVTools, source);
    ComPtr<IAccessApplication> application;
    const HRESULT hr = ToolsObject()->GetAccessApplicationByHwnd(static_cast<int32_t>(window), application.Out());
    if (Failed(hr)) RaiseError(ComRuntime::ErrorFromCall(hr, ToolsObject().Get(), IID_IQAVTools, source));
    return application;
}

enum class ProcessState { Running, Exited, Gone };

// Whether Access still runs; on its end, the exit code (128 + signal when a
// signal ended it).
ProcessState CheckProcess(pid_t pid, int pidfd, int& exitCode) {
    int status = 0;
    const pid_t result = waitpid(pid, &status, WNOHANG);
    if (result == pid) {
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return ProcessState::Exited;
    }
    if (result == 0) return ProcessState::Running;
    // Not ours to wait for: the descriptor still tells whether it has ended.
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 ? ProcessState::Gone : ProcessState::Running;
}

// Waits up to ms for the process behind pidfd to end; true when it has.
bool WaitForEnd(int pidfd, int32_t ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{pidfd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0)));
        if (ready > 0) return true;
        if (ready == 0 || left <= 0) return false;
    }
}

bool SignalProcess(int pidfd, int signal) {
    return syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

// An Access that missed its start's time limit would otherwise run on unseen
// and keep the frontend open: it is ended the way a program of the desktop is,
// a polite close of its windows first, then SIGTERM, then SIGKILL, each
// given a moment to work. The pidfd keeps a reused pid from being hit.
void EndLateAccess(pid_t pid, int pidfd) {
    const int32_t grace = Scaled(kEndGraceMs);
    for (const Desktop::WindowInfo& window : Desktop::TopLevelWindows()) {
        if (window.pid == pid) Desktop::RequestClose(window.window);
    }
    if (WaitForEnd(pidfd, grace)) return;
    if (SignalProcess(pidfd, SIGTERM) && WaitForEnd(pidfd, grace)) return;
    if (SignalProcess(pidfd, SIGKILL)) WaitForEnd(pidfd, grace);
    Globals::LogMessage("Access was ended after it missed its start");
}

}  // namespace

std::vector<std::string> AccessCommandLine(const std::string& accessPath, const std::string& frontendPath,
                                           const std::string& workgroup, const std::string& user,
                                           const std::string& password) {
    std::vector<std::string> argv{accessPath, frontendPath};
    if (!workgroup.empty()) argv.insert(argv.end(), {"/wrkgrp", workgroup});
    if (!user.empty()) argv.insert(argv.end(), {"/user", user});
    if (!password.empty()) argv.insert(argv.end(), {"/pwd", password});
    return argv;
}

bool SetWindowFrontendID(Desktop::WindowHandle window, int32_t FrontendID) {
    const auto value = static_cast<uint32_t>(FrontendID);
    return Desktop::SetWindowProperty(window, "QAV_FrontendID", value) &&
           Desktop::SetWindowProperty(window, "QAV_FrontendID_Backup", value);
}

bool SetWindowFrontendVersionID(Desktop::WindowHandle window, int32_t FrontendVersionID) {
    const auto value = static_cast<uint32_t>(FrontendVersionID);
    return Desktop::SetWindowProperty(window, "QAV_FrontendVersionID", value) &&
           Desktop::SetWindowProperty(window, "QAV_FrontendVersionID_Backup", value);
}

bool SetWindowStartTick(Desktop::WindowHandle window, int64_t tick) {
    int32_t high = 0, low = 0;
    Util::CurrencyToHiLo(tick, high, low);
    return Desktop::SetWindowProperty(window, "QAV_StartTick_High", static_cast<uint32_t>(high)) &&
           Desktop::SetWindowProperty(window, "QAV_StartTick_Low", static_cast<uint32_t>(low));
}

Desktop::WindowHandle FindAccessMainWindow(int32_t processId) {
    for (const Desktop::WindowInfo& window : Desktop::TopLevelWindows()) {
        if (window.pid == processId && window.className == "OMain") return window.window;
    }
    return 0;
}

void SimulateActivation(Desktop::WindowHandle window) {
    Desktop::SendWindowMessage(window, WM_ACTIVATEAPP, 0, static_cast<uint32_t>(getpid()));
    Desktop::SendWindowMessage(window, WM_ACTIVATEAPP, window,
                               static_cast<uint32_t>(Desktop::WindowProcessId(window)));
}

void StartFrontend(int32_t FrontendID, int32_t FrontendVersionID, const std::string& name,
                   const std::string& accessPath, const std::string& frontendPath, const std::string& workgroup,
                   const std::string& user, const std::string& password) {
    int pidfd = -1;
    pid_t pid = 0;
    try {
        ReapFinished();
        Globals::LogMessage("Attempting to launch \"" + name + "\" at \"" + frontendPath + "\" using \"" +
                            accessPath + "\" (ID #" + std::to_string(FrontendID) + "/" +
                            std::to_string(FrontendVersionID) + ").");
        if (!Util::FileExists(accessPath)) {
            Globals::MsgBox("Microsoft Access is not installed.", kCritical);
            return;
        }
        // Named in the machine settings, it runs as this user: only while
        // nobody but root and the administrators can change it.
        std::string why;
        if (!Util::MachineFolderTrust().OpenFile(accessPath, O_PATH, why, FolderTrust::Links::FollowTrusted).Valid()) {
            Globals::LogMessage("Not starting \"" + accessPath + "\": " + why);
            Globals::MsgBox("\"" + accessPath + "\" is not started, as others may change it: " + why, kCritical);
            return;
        }
        if (!Util::FileExists(frontendPath)) {
            Globals::MsgBox("The frontend is not installed.", kCritical);
            return;
        }

        Globals::SpawnedProcess started;
        const std::vector<std::string> argv = AccessCommandLine(accessPath, frontendPath, workgroup, user, password);
        // The password, when given, is the last argument: masked there by its
        // position, whatever the other values read.
        std::vector<size_t> secretArgs;
        if (!password.empty()) secretArgs.push_back(argv.size() - 1);
        if (!Globals::SpawnProcessArgs(argv, &started, /*keepHandles=*/true, secretArgs)) {
            Globals::MsgBox("Microsoft Access is currently unavailable.", kCritical);
            return;
        }
        pid = started.ProcessId;
        pidfd = started.ProcessHandle;

        // Wait for the main window, for as long as Access runs, but not for
        // ever: a program that never shows its window has failed to start.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(kMainWindowTimeoutMs));
        Desktop::WindowHandle window = 0;
        for (;;) {
            Desktop::WaitForInputIdle(pid, pidfd, std::min(Scaled(kInputIdleWaitMs), Remaining(deadline)));
            int exitCode = 0;
            const ProcessState state = CheckProcess(pid, pidfd, exitCode);
            if (state == ProcessState::Gone) {
                Globals::LogMessage("Access seems to have quit");
                break;
            }
            if (state == ProcessState::Exited) {
                Globals::LogMessage("Access quit with error code #" + std::to_string(exitCode));
                pid = 0;  // reaped
                break;
            }
            window = FindAccessMainWindow(pid);
            if (window != 0) break;
            const int32_t left = Remaining(deadline);
            if (left <= 0) {
                Globals::LogMessage("Access did not show its main window within " +
                                    std::to_string(Scaled(kMainWindowTimeoutMs) / 1000) + " seconds");
                EndLateAccess(pid, pidfd);
                Globals::MsgBox("Microsoft Access is currently unavailable.", kCritical);
                break;
            }
            // Sleep until the next look, waking at once when Access ends.
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, std::min(left, Scaled(kPollIntervalMs)));
        }

        if (window != 0 && Desktop::IsWindow(window)) {
            SetWindowFrontendID(window, FrontendID);
            SetWindowFrontendVersionID(window, FrontendVersionID);
            SetWindowStartTick(window, Util::GetTickCountEx());
            Globals::LogMessage("Access hWnd = " + Util::LongToHexString(static_cast<int32_t>(window)) + " (" +
                                std::to_string(static_cast<int32_t>(window)) + ")");
            Desktop::SendWindowMessage(window, kAccessStartedMessage, 0, 0);
            // Not kept: the object is only asked for to make sure Access can be reached.
            ComPtr<IAccessApplication> application = AccessApplicationOf(window);
            if (!application) {
                SimulateActivation(window);
                application = AccessApplicationOf(window);
            }
            if (!application) Globals::LogMessage("Unable to locate Access instance in ROT");
        }
        if (pidfd >= 0) {
            if (pid != 0) {
                ReapLater(pid, pidfd);
            } else {
                ::close(pidfd);
            }
            pidfd = -1;
        }
        if (window == 0) return;
        ForceFore::ForceForegroundWindow(window);
        if (Globals::Hooks().AccessInteraction_FrontendStarted) Globals::Hooks().AccessInteraction_FrontendStarted();
    } catch (...) {
        if (pidfd >= 0) {
            if (pid != 0) {
                ReapLater(pid, pidfd);
            } else {
                ::close(pidfd);
            }
        }
        Globals::HandleError("AccessInteraction.StartFrontend");
    }
}
}  // namespace AccessInteraction

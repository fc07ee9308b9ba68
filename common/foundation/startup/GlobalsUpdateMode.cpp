// The update steps that run as processes of their own: the update mode of the
// temporary executable and the restart of the service.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <thread>

#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsSpawn.h"
#include "GlobalsState.h"
#include "GlobalsUpdate.h"
#include "NTFSPermissions.h"
#include "ProgramHooks.h"
#include "ServiceControl.h"
#include "ServiceManager.h"
#include "UtilCommandLine.h"
#include "UtilPaths.h"
#include "UtilText.h"
#include "UtilTime.h"
#include "UtilTimeScale.h"

namespace Globals {
namespace {
// Unlike the lstat test used by the clean-up, stat follows links, so a link to a missing file
// counts as not existing.
bool FileExists(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

// One step of a waiting loop: a pause of 1000 ms during which events run.
void PauseWithEvents() {
    const int64_t until = Util::GetTickCountEx() + Util::ScaledInterval(1000);
    do {
        // Events are processed only if a Qt application object exists, so the pause also works in
        // a process without one.
        if (QCoreApplication::instance()) QCoreApplication::processEvents();
        // Sleeps of at most 50 ms keep events served several times per pause; when the time scale
        // shrinks the interval below 50 ms, the sleep shrinks with it.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(50, Util::ScaledInterval(1000))));
    } while (Util::GetTickCountEx() < until);
}

// Trailing line ends are cut off so that the text fits into a single log line.
std::string ErrorText(int32_t code) {
    std::string text = Win32::GetErrorString(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The installed executable belongs to the system account; the administrators
// and the system account have full access, everyone may read and run it. A
// failure is logged and the update goes on: the service must come back in
// any case.
void SetInstalledPermissions(const std::string& installedPath) {
    const std::string system = NTFSPermissions::LocalSystemUsername();
    // Logs a failed step and returns, so the remaining steps are still tried; code 0 logs nothing.
    const auto logFailure = [&installedPath](const std::string& step, int32_t code) {
        if (code == 0) return;
        LogMessage("Error " + step + " \"" + installedPath + "\"");
        LogMessage("    Error " + std::to_string(code) + ": " + ErrorText(code));
    };
    try {
        logFailure("taking ownership of", NTFSPermissions::TakeOwnership(installedPath, system));
        logFailure("granting administrators access to",
                   NTFSPermissions::AddACEToDACL(installedPath, NTFSPermissions::AdministratorsGroupName(),
                                                 NTFSPermissions::FullControl));
        logFailure("granting the system account access to",
                   NTFSPermissions::AddACEToDACL(installedPath, system, NTFSPermissions::FullControl));
        logFailure("granting everyone access to",
                   NTFSPermissions::AddACEToDACL(installedPath, NTFSPermissions::EveryoneGroupName(),
                                                 NTFSPermissions::ReadAndExecute));
    } catch (...) {
        HandleError("Globals.Main");
    }
}

// Runs in the temporary executable, which is itself the new version. Whether the wait times out,
// the copy fails or it succeeds, the path ends in StartUpdatedService.
void UpdateService(const std::string& installedPath) {
    LogMessage("Waiting for all \"" + installedPath + "\" to terminate");
    const int64_t start = Util::GetTickCountEx();
    // A running executable can be replaced at any time here, so the signal is
    // the end of the old service: its pid-file lock is released.
    while (Svc::ServiceManager::IsRunning(Hooks().ServiceName)) {
        if (Util::CheckTickCountEx(start, static_cast<int32_t>(Util::ScaledInterval(60000)))) {
            LogMessage("Giving up waiting for \"" + installedPath + "\" to be deletable");
            // No new version will be installed on this path, so the flag is cleared here;
            // otherwise the processes in RestartInteractive would go on waiting for it.
            SetUpdating(false);
            StartUpdatedService(installedPath);
            return;
        }
        PauseWithEvents();
    }
    LogMessage("Copying new version over");
    const std::string self = Util::Self();
    // The source is the running program's own file, and the target is the path given on the
    // command line.
    const int32_t result = ReplaceExecutable(self, installedPath);
    if (result != 0) {
        // The installed executable is untouched: the service comes back on it.
        LogMessage("Error copying \"" + self + "\" to \"" + installedPath + "\"");
        LogMessage("    Error " + std::to_string(result) + ": " + ErrorText(result));
    }
    // This also runs after a failed copy, on the old executable that is still in place.
    SetInstalledPermissions(installedPath);
    StartUpdatedService(installedPath);
}

void RestartInteractive(const std::string& installedPath, std::string rest) {
    const int64_t start = Util::GetTickCountEx();
    LogMessage("Waiting for update to complete before respawn");
    while (IsUpdating()) {
        // After 120 seconds (scaled) the wait is given up only if there is an executable to start.
        // While the file is missing and the flag is set, the loop goes on past the limit.
        if (Util::CheckTickCountEx(start, static_cast<int32_t>(Util::ScaledInterval(120000))) &&
            FileExists(installedPath))
            break;
        PauseWithEvents();
    }
    if (!FileExists(installedPath)) LogMessage("Original file doesn't exist, something went wrong");
    LogMessage("Starting new executable");
    if (DebugMode()) {
        // Passes debug mode on through the first switch: "-tray x" becomes "-tray-debug x". Trim
        // removes the blank left behind when nothing follows the switch.
        std::string remainder = rest;
        const std::string first = Util::GetFirstParam(rest);
        remainder = Util::RemoveFirstParam(remainder);
        rest = Util::Trim(first + "-debug " + remainder);
    }
    SpawnProcess("\"" + installedPath + "\" " + rest);
}
}  // namespace

// Takes the command line apart from the left. For -update-mode "/opt/app/QAVClient" -service_mode
// the path is /opt/app/QAVClient and the rest is -service_mode, which selects UpdateService.
void RunUpdateMode(const std::string& commandLine) {
    std::string rest = commandLine;
    const std::string first = Util::GetFirstParam(rest);
    // Set before either branch runs, because RestartInteractive and StartUpdatedService both
    // choose their command line by it.
    DebugMode() = first == "-update-mode-debug";
    rest = Util::RemoveFirstParam(rest);
    const std::string installedPath = Util::GetFirstParam(rest);
    rest = Util::RemoveFirstParam(rest);
    // Must be set before the service step: ServiceControl::ServiceCommandLine uses this path in
    // place of the running executable, which here is the temporary one.
    UpdateTargetPath() = installedPath;
    // The whole remainder must equal the switch; with further parameters behind it the interactive
    // branch is taken.
    if (Util::Trim(rest) == "-service_mode") {
        UpdateService(installedPath);
    } else {
        RestartInteractive(installedPath, rest);
    }
}

void StartUpdatedService(const std::string& installedPath) {
    try {
        // The registered value is a command line such as "/opt/app/QAVClient" -service_mode, so
        // only its first parameter is compared with the installed path.
        const std::string registered = Util::GetFirstParam(ServiceControl::ServicePath());
        const bool sameProgram = ::strcasecmp(registered.c_str(), installedPath.c_str()) == 0;
        if (!DebugMode() && sameProgram) {
            LogMessage("Starting service");
            // Recorded before the start because the registered command line has no room for the
            // temporary path; the registry is where it is handed over.
            SetTempBinaryPath(Util::Self());
            const int32_t result = ServiceControl::StartService();
            if (result == 0) {
                LogMessage("Service started");
            } else {
                // A failed start is only logged here; no second attempt is made and the caller
                // gets no result.
                LogMessage("Unable to start service: Error " + std::to_string(result) + ": " + ErrorText(result));
            }
            return;
        }
        if (!sameProgram) LogMessage("Warning: not starting service in live mode as it is not installed correctly");
        LogMessage("Starting up new version");
        // Without a live service start the temporary path travels on the command line instead, in
        // the form that RunAfterUpdate takes apart: mode switch first, quoted path second.
        SpawnProcess("\"" + installedPath + "\" -service_mode-after-update" + (DebugMode() ? "-debug" : "") + " \"" +
                     Util::Self() + "\"");
    } catch (...) {
        HandleError("Globals.StartUpdatedService");
    }
}
}  // namespace Globals

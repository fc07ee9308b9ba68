#include "GlobalsMain.h"

#include <QCoreApplication>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "EarlierInstallation.h"
#include "EnvironmentAllowList.h"
#include "GlobalsDependencies.h"
#include "GlobalsChecksum.h"
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "GlobalsState.h"
#include "GlobalsUpdate.h"
#include "HeapThresholds.h"
#include "MachineRoot.h"
#include "Places.h"
#include "SqliteMemory.h"
#include "ProgramHooks.h"
#include "RegistryPaths.h"
#include "RegistryTypes.h"
#include "ServiceControl.h"
#include "SettingsModule.h"
#include "StartupChecks.h"
#include "UtilCommandLine.h"
#include "UtilIdentity.h"
#include "UtilPaths.h"
#include "Win32System.h"

namespace Globals {
namespace {
std::string FirstToken(const std::string& commandLine) {
    const std::vector<std::string> params = Util::SplitCommandLine(commandLine);
    return params.empty() ? std::string() : params.front();
}

// Where the action runs: a service, install or update step never needs a
// GUI; the install and control switches show their outcome in a box when a
// display is there; interactive roles always run on the GUI application.
bool NeedsGui(StartupAction action) {
    switch (action) {
        case StartupAction::Install:
        case StartupAction::Uninstall:
        case StartupAction::Start:
        case StartupAction::Stop:
            return DisplayAvailable();
        case StartupAction::Normal:
            return true;
        default:
            return false;
    }
}

// The roles whose event loop serves the network: the service, and the update
// steps that end in it.
bool RunsServiceLoop(StartupAction action) {
    return action == StartupAction::Service || action == StartupAction::ServiceAfterUpdate ||
           action == StartupAction::UpdateMode;
}

void ShowOutcome(const std::string& text, int32_t style) { MsgBox(text, MsgBoxStyle::OKOnly | style); }

// The reason of a failed switch as the box says it: the error's text (its
// number where the system has no text for it), and for a fault of the
// machine settings the file that holds them.
std::string FailureText(int32_t code) {
    std::string text = Win32::GetErrorString(code);
    if (text.empty()) text = "error " + std::to_string(code);
    if (code == Reg::ERROR_BADDB || code == 1010 || code == 1015 || code == 1016)
        text += " (the machine settings: \"" + Reg::MachineHivePath() + "\")";
    return text;
}

std::string WithReport(const std::string& text, const std::string& report) {
    return report.empty() ? text : text + "\r\n\r\n" + report;
}

// The installation and control switches end with 1 when their operation
// failed, so that scripts can tell; the boxes stay as they are.
void EndSwitch(bool succeeded) { StartupExitCode() = succeeded ? 0 : 1; }

// An interactive role on a machine where no display can be opened: said in the
// log and on standard error, and the process ends with 1 (Qt would abort).
void RefuseWithoutDisplay(const std::string& commandLine) {
    const char* display = std::getenv("DISPLAY");
    const std::string text = "No usable display (DISPLAY=\"" + std::string(display ? display : "") +
                             "\"): \"" + commandLine + "\" needs a display";
    LogMessage(text);
    std::fprintf(stderr, "%s: %s\n", Hooks().ProgramTitle.c_str(), text.c_str());
    std::fflush(stderr);
    StartupExitCode() = 1;
}

// The secrets go to their own file before anything reads them; a service
// whose keys anyone has says so once at each start.
void SecureSiteKeys(bool warnOfBuiltInKeys) {
    if (const int32_t failed = SettingsModule::KeepSecretsApart())
        LogMessage("Unable to keep the secrets in their own file: " + Win32::GetErrorString(failed));
    if (warnOfBuiltInKeys && CheckValueKeysAreBuiltIn()) LogMessage(BuiltInKeysWarning);
}

// Takes the check value keys of the settings file the command line names
// (how a deployment hands a workstation its site's keys, as root, before the
// service starts). The keys themselves never appear on a command line.
void TakeSiteKeys(const std::string& commandLine) {
    const std::vector<std::string> params = Util::SplitCommandLine(commandLine);
    SecureSiteKeys(false);
    const int32_t result = params.size() == 2 ? SettingsModule::TakeCheckValueKeysFrom(params[1]) : 87;
    if (result == 0)
        ShowOutcome("Site keys set", MsgBoxStyle::Information);
    else
        ShowOutcome("Error setting site keys: " + FailureText(result), MsgBoxStyle::Critical);
    EndSwitch(result == 0);
    LogMessage("Terminating");
}

// Gives the site keys of its own when it has only the built-in ones (how a
// server's installation secures it without a hand-made statement); keys the
// site already has stay, since its workstations hold them.
void NewSiteKeys() {
    SecureSiteKeys(false);
    bool made = false;
    const int32_t result = MakeOwnCheckValueKeys(made);
    if (result != 0)
        ShowOutcome("Error setting site keys: " + Win32::GetErrorString(result), MsgBoxStyle::Critical);
    else if (made)
        ShowOutcome("Site keys set", MsgBoxStyle::Information);
    else
        ShowOutcome("The site's own keys are kept", MsgBoxStyle::Information);
    EndSwitch(result == 0);
    LogMessage("Terminating");
}

// Writes the site's keys into a new file for the workstations' -take-site-keys
// (a workstation installed by hand needs the server's keys).
void ExportSiteKeys(const std::string& commandLine) {
    const std::vector<std::string> params = Util::SplitCommandLine(commandLine);
    SecureSiteKeys(false);
    const int32_t result = params.size() == 2 ? WriteCheckValueKeys(params[1]) : 87;
    if (result == 0)
        ShowOutcome("Site keys written to \"" + params[1] + "\"", MsgBoxStyle::Information);
    else if (result == 1168)
        ShowOutcome("This site has no keys of its own to write (-new-site-keys sets them)", MsgBoxStyle::Critical);
    else
        ShowOutcome("Error writing site keys: " + Win32::GetErrorString(result), MsgBoxStyle::Critical);
    EndSwitch(result == 0);
    LogMessage("Terminating");
}

// The switches that write the machine settings or the secrets.
bool ChangesSettings(StartupAction action) {
    switch (action) {
        case StartupAction::Deploy:
        case StartupAction::InstallSilent:
        case StartupAction::UninstallSilent:
        case StartupAction::Install:
        case StartupAction::Uninstall:
        case StartupAction::TakeSiteKeys:
        case StartupAction::NewSiteKeys:
            return true;
        default:
            return false;
    }
}

// What the program does before such a switch changes anything; a refusal is
// the switch's outcome.
bool SettingsMayChange(StartupAction action, const std::string& commandLine) {
    if (!ChangesSettings(action) || !Hooks().BeforeSettingsChange) return true;
    const std::string refusal = Hooks().BeforeSettingsChange(FirstToken(commandLine));
    if (refusal.empty()) return true;
    ShowOutcome(refusal, MsgBoxStyle::Critical);
    EndSwitch(false);
    LogMessage("Terminating");
    return false;
}

void StartServiceRole() {
    Role() = "Service";
    ServiceMode() = true;
    ServiceInstalledCheck();
    SecureSiteKeys(true);
    if (Hooks().Main_Service) Hooks().Main_Service();
}
}  // namespace

int32_t& StartupExitCode() {
    static int32_t code = 0;
    return code;
}

StartupAction ClassifyCommandLine(const std::string& c) {
    if (c == "-service_mode") return StartupAction::Service;
    if (c == "-deploy") return StartupAction::Deploy;
    if (c == "-install-silent" || c == "/install-silent") return StartupAction::InstallSilent;
    if (c == "-uninstall-silent" || c == "-remove-silent" || c == "/uninstall-silent" || c == "/remove-silent")
        return StartupAction::UninstallSilent;
    if (c == "-install" || c == "/install") return StartupAction::Install;
    if (c == "-uninstall" || c == "-remove" || c == "/uninstall" || c == "/remove") return StartupAction::Uninstall;
    if (c == "-start" || c == "/start") return StartupAction::Start;
    if (c == "-stop" || c == "/stop") return StartupAction::Stop;
    const std::string first = FirstToken(c);
    if (first == "-update-mode" || first == "-update-mode-debug") return StartupAction::UpdateMode;
    if (first == "-take-site-keys") return StartupAction::TakeSiteKeys;
    if (c == "-new-site-keys") return StartupAction::NewSiteKeys;
    if (first == "-export-site-keys") return StartupAction::ExportSiteKeys;
    if (first == "-service_mode-after-update" || first == "-service_mode-after-update-debug")
        return StartupAction::ServiceAfterUpdate;
    return StartupAction::Normal;
}

void ServiceInstalledCheck() {
    try {
        const std::string registered = ServiceControl::ServicePath();
        if (registered.empty()) {
            LogMessage("Warning: Service is not installed");
            return;
        }
        const std::string registeredFirst = FirstToken(registered);
        const std::string expectedFirst = FirstToken(ServiceControl::ServiceCommandLine());
        if (::strcasecmp(registeredFirst.c_str(), expectedFirst.c_str()) != 0) {
            LogMessage("Warning: Service is installed to \"" + registeredFirst + "\" not \"" + expectedFirst + "\"");
        }
    } catch (...) {
        HandleError("Globals.ServiceInstalledCheck");
    }
}

namespace {
// An installed program registered by root takes over the places of an
// installation of the earlier layout; a development run has none.
void TakeOverEarlierInstallation() {
    if (!Hooks().TakeOverEarlierInstallation || !Places::Installed() || ::geteuid() != 0) return;
    try {
        EarlierInstallation::TakeOverLogs();
        Hooks().TakeOverEarlierInstallation();
        // The earlier program folder, once nothing of the site's is left in it.
        EarlierInstallation::RemoveEmptyFolders(Places::EarlierPrograms(), MachineRoot::Under("opt"));
    } catch (...) {
        HandleError("Globals.TakeOverEarlierInstallation");
    }
}

// What the door's allow-list did to a root program's environment (Run).
EnvironmentAllowList::Outcome& DoorOutcome() {
    static EnvironmentAllowList::Outcome outcome;
    return outcome;
}

// The caller's umask comes with root as its environment does ("su" keeps
// both): one of 0 would hand everything root makes with a mode left to the
// umask (folders made by name, Qt's and SQLite's files) to every account.
// Root keeps what the caller narrowed and narrows the rest as a service
// manager does: no write for the group or others.
void NarrowRootsUmask() {
    if (::geteuid() == 0) ::umask(::umask(0) | 022);
}

// Says what the allow-list cleared or ignored, in the log; a loader variable
// it cannot undo makes the program refuse to start.
bool TakeEnvironment() {
    const EnvironmentAllowList::Outcome& outcome = DoorOutcome();
    const std::vector<std::string> lines = EnvironmentAllowList::LogLines(outcome);
    for (const std::string& line : lines) LogMessage(line);
    if (outcome.Refused.empty()) return true;
    std::fprintf(stderr, "%s\n", lines.front().c_str());
    StartupExitCode() = 1;
    return false;
}
}  // namespace

void Main(std::string commandLine) {
    try {
        // The pseudo-random generator serves nothing secret: challenges and
        // salts come from the kernel's generator.
        std::srand(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
        Role().clear();
        CommandLine() = commandLine;
        // A service's start-up block begins with its first line; a trim keeps it.
        BeginStartupLines();
        LogMessage(Util::AppVersion() + " starting (" + Util::Self() + ")", true);
        LogMessage("Command line parameters: " + commandLine, true);
        LogMessage("Running as user: " + Util::FullUsername(), true);
        LogMessage("Operating system: " + Win32::OSVersionString(), true);
        // Applied at the door, before anything read it; said here, in the log.
        if (!TakeEnvironment()) return;

        bool debug = false;
        commandLine = WithoutDebugMarker(commandLine, debug);
        if (debug) DebugMode() = true;

        if (commandLine == "-service_mode") {
            const std::string tempBinary = GetTempBinaryPath();
            if (!tempBinary.empty()) commandLine = "-service_mode-after-update \"" + tempBinary + "\"";
        }

        const StartupAction action = ClassifyCommandLine(commandLine);
        if (!RunsServiceLoop(action)) ForgetStartupLines();
        StartupExitCode() = 0;
        if (action == StartupAction::Normal && Hooks().BeforeDisplay) Hooks().BeforeDisplay(commandLine);
        // A role that serves on without a display runs on the core application object.
        const bool console =
            action == StartupAction::Normal && Hooks().RunsOnConsole && Hooks().RunsOnConsole(commandLine);
        const bool displayless = action == StartupAction::Normal && (console || !DisplayAvailable());
        if (displayless && !console && !(Hooks().RunsWithoutDisplay && Hooks().RunsWithoutDisplay(commandLine))) {
            RefuseWithoutDisplay(commandLine);
            return;
        }
        if (RunsServiceLoop(action) && !NeedsGui(action) && Hooks().InstallServiceEventDispatcher)
            Hooks().InstallServiceEventDispatcher();
        EnsureApplication(NeedsGui(action) && !displayless);

        if (Hooks().ToolsRegisteredCheck) Hooks().ToolsRegisteredCheck();
        if (!SettingsMayChange(action, commandLine)) return;

        switch (action) {
            case StartupAction::Service:
                StartServiceRole();
                break;
            case StartupAction::Deploy:
                SecureSiteKeys(false);
                TakeOverEarlierInstallation();
                RegisterDependancies();
                EndSwitch(ServiceControl::SilentInstallService() == 0);
                LogMessage("Terminating");
                break;
            case StartupAction::InstallSilent:
                SecureSiteKeys(false);
                TakeOverEarlierInstallation();
                EndSwitch(ServiceControl::SilentInstallService() == 0);
                LogMessage("Terminating");
                break;
            case StartupAction::UninstallSilent:
                EndSwitch(ServiceControl::SilentUninstallService() == 0);
                LogMessage("Terminating");
                break;
            case StartupAction::Install: {
                SecureSiteKeys(false);
                TakeOverEarlierInstallation();
                const int32_t result = ServiceControl::InstallService("LocalSystem", "", true, "", false);
                ServiceControl::RegisterEventLogSource();
                if (result == 0)
                    ShowOutcome("Service Installed", MsgBoxStyle::Information);
                else if (result == 1073)
                    ShowOutcome("Service is already installed", MsgBoxStyle::Exclamation);
                else
                    ShowOutcome("Error installing service: " + FailureText(result), MsgBoxStyle::Critical);
                EndSwitch(result == 0);
                break;
            }
            case StartupAction::Uninstall: {
                const int32_t result = ServiceControl::UninstallService();
                if (result == 0)
                    ShowOutcome("Service Removed", MsgBoxStyle::Information);
                else if (result == 1060)
                    ShowOutcome("Service is not installed", MsgBoxStyle::Exclamation);
                else
                    ShowOutcome("Error removing service: " + FailureText(result), MsgBoxStyle::Critical);
                EndSwitch(result == 0);
                break;
            }
            case StartupAction::Start: {
                const int32_t result = ServiceControl::StartService();
                if (result == 0)
                    ShowOutcome("Service Started", MsgBoxStyle::Information);
                else
                    ShowOutcome(WithReport("Error starting service: " + FailureText(result),
                                           ServiceControl::StartFailureReport()),
                                MsgBoxStyle::Critical);
                EndSwitch(result == 0);
                break;
            }
            case StartupAction::Stop: {
                const int32_t result = ServiceControl::StopService();
                if (result == 0)
                    ShowOutcome("Service Stopped", MsgBoxStyle::Information);
                else
                    ShowOutcome("Error stopping service: " + FailureText(result), MsgBoxStyle::Critical);
                EndSwitch(result == 0);
                break;
            }
            case StartupAction::TakeSiteKeys:
                TakeSiteKeys(commandLine);
                break;
            case StartupAction::NewSiteKeys:
                NewSiteKeys();
                break;
            case StartupAction::ExportSiteKeys:
                ExportSiteKeys(commandLine);
                break;
            case StartupAction::UpdateMode:
                RunUpdateMode(commandLine);
                break;
            case StartupAction::ServiceAfterUpdate:
                RunAfterUpdate(commandLine);
                commandLine = "-service_mode";
                StartServiceRole();
                break;
            case StartupAction::Normal:
                Role() = "UI";
                if (Hooks().Main_Normal) Hooks().Main_Normal(commandLine);
                break;
        }
    } catch (...) {
        HandleError("Globals.Main");
    }
}

int Run(int argc, char** argv) {
    // A root program keeps only the variables it needs, before any library,
    // plug-in or configuration is loaded, and so does every child it starts.
    DoorOutcome() = EnvironmentAllowList::ApplyForRoot();
    NarrowRootsUmask();
    HeapThresholds::Apply();
    Jet::SqliteMemory::Install();  // before anything opens a database
    SetProcessArguments(argc, argv);
    std::vector<std::string> params;
    for (int i = 1; i < argc; ++i) params.emplace_back(argv[i]);
    // Refused before the log, the settings or the repository are touched.
    if (!ArgumentsAreKnown(params)) {
        std::fputs(SwitchList().c_str(), stderr);
        return 2;
    }
    if (const std::string problem = EnvironmentProblem(); !problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", Hooks().ProgramTitle.c_str(), problem.c_str());
        return 1;
    }
    Main(Util::JoinCommandLine(params));
    // The process lives while a form is loaded; after the install and control
    // switches nothing is, and it ends with their exit code.
    if (LoadedForms() == 0 || QCoreApplication::instance() == nullptr) return StartupExitCode();
    return QCoreApplication::exec();
}
}  // namespace Globals

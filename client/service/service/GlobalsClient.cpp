/*
 * Connects the client program to the shared start-up, error and service code, and decides from the
 * command line which role the process plays. InstallHooks stores the procedures in the hook table;
 * the shared code then calls Main_Service for the service or Main_Normal for the interactive
 * roles, whose loaders are looked up in Roles and merely logged when empty. The service side also
 * keeps two logon entries for the per-user helper, one in the registry and one as an autostart
 * file, which are checked, written and removed as a pair. The rest finds and checks the
 * workstation database, supplies the workstation's identity and starts a new executable for an
 * update.
 */
#include "GlobalsClient.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "AccessProgramSwitch.h"
#include "DesktopExec.h"
#include "DesktopFile.h"
#include "EarlierWorkstationData.h"
#include "GUIDModule.h"
#include "GlobalsDatabase.h"
#include "GlobalsDependencies.h"
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsMain.h"
#include "GlobalsMsgBox.h"
#include "GlobalsSpawn.h"
#include "GlobalsState.h"
#include "MachineRoot.h"
#include "ProgramHooks.h"
#include "RegistryKeys.h"
#include "RunningHelpers.h"
#include "ServiceControl.h"
#include "frmClientService.h"
#include "UtilCommandLine.h"
#include "UtilPaths.h"
#include "UtilTimeScale.h"
#include "Win32System.h"
#include "cRegistry.h"

namespace GlobalsClient {
namespace {
// A frontend identifier from the command line: a number, rounded to an
// integer; 0 when the text is not one.
int32_t IdFromText(const std::string& text) {
    // An empty text, trailing characters, an overflow and "nan" or "inf" all end as 0, which
    // LauncherFrontend refuses as an id.
    if (text.empty()) return 0;
    // strtod sets errno on a range error but does not reset it on success, so an older value would
    // make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || errno != 0 || !std::isfinite(value)) return 0;
    // In the default rounding mode "2.5" gives 2 and "3.5" gives 4.
    const double rounded = std::nearbyint(value);  // ties to even, as the conversions round
    // Checked before the cast, because converting a double outside the range of int32_t is
    // undefined behaviour.
    if (rounded < INT32_MIN || rounded > INT32_MAX) return 0;
    return static_cast<int32_t>(rounded);
}

// The launcher's frontend from its command line: false when the id or the
// name is missing (the launcher then says the parameters are invalid).
bool LauncherFrontend(const std::vector<std::string>& params, int32_t& frontendId, std::string& frontendName) {
    // params[0] is the switch itself, so the id is at 1 and the name at 2: -start_frontend 7
    // "Orders" gives 7 and Orders.
    frontendId = IdFromText(params.size() > 1 ? params[1] : std::string());
    frontendName = params.size() > 2 ? params[2] : std::string();
    return !frontendName.empty() && frontendId >= 1;
}

// The machine-wide logon entry that starts the per-user helper.
cRegistry HelperRunEntry() {
    // The one description of the registry value, shared by the code that writes it and the code
    // that deletes it, so that both work on the same key. The default is an empty text here;
    // ServiceControl_ServiceRemoved replaces it before reading.
    cRegistry reg;
    reg.ClassKey(cRegistry::HKEY_LOCAL_MACHINE);
    reg.SectionKey(RegistryKeys::Run);
    reg.ValueKey(RegistryKeys::QAVClientHelper);
    reg.ValueType(Reg::REG_SZ);
    reg.Default(std::string());
    reg.NoExpandStrings(true);
    return reg;
}

// Its mirror for desktop sessions, which start the XDG autostart entries.
std::string HelperAutostartPath() { return MachineRoot::Under("etc/xdg/autostart/QAVClientHelper.desktop"); }

// A logon entry that still starts an existing program as the helper.
bool IsHelperEntryValid(const std::string& commandLine, const std::string& program) {
    // The switch may stand anywhere in the line. The file test catches an entry whose program has
    // been moved or deleted, which ServiceControl_ServiceInstalled then rewrites.
    return commandLine.find("-service_helper") != std::string::npos && Util::FileExists(program);
}

// A file that cannot be loaded, or whose Exec line does not split into at least a program, counts
// as invalid and so leads to a rewrite rather than an error.
bool IsHelperAutostartValid() {
    DesktopFile entry;
    if (entry.Load(HelperAutostartPath()) != 0) return false;
    const std::string exec = entry.Value("Exec");
    std::vector<std::string> argv;
    if (!DesktopExec::Split(exec, argv) || argv.empty()) return false;
    return IsHelperEntryValid(exec, argv[0]);
}

void WriteHelperAutostart(const std::string& executable) {
    DesktopFile entry;
    entry.SetValue("Type", "Application");
    entry.SetValue("Name", "Access Tessaly Client Helper");
    // Join puts the path into the form an Exec line needs, and the switch is appended as plain
    // text; IsHelperAutostartValid reads the same line back with Split.
    entry.SetValue("Exec", DesktopExec::Join({executable}) + " -service_helper");
    // Keeps the entry out of the desktop's application menus while autostart still uses it.
    entry.SetValue("NoDisplay", "true");
    entry.SetValue("Terminal", "false");
    const std::string path = HelperAutostartPath();
    std::string failure;
    // The folder comes first, since Save needs it and a system without desktop sessions may not
    // have it.
    if (!Util::CreateLongDirectory(Util::GetDirectory(path), &failure))
        RaiseError(ErrNum::APIError, "GlobalsClient.ServiceControl_ServiceInstalled",
                   "Cannot create the folder of \"" + path + "\"");
    // Readable by everyone, because the sessions of ordinary users have to read the file, and
    // writable by its owner alone.
    const int32_t code = entry.Save(path, 0644);
    if (code != 0)
        RaiseError(ErrNum::APIError, "GlobalsClient.ServiceControl_ServiceInstalled",
                   "Cannot write \"" + path + "\": " + Win32::GetErrorString(code));
}

bool IsValidUUID(const std::string& uuid) {
    // The length is 6 for "{guid ", 38 for the braced GUID and 1 for the outer brace, together 45.
    // The last two characters, at 43 and 44, are the GUID's own closing brace and the outer one.
    // The digits between are not checked.
    return uuid.size() == 45 && uuid.rfind("{guid ", 0) == 0 && uuid.compare(43, 2, "}}") == 0;
}
}  // namespace

void InstallHooks() {
    ProgramHooks& hooks = Globals::Hooks();
    hooks.NameProgram("Client");
    hooks.ToolsRegisteredCheck = ToolsRegisteredCheck;
    hooks.Main_Service = Main_Service;
    hooks.Main_Normal = Main_Normal;
    hooks.BeforeDisplay = BeforeDisplay;
    hooks.TakesArguments = TakesArguments;
    hooks.OwnSwitches = "  (none)                           the client window\n"
                        "  -service_helper                  the per-user helper\n"
                        "  -start_frontend <id> \"<name>\"    the launcher: starts that frontend\n"
                        "  -access-program                  shows the program that opens frontends for each Access version\n"
                        "  -access-program <version> \"<program>\"\n"
                        "                                   as root: names the program that opens frontends for that\n"
                        "                                   Access version (2, 7, 8, 9, 10 or 11; \"\" removes it)\n";
    hooks.DatabasePath = DatabasePath;
    hooks.UpdateDatabaseFormat = UpdateDatabaseFormat;
    hooks.AddLogEntry = AddLogEntry;
    hooks.Globals_Terminate = Globals_Terminate;
    hooks.TakeOverEarlierInstallation = EarlierWorkstationData::TakeOver;
    hooks.ServiceControl_ServiceInstalled = ServiceControl_ServiceInstalled;
    hooks.ServiceControl_ServiceRemoved = ServiceControl_ServiceRemoved;
    hooks.ServiceControl_StopEvent = ServiceControl_StopEvent;
    hooks.ServiceControl_ControlEvent = ServiceControl_ControlEvent;
    hooks.AccessInteraction_FrontendStarted = AccessInteraction_FrontendStarted;
    hooks.RunsWithoutDisplay = IsHelperCommandLine;
    // The hook receives the whole line while Takes expects separate arguments, so the line is
    // split here first, as in Main_Normal.
    hooks.RunsOnConsole = [](const std::string& commandLine) {
        return AccessProgramSwitch::Takes(Util::SplitCommandLine(commandLine));
    };
}

DesktopRoles& Roles() {
    // Created at the first call, so the library that fills the entries does not depend on the
    // order in which static objects are set up.
    static DesktopRoles roles;
    return roles;
}

// The launcher's switch takes the frontend's id and name; with fewer the
// launcher itself says the parameters are invalid.
bool TakesArguments(const std::vector<std::string>& arguments) {
    // No arguments means the client window. The sizes count the switch itself: "-start_frontend"
    // with an id and a name makes 3, and a fourth argument is refused.
    if (arguments.empty()) return true;
    if (arguments.size() == 1 && arguments[0] == "-service_helper") return true;
    if (AccessProgramSwitch::Takes(arguments)) return true;
    return arguments[0] == "-start_frontend" && arguments.size() <= 3;
}

bool IsHelperCommandLine(const std::string& commandLine) {
    // The whole line is compared, so the helper's switch followed by another argument is not a
    // helper's command line.
    return commandLine == "-service_helper" || commandLine == "-service_helper-debug";
}

ComPtr<IQAVTools>& Tools() {
    // Null until ToolsRegisteredCheck has stored the object.
    static ComPtr<IQAVTools> tools;
    return tools;
}

void ToolsRegisteredCheck() {
    // The client keeps the object for the life of the process.
    Tools() = Globals::ToolsRegisteredCheck();
}

void Main_Service() {
    Globals::LogMessage("Client Service starting");
    // Run at each start of the service, not just after an installation, so that a missing or
    // outdated logon entry of the helper is repaired.
    ServiceControl_ServiceInstalled(false);
    // The hidden service form keeps the process alive until it unloads.
    frmClientService::Load();
}

void Main_Normal(std::string& commandLine) {
    // The roles are tried in a fixed order: helper, access program switch, launcher, and the
    // client window for whatever is left.
    if (IsHelperCommandLine(commandLine)) {
        Globals::Role() = "Helper";
        Globals::LogMessage("Client Helper starting");
        if (Roles().LoadHelper)
            Roles().LoadHelper();
        else
            Globals::LogNotYetAvailable("The per-user helper (frmClientHelper)");
        return;
    }
    const std::vector<std::string> params = Util::SplitCommandLine(commandLine);
    if (AccessProgramSwitch::Takes(params)) {
        Globals::Role() = "Setup";
        // This role loads no form; its result becomes the exit code of the process.
        Globals::StartupExitCode() = AccessProgramSwitch::Run(params);
        return;
    }
    if (!params.empty() && params[0] == "-start_frontend") {
        int32_t frontendId = 0;
        std::string frontendName;
        if (!LauncherFrontend(params, frontendId, frontendName))
            Globals::MsgBox("Invalid command line parameters", Globals::MsgBoxStyle::Critical);
        Globals::LogMessage("Client UI starting in launch frontend mode");
        if (Roles().LoadLauncher)
            Roles().LoadLauncher(frontendId, frontendName);
        else
            Globals::LogNotYetAvailable("The launcher (frmClientStartFrontend) for frontend #" +
                                        std::to_string(frontendId) + " \"" + frontendName + "\"");
        return;
    }
    Globals::LogMessage("Client UI starting");
    // An unknown parameter does not stop the start: it is logged and the client window opens all
    // the same.
    if (!commandLine.empty()) Globals::LogMessage("Warning: Unrecognized command line parameter: " + commandLine);
    if (Roles().LoadClientMain)
        Roles().LoadClientMain();
    else
        Globals::LogNotYetAvailable("The client window (frmClientMain)");
}

// A launcher for a frontend it can name greets the service, and asks for the
// start, before its window's toolkit is loaded.
void BeforeDisplay(const std::string& commandLine) {
    const std::vector<std::string> params = Util::SplitCommandLine(commandLine);
    int32_t frontendId = 0;
    std::string frontendName;
    // Uses the same parsing as Main_Normal. An incomplete command line is passed over silently
    // here, because Main_Normal shows the message for it later.
    if (params.empty() || params[0] != "-start_frontend" || !LauncherFrontend(params, frontendId, frontendName)) return;
    if (Roles().GreetBeforeDisplay) Roles().GreetBeforeDisplay(frontendId, frontendName);
}

void AddLogEntry(const std::string& text, int /*entryType*/) { Globals::LogMultilineMessage(text); }

void Globals_Terminate() { Globals::ShutdownDatabase(); }

std::string DatabasePath() {
    const std::string local = Globals::LocalDatabasePath();
    if (Util::FileExists(local)) return local;
    // Joined without a separator, so CommonAppDataPath has to end with one.
    return Win32::CommonAppDataPath() + "Access Tessaly/Client/QAVClient.mdb";
}

void UpdateDatabaseFormat() {
    try {
        // The database must be initialized before its version can be read.
        Globals::InitializeDatabase();
        Globals::LogMessage("Checking database format");
        if (Globals::GetDatabaseVersion() != 1)
            RaiseError(ErrNum::UnknownDatabaseVersion, "GlobalsClient.UpdateDatabaseFormat", "Unknown database version");
    } catch (...) {
        Globals::HandleError("GlobalsClient.UpdateDatabaseFormat", true);
    }
}

std::string WorkstationUUIDString() {
    const Jet::Value stored = Globals::GetSettingValue("WorkstationUUID");
    std::string uuid;
    // Null means that no identity was stored yet. The new one is saved at once, so that later
    // calls return the same GUID.
    if (Jet::IsNull(stored)) {
        uuid = "{guid " + GUIDModule::GenerateGUIDString() + "}";
        Globals::SetSettingValue("WorkstationUUID", uuid);
    } else {
        uuid = Jet::ToText(stored);
    }
    // Checks a newly made value as well as a stored one.
    Util::ErrAssert(IsValidUUID(uuid), "Invalid UUID");
    // Skips the 6 characters of "{guid " and takes the 38 of the braced GUID, leaving out the
    // outer closing brace. The length test keeps substr from throwing on a text shorter than its
    // start position.
    return uuid.size() > 6 ? uuid.substr(6, 38) : std::string();
}

bool StartClientUpgradeWaitMode(const std::string& newExecutable) {
    if (!Util::FileExists(newExecutable)) {
        Globals::LogMessage("Cannot read \"" + newExecutable + "\", not updating");
        return false;
    }
    Globals::LogMessage("Switching to wait mode until update complete");
    // The new program gets the switch, the path of this executable and this process's own
    // arguments, for example "new" -update-mode "old" -service_helper. In debug mode "-debug" is
    // joined to the switch without a blank, giving -update-mode-debug.
    Globals::SpawnProcess("\"" + newExecutable + "\" -update-mode" + (Globals::DebugMode() ? "-debug" : "") + " \"" +
                          Util::Self() + "\" " + Globals::CommandLine());
    return true;
}

void ServiceControl_ServiceInstalled(bool /*newlyInstalled*/) {
    try {
        // Without a registered service there is no command line to take the executable from, and
        // no helper entry is wanted.
        if (!ServiceControl::GetServiceInstalled()) return;
        cRegistry reg = HelperRunEntry();
        const std::string entry = cRegistry::ToText(reg.Value());
        // Both entries must be good to be left alone; if either fails, both are rewritten, so that
        // they name the same executable.
        if (IsHelperEntryValid(entry, Util::GetFirstParam(entry)) && IsHelperAutostartValid()) return;
        // The registered service's executable: during a self-update that is
        // the installed path, not the temporary copy that runs the update.
        const std::string executable = Util::GetFirstParam(ServiceControl::ServiceCommandLine());
        // The quotes keep a path with blanks together as the first parameter, which is how the
        // check above reads it back.
        reg.Value("\"" + executable + "\" -service_helper");
        WriteHelperAutostart(executable);
    } catch (...) {
        Globals::HandleError("GlobalsClient.ServiceControl_ServiceInstalled");
    }
}

void ServiceControl_ServiceRemoved(bool removed) {
    try {
        cRegistry reg = HelperRunEntry();
        // With an empty Variant as the default, a value that is not there reads as empty, and
        // DeleteValue is skipped for it.
        reg.Default(cRegistry::Variant{});
        if (!cRegistry::IsEmpty(reg.Value())) reg.DeleteValue();
        // A file that is already gone is the wanted result, so ENOENT is not an error; this lets
        // the removal be repeated.
        if (std::remove(HelperAutostartPath().c_str()) != 0 && errno != ENOENT)
            RaiseError(ErrNum::APIError, "GlobalsClient.ServiceControl_ServiceRemoved",
                       "Cannot delete \"" + HelperAutostartPath() + "\": " + Win32::GetLastErrorString());
    } catch (...) {
        Globals::HandleError("GlobalsClient.ServiceControl_ServiceRemoved");
    }
    // The helpers in users' sessions run this program, which goes with its
    // service (a package's removal): they end now rather than run on from a
    // deleted file, as they would at an upgrade's hand-over.
    if (removed) RunningHelpers::EndAll(Util::Self(), Util::ScaledInterval(HelperEndWaitMs));
}

void ServiceControl_StopEvent() {
    Globals::LogMessage("Stop 9x Service event received");
    // Without a loaded form there is nothing to stop, and the event ends with the log line.
    if (frmClientService* form = frmClientService::Instance()) form->StopService9x();
}

void ServiceControl_ControlEvent(int32_t code) {
    // A control code that arrives before the form exists, or after it has gone, is dropped.
    if (frmClientService* form = frmClientService::Instance()) form->HandleControlEvent(code);
}

void AccessInteraction_FrontendStarted() {
    // Only the per-user helper reacts, and only while its form is the
    // process's one form.
    if (Roles().HelperFrontendStarted) Roles().HelperFrontendStarted();
}
}  // namespace GlobalsClient

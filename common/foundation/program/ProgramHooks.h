#pragma once
// The program room, the lowest: what the running program is. The hooks its
// main() fills for the shared code (ProgramHooks) and the process-wide values
// set at start-up: role, service mode, command line (GlobalsState).
//
// The procedures that each program supplies to the shared code. main() of
// QAVServer and QAVClient fills this table before it calls Globals::Main; the
// foundation's own tests install fakes. An empty hook is simply not called.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ProgramHooks {
    std::string ProgramTag;    // "Server" or "Client": part of every log line and the registry subkey
    std::string ProgramTitle;  // "Access Tessaly Server" / "Access Tessaly Client": message-box caption
    std::string ServiceName;   // "QAVServer" / "QAVClient"
    std::string ServiceDisplayName;
    // The systemd unit the service is installed with where no package
    // installed one (data/systemd/<ServiceName>.service, compiled in); its
    // placeholders as Svc::UnitFileText fills them. Empty: the layer's own.
    std::string ServiceUnitTemplate;

    // Sets the four names from the tag: "Access Tessaly <tag>" for the title
    // and the service's display name, "QAV<tag>" for the service.
    void NameProgram(const std::string& tag);

    std::function<std::string()> DatabasePath;
    // Asked before a missing database is made from the template: "" lets it
    // be made, any other text refuses it and says why. Empty: always made.
    std::function<std::string(const std::string& databasePath)> RefuseNewDatabase;
    // Asked before any database is opened or made: "" lets it be, any other
    // text refuses it and says why. Empty: always opened.
    std::function<std::string(const std::string& databasePath)> RefuseDatabase;
    std::function<void()> UpdateDatabaseFormat;
    std::function<void(const std::string& text, int entryType)> AddLogEntry;
    std::function<void()> Globals_Terminate;
    // Run by the installing switches before the service is registered: takes
    // over what an installation of the earlier layout (Places.h) left in its
    // places. Empty: nothing to take over.
    std::function<void()> TakeOverEarlierInstallation;
    // Asked before a switch changes the machine settings or the secrets (the
    // installing and site-key switches, -setting), with the switch's name: it
    // does what must come before such a change and says so. "" lets the
    // change be made, any other text refuses it and says why. Empty: made.
    std::function<std::string(const std::string& switchName)> BeforeSettingsChange;
    std::function<void(bool newlyInstalled)> ServiceControl_ServiceInstalled;
    std::function<void(bool removed)> ServiceControl_ServiceRemoved;
    std::function<void()> ServiceControl_StopEvent;
    std::function<void(int32_t code)> ServiceControl_ControlEvent;
    std::function<void()> ToolsRegisteredCheck;
    std::function<void()> Main_Service;
    // Installs the event dispatcher of the service and update roles (which
    // hold a socket per workstation); called before the application object
    // is created. Empty: Qt's own.
    std::function<void()> InstallServiceEventDispatcher;
    std::function<void(std::string& commandLine)> Main_Normal;
    // Called for an interactive command line before the display is looked at
    // and before the application object exists: what a role can say before
    // the window's toolkit is loaded. Empty: nothing.
    std::function<void(const std::string& commandLine)> BeforeDisplay;
    // True for the program's own interactive switches with the arguments
    // they take (the tokens of the command line, "-debug" cut off). Empty:
    // the program has none, and every argument starting with "-" outside the
    // shared switches is refused.
    std::function<bool(const std::vector<std::string>& arguments)> TakesArguments;
    // Those switches as lines of the list printed for a refused command line.
    std::string OwnSwitches;
    // True for an interactive command line whose role serves on without a
    // display (on the core application object) instead of ending. Empty: none.
    std::function<bool(const std::string& commandLine)> RunsWithoutDisplay;
    // True for an interactive command line that the program answers on its
    // standard streams and ends, never with a window (on the core
    // application object, display or not). Empty: none.
    std::function<bool(const std::string& commandLine)> RunsOnConsole;
    std::function<void()> AccessInteraction_FrontendStarted;
};

namespace Globals {
// The one table of the running program.
ProgramHooks& Hooks();
}  // namespace Globals

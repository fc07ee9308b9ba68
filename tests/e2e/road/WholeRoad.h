#pragma once
// The system's main road on one display of the test's own, as scripts/demo
// runs it: a server and a workstation, each on a machine root and ports of
// its own, both services installed and started through the service manager;
// a frontend published in the repository before the workstation connects;
// the stand-in Access program registered as Access 11 on the workstation;
// the user (the test's own, with a home inside the workstation's root through
// nss_wrapper) runs the helper from the autostart entry and the launcher from
// the desktop shortcut, as a session runs them.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "RoadSetup.h"
#include "e2e/ClientMachine.h"
#include "e2e/ServerMachine.h"
#include "support/FileText.h"
#include "support/NssWrapper.h"
#include "support/XvfbServer.h"
#include "support/MachineRootPlaces.h"

class WholeRoad {
public:
    static constexpr const char* Name = "Orders";

    explicit WholeRoad(const std::string& timeScale = "0.2")
        : m_server({{"TESSALY_TIME_SCALE", timeScale}}), m_workstation({{"TESSALY_TIME_SCALE", timeScale}}) {}

    XvfbServer& Display() { return m_xvfb; }
    ServerMachine& Server() { return m_server; }
    ClientMachine& Workstation() { return m_workstation; }
    const RoadSetup::PublishedFrontend& Published() const { return m_published; }

    // The server installed and started, the frontend published.
    bool StartServer() {
        if (!m_server.Start()) return false;
        const std::filesystem::path source = std::filesystem::path(m_workstation.Machine().Root()) / "orders.mdb";
        WriteFileText(source, "Standard Jet DB: the orders of the road\n");
        m_published = RoadSetup::PublishFrontend(m_server.DatabaseFile(), Name, source,
                                                 std::string(TESSALY_BUILD_SOURCE_DIR) + "/data/icons/ACCESS.png");
        return true;
    }

    // The workstation's account files, Access 11, the server's address; its
    // service installed and started. serverPort: where the workstation finds
    // the server, when not at the server's own port (a relay's).
    bool StartWorkstation(int serverPort = 0) {
        ClientMachine& ws = m_workstation;
        auto& env = ws.Env();
        env["TESSALY_SERVER_PORT"] = std::to_string(serverPort ? serverPort : m_server.Port());
        env["DISPLAY"] = m_xvfb.Display();
        for (const auto& [name, value] : NssWrapperEnv(WriteAccountFile("passwd", PasswdWithHomeInRoot()),
                                                       WriteAccountFile("group", ReadFileText("/etc/group"))))
            env[name] = value;
        ::setenv("TESSALY_ROOT", ws.Machine().Root().c_str(), 1);
        RoadSetup::RegisterAccess(11, STANDIN_ACCESS_PATH);
        ::unsetenv("TESSALY_ROOT");
        ws.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'"});
        return ws.Machine().Run("QAVClient", {"-install"}, env).ExitCode == 0 &&
               ws.Machine().Run("QAVClient", {"-start"}, env).ExitCode == 0 && ws.WaitLog("Service started");
    }

    // The environment of the user's session: the display, real windows, and
    // what a caller overrides.
    std::map<std::string, std::string> SessionEnvironment() {
        std::map<std::string, std::string> env = m_workstation.Env();
        env["QT_QPA_PLATFORM"] = "";
        for (const auto& [name, value] : m_sessionOverrides) env[name] = value;
        return env;
    }
    std::map<std::string, std::string>& SessionOverrides() { return m_sessionOverrides; }
    std::string AutostartEntry() {
        return m_workstation.Machine().Root() + "/etc/xdg/autostart/QAVClientHelper.desktop";
    }
    // A session's run of a .desktop file's command line (nothing when it has none).
    std::unique_ptr<TestProcess> RunDesktopEntry(const std::string& file) {
        const std::vector<std::string> argv = RoadSetup::DesktopCommand(file);
        if (argv.empty()) return nullptr;
        return m_workstation.Machine().StartCommand(argv, SessionEnvironment());
    }

    std::string TemplateFolder() {
        return MachineRootPlaces::Workstation(m_workstation.Machine().Root()) + "Frontends/" +
               std::to_string(m_published.FrontendID) + "/_template/" +
               std::to_string(m_published.FrontendVersionID) + "/";
    }

private:
    // The machine's accounts with the test user's home in the workstation's
    // root, so that the user's copy and shortcuts stay in the test's folder.
    std::string PasswdWithHomeInRoot() {
        const passwd* own = ::getpwuid(::getuid());
        const std::string login = own ? own->pw_name : "root";
        std::istringstream lines(ReadFileText("/etc/passwd"));
        std::string text, line;
        while (std::getline(lines, line))
            if (line.rfind(login + ":", 0) != 0) text += line + "\n";
        return text + login + ":x:" + std::to_string(::getuid()) + ":" + std::to_string(::getgid()) + ":" + login +
               ":" + m_workstation.Machine().Root() + "/home:/bin/sh\n";
    }
    std::string WriteAccountFile(const std::string& name, const std::string& text) {
        const std::string path = m_workstation.Machine().Root() + "/nss/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFileText(path, text);
        return path;
    }

    XvfbServer m_xvfb;
    ServerMachine m_server;
    ClientMachine m_workstation;
    RoadSetup::PublishedFrontend m_published;
    std::map<std::string, std::string> m_sessionOverrides;
};

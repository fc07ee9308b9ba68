#pragma once
// The client service as a process on a machine root of its own, installed and
// started through the service manager with the program's own switches, its
// workstation database prepared by the test (the server's address, cached
// versions), pointed at a server port of the test's own; stopped when the
// object goes.

#include <signal.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "WorkstationPeer.h"
#include "support/ProgramRun.h"

class ClientMachine {
public:
    explicit ClientMachine(int serverPort) {
        m_env["TESSALY_SERVER_PORT"] = std::to_string(serverPort);
        m_env["TESSALY_LOCAL_PORT"] = std::to_string(Probe::FreePort());
        m_env["TESSALY_TIME_SCALE"] = "0.05";
    }
    ~ClientMachine() {
        if (m_started) m_machine.Run("QAVClient", {"-stop"}, m_env);
    }

    std::string Root() const { return m_machine.Root(); }
    std::string Log() const { return m_machine.Log("QAVClient"); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
    bool WaitLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!LogHas(text)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // The frontend folders of the machine (common application data).
    std::string Frontends() const { return m_machine.Root() + "/var/lib/Access Tessaly/Client/Frontends/"; }
    std::string DatabaseFile() const { return m_machine.Root() + "/var/lib/Access Tessaly/Client/QAVClient.mdb"; }

    // A new workstation database that names the server (127.0.0.1) and holds
    // the given statements' rows.
    bool PrepareDatabase(const std::vector<std::string>& statements = {}) const {
        namespace fs = std::filesystem;
        fs::create_directories(fs::path(DatabaseFile()).parent_path());
        fs::copy_file(m_machine.BinDir() + "/QAVClientTemplate.mdb", DatabaseFile(),
                      fs::copy_options::overwrite_existing);
        std::vector<std::string> all = {"UPDATE Settings SET ServerAddress = '127.0.0.1'"};
        all.insert(all.end(), statements.begin(), statements.end());
        return Execute(all);
    }
    // A cached version's row: the server may push files into its folder.
    static std::string TemplateRow(int32_t frontendID, int32_t versionID, const std::string& folder) {
        return "INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, Username, FrontendName, "
               "FrontendLocation, FrontendFilename, FriendlyVersionNumber, DestinationLocation, FileCount) VALUES (" +
               std::to_string(frontendID) + ", " + std::to_string(versionID) + ", NULL, 'Pushed', '" + folder +
               "', 'app.mdb', '1.0', 1, 1)";
    }

    bool Start() {
        if (m_machine.Run("QAVClient", {"-install"}, m_env).ExitCode != 0) return false;
        if (m_machine.Run("QAVClient", {"-start"}, m_env).ExitCode != 0) return false;
        m_started = true;
        return true;
    }
    bool Stop() {
        m_started = false;
        return m_machine.Run("QAVClient", {"-stop"}, m_env).ExitCode == 0;
    }
    // Ends the service at once, as a crash would.
    bool Kill() {
        const int pid = m_machine.ServicePid("QAVClient");
        if (pid <= 0 || ::kill(pid, SIGKILL) != 0) return false;
        m_started = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_machine.ServicePid("QAVClient") == pid) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    bool Execute(const std::vector<std::string>& statements) const {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(DatabaseFile().c_str(), &db) == SQLITE_OK;
        for (const std::string& sql : statements) {
            char* error = nullptr;
            if (ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
                ADD_FAILURE() << sql << ": " << (error ? error : "?");
                ok = false;
            }
            sqlite3_free(error);
        }
        sqlite3_close(db);
        return ok;
    }

    ProgramMachine m_machine;
    std::map<std::string, std::string> m_env;
    bool m_started = false;
};

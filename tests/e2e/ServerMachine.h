#pragma once
// A server service on a machine root of its own: installed and started
// through the service manager with the program's own switches, on the machine's ports,
// stopped (and waited for) when the object goes.

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "WorkstationPeer.h"
#include "MachineLogQueries.h"
#include "support/ProgramRun.h"
#include "support/TestProcess.h"

class ServerMachine : public MachineLogQueries<ServerMachine> {
public:
    explicit ServerMachine(std::map<std::string, std::string> env = {}) : m_env(std::move(env)) {}
    ~ServerMachine() {
        if (m_started) Stop();
    }

    int Port() const { return m_machine.ServerPort(); }
    const ProgramMachine& Machine() const { return m_machine; }
    std::string Log() const { return m_machine.Log("QAVServer"); }

    // Install, start, and wait until the workstation port answers.
    bool Start() {
        ProgramResult install = m_machine.Run("QAVServer", {"-install"}, m_env);
        if (install.ExitCode != 0) return false;
        ProgramResult start = m_machine.Run("QAVServer", {"-start"}, m_env);
        if (start.ExitCode != 0) return false;
        m_started = true;
        return WaitLog("Service started") && Probe::WorkstationPeer().Connect("127.0.0.1", Port(), 15000);
    }

    bool Stop() {
        m_started = false;
        m_machine.Run("QAVServer", {"-stop"}, m_env);
        return WaitLog("Service process terminating");
    }

    // The repository database, wherever the service keeps it under the root.
    std::string DatabaseFile() const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_machine.Root()))
            if (entry.path().filename() == "Frontends.mdb") return entry.path().string();
        return {};
    }

    // Rows of a query on the repository, each row's columns joined with "|".
    std::vector<std::string> Query(const std::string& sql) const {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return rows;
        }
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                    const unsigned char* text = sqlite3_column_text(stmt, i);
                    row += (i ? "|" : "") + (text ? std::string(reinterpret_cast<const char*>(text)) : "NULL");
                }
                rows.push_back(row);
            }
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return rows;
    }

private:
    ProgramMachine m_machine;
    std::map<std::string, std::string> m_env;
    bool m_started = false;
};

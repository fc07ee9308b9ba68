#pragma once
// A client service on a machine root of its own, started in its service role
// on that machine's ports, with its workstation database prepared from the
// template (so that a test can set the server address first) and a scripted
// server to talk to.

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Registry.h"
#include "platform/jet/Database.h"
#include "ServerPeer.h"
#include "MachineLogQueries.h"
#include "support/ProgramRun.h"
#include "support/TestProcess.h"
#include "support/MachineRootPlaces.h"

class ClientMachine : public MachineLogQueries<ClientMachine> {
public:
    explicit ClientMachine(std::map<std::string, std::string> env = {}) : m_env(std::move(env)) {
        if (!m_env.count("TESSALY_TIME_SCALE")) m_env["TESSALY_TIME_SCALE"] = "0.05";
    }
    ~ClientMachine() { Stop(); }

    ProgramMachine& Machine() { return m_machine; }
    std::map<std::string, std::string>& Env() { return m_env; }
    std::string Log() const { return m_machine.Log("QAVClient"); }
    int Count(const std::string& message) const {
        int count = 0;
        for (const auto& m : LogMessages())
            if (m == message) ++count;
        return count;
    }

    std::string DatabaseFile() const { return MachineRootPlaces::Workstation(m_machine.Root()) + "QAVClient.mdb"; }
    // The database made from the template, with the statements run on it.
    void PrepareDatabase(const std::vector<std::string>& statements) const {
        std::filesystem::create_directories(std::filesystem::path(DatabaseFile()).parent_path());
        std::filesystem::copy_file(m_machine.BinDir() + "/QAVClientTemplate.mdb", DatabaseFile(),
                                   std::filesystem::copy_options::overwrite_existing);
        for (const auto& sql : statements) Exec(sql);
    }
    // Through the database layer, which knows the tables' text collation.
    void Exec(const std::string& sql) const {
        auto db = Jet::Database::Open(DatabaseFile());
        db->Execute(sql);
        db->Close();
    }
    std::string Single(const std::string& sql) const {
        sqlite3* db = nullptr;
        std::string value = "<none>";
        sqlite3_open_v2(DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            value = text ? reinterpret_cast<const char*>(text) : "<null>";
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return value;
    }

    // A machine setting of this machine (the test process writes the hive).
    void SetMachineText(const std::string& key, const std::string& name, const std::string& value) const {
        ::setenv("TESSALY_ROOT", m_machine.Root().c_str(), 1);
        Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, key, name, Reg::RegValue::String(value));
        ::unsetenv("TESSALY_ROOT");
    }

    // Starts the service role (not installed: it runs until stopped).
    bool Start(const std::vector<std::string>& args = {"-service_mode"}) {
        m_process = m_machine.Start("QAVClient", args, m_env);
        return m_process->Started() && WaitLog("Service started");
    }
    TestProcess& Process() { return *m_process; }
    bool Stop() {
        if (!m_process || !m_process->Running()) return true;
        return m_machine.StopService("QAVClient");
    }

private:
    ProgramMachine m_machine;
    std::map<std::string, std::string> m_env;
    std::unique_ptr<TestProcess> m_process;
};

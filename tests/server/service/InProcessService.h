#pragma once
// The service form and its connection handlers in this process, on a machine
// root and repository of the test's own, with every interval at 1/20; the
// tests drive scripted workstations on other threads and pump the event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServerActivityLog.h"
#include "GlobalsServerRepository.h"
#include "GlobalsState.h"
#include "ProgramHooks.h"
#include "WorkstationPeer.h"
#include "frmServerService.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;


// Runs the event loop until the condition holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Objects released with deleteLater go only from the event loop proper.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class InProcessService : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        for (const char* sub : {"home/.config", "home/.local/state", "run", "repository"})
            fs::create_directories(m_root / sub);
        setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        setenv("HOME", (m_root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "home/.config").c_str(), 1);
        setenv("XDG_STATE_HOME", (m_root / "home/.local/state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        // Every interval at 1/20 unless the test asks otherwise: the debounce is 100 ms.
        setenv("TESSALY_TIME_SCALE", m_timeScale, 1);
        m_port = Probe::FreePort();
        setenv("TESSALY_SERVER_PORT", std::to_string(m_port).c_str(), 1);

        static int argc = 1;
        static char name[] = "test_server_service";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);

        Globals::SetLogFilePath(m_root / "service.log");
        ProgramHooks& hooks = Globals::Hooks();
        hooks.ProgramTag = "Server";
        hooks.ServiceName = "QAVServer";
        hooks.ServiceDisplayName = "Access Tessaly Server";
        hooks.UpdateDatabaseFormat = GlobalsServer::UpdateDatabaseFormat;
        hooks.AddLogEntry = [](const std::string& text, int type) { GlobalsServer::AddLogEntry(text, type, 0, 0, 0); };
        // The repository from the template, in this test's folder.
        const std::string database = m_root / "repository/Frontends.mdb";
        fs::copy_file(std::string(TESSALY_BUILD_BIN_DIR) + "/QAVServerTemplate.mdb", database);
        Globals::Hooks().DatabasePath = [database] { return database; };
        GlobalsServer::SetRepositoryPath(m_root / "repository/");
        Globals::Role() = "Service";
        Globals::ServiceMode() = true;
        m_form = frmServerService::Load();
        ASSERT_TRUE(m_form);
        ASSERT_TRUE(PumpUntil([&] { return m_form->ListeningPort() == m_port; }));
    }

    void TearDown() override {
        if (frmServerService::Instance()) frmServerService::Instance()->Unload();
        PumpUntil([] { return frmServerService::Instance() == nullptr; }, 5s);
        Globals::SetLogFilePath("");
    }

    const char* m_timeScale = "0.05";
    TempDir m_root;
    int m_port = 0;
    frmServerService* m_form = nullptr;
};

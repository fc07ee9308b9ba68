#pragma once
// The main window in process, offscreen, with its service link: a machine
// root of the test's own (settings, repository made from the template, the
// server service's pid file, the text log), and a scripted service end on a
// free loopback port, or none when a test brings the real service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "CommandBar.h"
#include "ApplicationLoopReset.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServer.h"
#include "GlobalsServerRepository.h"
#include "ProgramHooks.h"
#include "ServiceLink.h"
#include "ServiceLinkFixture.h"
#include "frmServerMain.h"
#include "support/FileText.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

class WindowLinkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.Set("TESSALY_ROOT", m_root.Path());
        m_env.Set("XDG_CONFIG_HOME", m_root / "config");
        std::filesystem::create_directories(m_root / "config");
        Globals::SetLogFilePath(m_root / "server.log");
        Globals::Hooks().NameProgram("Server");
        Globals::Hooks().DatabasePath = GlobalsServer::DatabasePath;
        Globals::Hooks().UpdateDatabaseFormat = GlobalsServer::UpdateDatabaseFormat;
    }
    void TearDown() override {
        CloseWindow();
        m_service.reset();
        GlobalsServer::CloseRecordsets();
        Globals::CloseDatabase();
        Globals::Hooks().DatabasePath = nullptr;
        Globals::Hooks().UpdateDatabaseFormat = nullptr;
        ServiceLink::SetLoginExecutableForTests("");
        Globals::SetLogFilePath(std::string());
    }

    // A repository of the test's own, from the template, and a scripted
    // service end that stands for the server service.
    void PrepareMachine() {
        const std::string repository = m_root / "repository/";
        std::filesystem::create_directories(repository);
        GlobalsServer::SetRepositoryPath(repository);
        const char* bin = std::getenv("TESSALY_BIN_DIR");
        std::filesystem::copy_file(std::string(bin ? bin : ".") + "/QAVServerTemplate.mdb", repository + "Frontends.mdb",
                                   std::filesystem::copy_options::overwrite_existing);
        Globals::InitializeDatabase();
        m_service = std::make_unique<ScriptedServiceEnd>();
        m_env.Set("TESSALY_SERVER_PORT", std::to_string(m_service->Port()));
        std::filesystem::create_directories(Svc::RunFolder());
        std::ofstream(Svc::PidFilePath("QAVServer")) << ::getpid() << "\n";
    }

    frmServerMain* OpenWindow() {
        m_window = new frmServerMain;
        m_window->Load();
        return m_window;
    }
    void CloseWindow() {
        if (m_window) {
            m_window->close();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
        // Also after a window that a test closed itself.
        ResetApplicationLoop();
    }
    // The window logs in to the scripted service end.
    void LogIn() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_service->Count("LOGIN") == 1; }, 10000)) << LogText();
        m_service->Send("LOGIN_OK", {GlobalsServer::DatabasePath()});
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->ServerConnected(); }, 10000)) << LogText();
    }

    CommandBarItem& StatusPanel(const char* key) const { return m_window->lxpStatus->Item(key); }
    std::string LogText() const { return ReadFileText(m_root / "server.log"); }
    bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }

    ScopedEnvironment m_env;
    TempDir m_root;
    std::unique_ptr<ScriptedServiceEnd> m_service;
    QPointer<frmServerMain> m_window;
};

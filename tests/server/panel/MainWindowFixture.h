#pragma once
// The control panel's main window in process, offscreen, over a repository of
// the test's own: a machine root and a per-user settings folder in a temporary
// folder (so stored placements are the test's), the repository made from the
// template, the text log in a file of the test, and help pages asked through
// the GUI provider's hook, which records page and anchor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ApplicationLoopReset.h"
#include "GlobalsDatabase.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsServer.h"
#include "GlobalsServerRepository.h"
#include "ProgramHooks.h"
#include "ServerPanelRoles.h"
#include "frmServerMain.h"
#include "support/FileText.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

class MainWindowFixture : public ::testing::Test {
protected:
    struct HelpRequest {
        std::string page;  // the file name without its folder
        std::string anchor;
    };

    void SetUp() override {
        m_formerConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        ::setenv("TESSALY_ROOT", root.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        std::filesystem::create_directories(root / "config");
        repository = root / "repository/";
        std::filesystem::create_directories(repository);
        GlobalsServer::SetRepositoryPath(repository);
        Globals::SetLogFilePath(root / "server.log");
        Globals::Hooks().DatabasePath = GlobalsServer::DatabasePath;
        Globals::Hooks().UpdateDatabaseFormat = GlobalsServer::UpdateDatabaseFormat;
        Globals::Gui().ShowHelpPage = [this](const std::string& page, const std::string& anchor) {
            help.push_back({std::filesystem::path(page).filename().string(), anchor});
            return true;
        };
        ServerPanelRoles::Install();
    }

    void TearDown() override {
        CloseWindow();
        GlobalsServer::CloseRecordsets();
        Globals::CloseDatabase();
        GlobalsServer::Roles() = {};
        Globals::Gui().ShowHelpPage = nullptr;
        Globals::Hooks().DatabasePath = nullptr;
        Globals::Hooks().UpdateDatabaseFormat = nullptr;
        Globals::SetLogFilePath(std::string());
        ::setenv("XDG_CONFIG_HOME", m_formerConfig.c_str(), 1);
        ::unsetenv("TESSALY_ROOT");
    }

    static std::string BinFile(const std::string& name) {
        const char* bin = std::getenv("TESSALY_BIN_DIR");
        return std::string(bin ? bin : ".") + "/" + name;
    }

    // A new repository: the template in place and opened (so upgraded) once,
    // ready for rows of the test's own.
    void PrepareRepository() {
        std::filesystem::copy_file(BinFile("QAVServerTemplate.mdb"), repository + "Frontends.mdb",
                                   std::filesystem::copy_options::overwrite_existing);
        Globals::InitializeDatabase();
    }

    // The role's start as the program makes it: the administrator check,
    // then the window. Answers the loaded window.
    frmServerMain* OpenWindow() {
        std::string commandLine;
        GlobalsServer::Main_Normal(commandLine);
        window = frmServerMain::Instance();
        if (window) {
            window->activateWindow();
            QApplication::setActiveWindow(window);
        }
        return window;
    }

    // Closes the window as the close box does and lets it go.
    void CloseWindow() {
        if (window) {
            window->close();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
        // Also after a window that a test closed itself.
        ResetApplicationLoop();
    }

    std::vector<std::string> LogMessages() const { return ::LogMessages(ReadFileText(root / "server.log")); }
    bool Logged(const std::string& message) const {
        for (const auto& m : LogMessages())
            if (m == message) return true;
        return false;
    }

    TempDir root;
    std::string repository;
    QPointer<frmServerMain> window;
    std::vector<HelpRequest> help;

private:
    std::string m_formerConfig;
};

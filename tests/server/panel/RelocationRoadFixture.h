#pragma once
// The options dialog on the real road: the real QAVServer service on a
// machine root of its own (ServerMachine), the main window in process on the
// same root, logged in through the link's test hook, message boxes answered
// and recorded, and a repository with a published frontend whose source
// folder and icon lie inside it.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BrowseForFolder.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"
#include "GlobalsServerRepository.h"
#include "ServerMachine.h"
#include "ServiceControl.h"
#include "UtilDigest.h"
#include "WindowLinkFixture.h"
#include "RepositoryRelocation.h"
#include "frmServerOptions.h"

class RelocationRoadFixture : public WindowLinkFixture {
protected:
    void SetUp() override {
        WindowLinkFixture::SetUp();
        ASSERT_TRUE(m_server.Start()) << m_server.Log();
        // The panel runs in the machine's environment (its root, home and
        // ports), with message boxes of its own (recorded here).
        for (const auto& [name, value] : m_server.Machine().Environment())
            if (name != "TESSALY_AUTO_ANSWER" && name != "QT_QPA_PLATFORM") m_env.Set(name, value);
        ::unsetenv("TESSALY_AUTO_ANSWER");
        ServiceLink::SetLoginExecutableForTests(m_server.Machine().BinDir() + "/QAVServer");
        m_savedBox = Globals::Gui().ShowMessageBox;
        Globals::Gui().ShowMessageBox = [this](const std::string& prompt, int32_t, const std::string&, bool) {
            Prompts.push_back(prompt);
            return BoxAnswer;
        };
        m_old = GlobalsServer::RepositoryPath();
    }
    void TearDown() override {
        Globals::Gui().ShowMessageBox = m_savedBox;
        WindowLinkFixture::TearDown();
        for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }

    // A published frontend: its version's files, its source folder and icon
    // inside the repository, and one stored path outside it.
    void Publish() {
        Globals::InitializeDatabase();
        std::filesystem::create_directories(m_old + "1/1");
        std::filesystem::create_directories(m_old + "1/source");
        std::ofstream(m_old + "1/1/Sales.mdb") << std::string(300000, 's');
        std::ofstream(m_old + "1/1/Extra.dat") << "extra bytes";
        std::ofstream(m_old + "1/source/Sales.mdb") << "source";
        std::ofstream(m_old + "1/Sales.ico") << "icon";
        Globals::ExecuteSQL(
            "INSERT INTO Frontends (FrontendID, FrontendName, SourcePath, SourceFilename, IconFile) VALUES (1, 'Sales', "
            "?, 'Sales.mdb', ?)",
            {m_old + "1/source/", m_old + "1/Sales.ico"});
        Globals::ExecuteSQL(
            "INSERT INTO Frontends (FrontendID, FrontendName, SourcePath, SourceFilename) VALUES (2, 'Outside', "
            "'/elsewhere/src/', 'O.mdb')");
        for (const char* file : {"1/1/Sales.mdb", "1/1/Extra.dat"})
            Globals::ExecuteSQL("INSERT INTO FrontendFiles (FrontendID, Filename) VALUES (1, ?)", {m_old + file});
        GlobalsServer::CloseRecordsets();
        Globals::CloseDatabase();
        m_digests = Digests(m_old);
    }

    // Every regular file under folder by its relative path, with its MD5.
    static std::map<std::string, std::string> Digests(const std::string& folder) {
        std::map<std::string, std::string> digests;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            const std::string name = std::filesystem::relative(entry.path(), folder).string();
            if (entry.is_regular_file() && name.rfind(".Trash", 0) != 0 && name.find("Frontends.mdb") == std::string::npos)
                digests[name] = Util::MD5SumOfFile(entry.path().string());
        }
        return digests;
    }

    // A tmpfs of size bytes mounted at a folder of the test's own, root's
    // own (0755) unless the options given say otherwise ("mode=1777"); skips
    // without root.
    std::string MountTmpfs(const std::string& name, const std::string& size, const std::string& options = "mode=0755") {
        const std::string folder = m_root / name;
        std::filesystem::create_directories(folder);
        const std::string all = "size=" + size + "," + options;
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, all.c_str()) != 0) return {};
        m_mounts.push_back(folder);
        return folder + "/";
    }
    static bool IsRoot() { return ::geteuid() == 0; }

    // The options dialog over the window, as the Options command opens it.
    std::unique_ptr<frmServerOptions> OptionsFor(const std::string& folder, int32_t choice) {
        auto dialog = std::make_unique<frmServerOptions>(m_window.data());
        dialog->ReleaseWindowDatabase = [this] { m_window->CloseDB(); };
        dialog->ReopenWindowDatabase = [this] { m_window->OpenDB(); };
        dialog->AskRepositoryChoice = [this, choice](const std::string& oldPath, const std::string& newPath) {
            Asked.emplace_back(oldPath, newPath);
            return choice;
        };
        dialog->txtRepositoryPath->SetPath(folder);
        dialog->Relocation().SetTemplateDatabase(TemplateDatabase());
        return dialog;
    }
    void OpenLoggedInWindow() {
        OpenWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->ServerConnected(); }, 15000)) << LogText();
    }
    std::vector<std::string> QueryAt(const std::string& repository, const std::string& sql) const {
        std::vector<std::string> rows;
        auto db = Jet::Database::Open(repository + "Frontends.mdb");
        db->ForEachRow(sql, {}, [&](const std::vector<Jet::Value>& row) {
            std::string text;
            for (size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + Jet::ToText(row[i]);
            rows.push_back(text);
            return true;
        });
        db->Close();
        return rows;
    }
    static std::string TemplateDatabase() { return std::string(std::getenv("TESSALY_BIN_DIR")) + "/QAVServerTemplate.mdb"; }
    bool ServiceLogged(const std::string& text) const { return m_server.Log().find(text) != std::string::npos; }
    // The last database the service opened.
    std::string ServiceDatabase() const {
        const std::string log = m_server.Log();
        const size_t at = log.rfind("Database path: ");
        if (at == std::string::npos) return {};
        const size_t end = log.find('\n', at);
        std::string path = log.substr(at + 15, end - at - 15);
        while (!path.empty() && (path.back() == '\r' || path.back() == ' ')) path.pop_back();
        return path;
    }
    bool WorkstationLogsIn() {
        Probe::WorkstationPeer ws;
        if (!ws.Connect("127.0.0.1", m_server.Port(), 15000)) return false;
        Probe::WorkstationInfo info;
        info.computer = "WS-AFTER";
        return ws.Login(info);
    }
    std::string Prompted() const {
        std::string all;
        for (const auto& p : Prompts) all += p + "\n---\n";
        return all;
    }

    ServerMachine m_server;
    std::string m_old;
    std::map<std::string, std::string> m_digests;
    std::vector<std::string> Prompts;
    int32_t BoxAnswer = Globals::MsgBoxAnswer::OK;
    std::vector<std::pair<std::string, std::string>> Asked;
    std::vector<std::string> m_mounts;
    decltype(GuiProvider::ShowMessageBox) m_savedBox;
};

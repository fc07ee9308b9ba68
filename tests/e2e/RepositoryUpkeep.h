#pragma once
// A server site for the upkeep switches' tests: the real service on a
// machine root of its own, its repository filled by the control panel's own
// steps (tessaly-repository-step: two frontends of three files each, granted
// to everyone), and what a test asks of it afterwards: the repository's
// files with their digests, the rows, the switches' runs.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Md5Digest.h"
#include "ServerMachine.h"
#include "SiteKeys.h"
#include "platform/jet/Database.h"
#include "support/FileText.h"
#include "support/SeededBytes.h"
#include "support/TempDir.h"

class UpkeepSite {
public:
    explicit UpkeepSite(std::map<std::string, std::string> env = {}) : m_server(std::move(env)) {}

    ServerMachine& Server() { return m_server; }
    const std::string& Root() const { return m_server.Machine().Root(); }

    // Installs and starts the service (which makes the repository); with
    // keys, the site's own are set first.
    bool Start(const Globals::CheckKeys* keys = nullptr) {
        std::filesystem::copy_file(REPOSITORY_STEP_PROGRAM, m_server.Machine().BinDir() + "/tessaly-repository-step");
        if (keys && !SetSiteKeys(Root(), *keys)) return false;
        return m_server.Start();
    }

    // Two frontends ("Orders" 1, "Invoices" 2), each with one version of
    // App.mdb (mainBytes of them), Reports/Header.bmp and icon.png, granted
    // to everyone. "" or what failed.
    std::string Fill(size_t mainBytes) {
        m_source = Root() + "/dev/App/";
        std::filesystem::create_directories(m_source + "Reports");
        WriteFileText(m_source + "App.mdb", SeededBytes(mainBytes, 1));
        WriteFileText(m_source + "Reports/Header.bmp", SeededBytes(70000, 2));
        WriteFileText(m_source + "icon.png", "icon");
        const ProgramResult setup = Step({"setup", m_source});
        if (setup.ExitCode != 0) return "setup: " + setup.Stderr;
        auto db = Jet::Database::Open(m_server.DatabaseFile());
        db->Execute("INSERT INTO FrontendGroups (FrontendID, GroupID) SELECT FrontendID, GroupID FROM Frontends, Groups "
                    "WHERE GroupName = 'Everyone'");
        db->Close();
        return {};
    }
    // The source's main file, changed (so that the next publish differs).
    void ChangeSource(int seed) { WriteFileText(m_source + "App.mdb", SeededBytes(std::filesystem::file_size(m_source + "App.mdb"), seed)); }

    ProgramResult Step(const std::vector<std::string>& args) const {
        return m_server.Machine().Run("tessaly-repository-step", args);
    }
    ProgramResult Run(const std::vector<std::string>& args) const { return m_server.Machine().Run("QAVServer", args); }

    // A folder for backups, root's own, outside the machine root (whose
    // repository database the tests find by its name).
    const std::string& Backups() const { return m_backups.Path(); }

    // The folder the settings name (a restore's hidden copy beside it holds a database too).
    std::string Repository() const {
        const std::string line = Run({"-setting", "Repository Path"}).Stdout;
        const std::string prefix = "Repository Path: ";
        return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size(), line.find('\n') - prefix.size()) : std::string();
    }

    // Every file of the repository but its database, by relative path, with its MD5.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        const std::string repository = Repository();
        for (const auto& entry : std::filesystem::recursive_directory_iterator(repository)) {
            if (!entry.is_regular_file()) continue;
            const std::string relative = entry.path().string().substr(repository.size());
            if (relative.rfind("Frontends.mdb", 0) == 0) continue;
            files[relative] = Md5Digest::HexOf(ReadFileText(entry.path().string()));
        }
        return files;
    }

private:
    ServerMachine m_server;
    TempDir m_backups;
    std::string m_source;
};

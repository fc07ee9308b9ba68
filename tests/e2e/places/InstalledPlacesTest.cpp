// The programs run from an installed program folder (<root>/usr/lib/access-tessaly,
// a machine of the test's own): they keep their logs and state in the root's
// /var/log and /var/lib and write nothing beside themselves; and their
// installing switch, which the packages' upgrade runs, takes over what an
// installation of the earlier layout kept in /opt/access-tessaly and the
// workstation's "Access Tessaly" folders. The earlier installation is made by
// running the build's programs from /opt/access-tessaly, where they kept
// everything beside themselves as the earlier layout did.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Registry.h"
#include "platform/jet/Database.h"
#include "support/FileText.h"
#include "support/MachineRootPlaces.h"
#include "support/ProgramRun.h"
#include "support/TestProcess.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
constexpr const char* SettingsKey = "SOFTWARE\\Access Tessaly";
constexpr const char* HelperRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.insert(entry.path().string());
    return names;
}

// A file of the site's, with the folders above it.
void PutFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    WriteFileText(path, text);
}

bool LogHas(const ProgramMachine& machine, const std::string& program, const std::string& text) {
    return machine.Log(program).find(text) != std::string::npos;
}

// A machine with an installed program folder, and the earlier layout's
// program folder beside it in the same root.
class Site {
public:
    Site() : m_machine(ProgramMachine::ProgramFolder::Installed) {}

    const ProgramMachine& Machine() const { return m_machine; }
    std::string Root() const { return m_machine.Root(); }
    std::string Earlier() const { return MachineRootPlaces::EarlierPrograms(Root()); }
    std::string Installed(const std::string& program) const { return m_machine.BinDir() + "/" + program; }

    // The build's programs in the earlier program folder, as its package put them.
    void PlaceEarlierPrograms() const {
        fs::create_directories(Earlier());
        for (const auto& entry : fs::directory_iterator(m_machine.BinDir()))
            if (entry.is_regular_file()) fs::copy_file(entry.path(), Earlier() + entry.path().filename().string());
    }
    // The earlier programs removed as the upgrade's dpkg removes them: what
    // they wrote there (logs, the repository) stays.
    void RemoveEarlierPrograms() const {
        for (const auto& entry : fs::directory_iterator(m_machine.BinDir()))
            fs::remove(Earlier() + entry.path().filename().string());
    }
    int RunEarlier(const std::string& program, const std::vector<std::string>& args) const {
        std::vector<std::string> argv{Earlier() + program};
        argv.insert(argv.end(), args.begin(), args.end());
        auto process = m_machine.StartCommand(argv);
        return process->Started() ? process->WaitExit(60s).value_or(-1) : -1;
    }
    // The earlier service run until its start-up is done, then stopped.
    void RunEarlierService(const std::string& program) const {
        auto service = m_machine.StartCommand({Earlier() + program, "-service_mode"});
        ASSERT_TRUE(WaitUntil([&] {
            return ReadFileText(Earlier() + program + ".log").find("Service started") != std::string::npos;
        }, 60s)) << ReadFileText(Earlier() + program + ".log");
        ASSERT_TRUE(m_machine.StopService(program));
    }
    // The installed service run until its start-up is done, then stopped.
    void RunService(const std::string& program) const {
        auto service = m_machine.Start(program, {"-service_mode"});
        EXPECT_TRUE(WaitUntil([&] { return LogHas(m_machine, program, "Service started"); }, 60s))
            << m_machine.Log(program);
        EXPECT_TRUE(m_machine.StopService(program));
    }

    std::string Setting(const std::string& key, const std::string& name) const {
        ::setenv("TESSALY_ROOT", Root().c_str(), 1);
        const std::string value = Reg::MachineRegistry().GetString(Reg::HKEY_LOCAL_MACHINE, key, name);
        ::unsetenv("TESSALY_ROOT");
        return value;
    }
    void SetSetting(const std::string& key, const std::string& name, const std::string& value) const {
        ::setenv("TESSALY_ROOT", Root().c_str(), 1);
        Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, key, name, Reg::RegValue::String(value));
        ::unsetenv("TESSALY_ROOT");
    }

private:
    ProgramMachine m_machine;
};

TEST(InstalledPlaces, AnInstalledServerLogsAndKeepsItsRepositoryUnderVarAndWritesNothingBesideItself) {
    const Site site;
    const std::set<std::string> programs = Names(site.Machine().BinDir());
    site.RunService("QAVServer");
    EXPECT_TRUE(fs::exists(MachineRootPlaces::State(site.Root()) + "Frontends/Frontends.mdb"));
    EXPECT_TRUE(fs::exists(MachineRootPlaces::Logs(site.Root()) + "QAVServer.log"));
    EXPECT_EQ(Names(site.Machine().BinDir()), programs);
}

TEST(InstalledPlaces, TheInstallingSwitchMovesTheEarlierDefaultRepositoryAndLeavesOneMovedElsewhere) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root's installing switch takes an installation over";
    struct Case {
        const char* what;
        bool settingElsewhere;
        bool repositoryInTheNewPlace;
        bool moved;
    };
    for (const Case& c : {Case{"the earlier default place", false, false, true},
                          Case{"a repository the administrator moved elsewhere", true, false, false},
                          Case{"a repository in the new place already", false, true, false}}) {
        SCOPED_TRACE(c.what);
        const Site site;
        // The earlier installation: registered and run once, its repository
        // made in its default place beside it.
        site.PlaceEarlierPrograms();
        ASSERT_EQ(site.RunEarlier("QAVServer", {"-install"}), 0) << ReadFileText(site.Earlier() + "QAVServer.log");
        ASSERT_NO_FATAL_FAILURE(site.RunEarlierService("QAVServer"));
        const std::string earlier = site.Earlier() + "Frontends/";
        ASSERT_TRUE(fs::exists(earlier + "Frontends.mdb"));
        PutFile(earlier + "12/57/app.mdb", "version 57");
        ASSERT_EQ(site.Setting(SettingsKey, "Repository Path"), earlier);
        const std::string elsewhere = site.Root() + "/srv/repository/";
        if (c.settingElsewhere) {
            fs::create_directories(elsewhere);
            fs::copy_file(earlier + "Frontends.mdb", elsewhere + "Frontends.mdb");
            site.SetSetting(SettingsKey, "Repository Path", elsewhere);
        }
        const std::string target = MachineRootPlaces::State(site.Root()) + "Frontends/";
        if (c.repositoryInTheNewPlace) {
            fs::create_directories(target);
            fs::copy_file(earlier + "Frontends.mdb", target + "Frontends.mdb");
        }
        site.RemoveEarlierPrograms();

        const ProgramResult installed = site.Machine().Run("QAVServer", {"-install"});
        EXPECT_EQ(installed.ExitCode, 1) << "installed already: " << installed.Stderr;
        EXPECT_EQ(fs::exists(target + "12/57/app.mdb"), c.moved) << site.Machine().Log("QAVServer");
        EXPECT_EQ(fs::exists(earlier + "12/57/app.mdb"), !c.moved);
        EXPECT_EQ(site.Setting(SettingsKey, "Repository Path"),
                  c.moved ? target : c.settingElsewhere ? elsewhere : earlier);
        // The record names the program that is there.
        EXPECT_EQ(site.Setting("SYSTEM\\CurrentControlSet\\Services\\QAVServer", "ImagePath"),
                  "\"" + site.Installed("QAVServer") + "\" -service_mode");
        if (!c.moved) continue;
        EXPECT_EQ(site.Setting(SettingsKey, "Repository Last Seen"), target);
        EXPECT_FALSE(fs::exists(site.Earlier())) << "the emptied earlier folder stays";
        // The earlier log's lines come first in the log, this run's after them.
        const std::string log = site.Machine().Log("QAVServer");
        EXPECT_LT(log.find("starting (" + site.Earlier() + "QAVServer)"),
                  log.find("starting (" + site.Installed("QAVServer") + ")"))
            << log;
        EXPECT_TRUE(fs::exists(site.Root() + "/opt"));
        // The service the package starts next opens it there.
        site.RunService("QAVServer");
    }
}

TEST(InstalledPlaces, TheInstallingSwitchMovesTheEarlierWorkstationsDataAndItsRecordsFollow) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root's installing switch takes an installation over";
    const Site site;
    // The earlier workstation: registered from its folder, its database and
    // the versions it kept in the earlier places, with rows naming them.
    site.PlaceEarlierPrograms();
    ASSERT_EQ(site.RunEarlier("QAVClient", {"-install"}), 0) << ReadFileText(site.Earlier() + "QAVClient.log");
    const std::string earlierData = site.Root() + "/var/lib/Access Tessaly/Client/";
    const std::string earlierProgramFiles = site.Root() + "/opt/Access Tessaly/Client/Frontends/";
    fs::create_directories(earlierData);
    fs::copy_file(site.Machine().BinDir() + "/QAVClientTemplate.mdb", earlierData + "QAVClient.mdb");
    PutFile(earlierData + "Frontends/12/_template/57/app.mdb", "template");
    PutFile(earlierProgramFiles + "12/_template/58/app.mdb", "shared template");
    PutFile(earlierProgramFiles + "12/58/_1/app.mdb", "a user's shared copy");
    const std::string custom = site.Root() + "/srv/frontends/12/59/";
    {
        auto database = Jet::Database::Open(earlierData + "QAVClient.mdb");
        for (const std::string& folder : {earlierData + "Frontends/12/_template/57/",
                                          earlierProgramFiles + "12/_template/58/", earlierProgramFiles + "12/58/_1/",
                                          custom})
            database->Execute("INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, FrontendLocation) "
                              "VALUES (12, 57, ?)",
                              {folder});
        database->Close();
    }
    site.RemoveEarlierPrograms();

    EXPECT_EQ(site.Machine().Run("QAVClient", {"-install"}).ExitCode, 1) << "installed already";
    const std::string client = MachineRootPlaces::Workstation(site.Root());
    for (const char* file : {"QAVClient.mdb", "Frontends/12/_template/57/app.mdb", "Frontends/12/_template/58/app.mdb",
                             "Frontends/12/58/_1/app.mdb"})
        EXPECT_TRUE(fs::exists(client + file)) << file << "\n" << site.Machine().Log("QAVClient");
    for (const std::string& folder :
         {site.Root() + "/var/lib/Access Tessaly", site.Root() + "/opt/Access Tessaly", site.Earlier()})
        EXPECT_FALSE(fs::exists(folder)) << folder;
    std::vector<std::string> folders;
    auto database = Jet::Database::Open(client + "QAVClient.mdb");
    database->ForEachRow("SELECT FrontendLocation FROM DeployedFrontends ORDER BY rowid", {},
                         [&](const std::vector<Jet::Value>& row) {
                             folders.push_back(Jet::ToText(row[0]));
                             return true;
                         });
    database->Close();
    EXPECT_EQ(folders, (std::vector<std::string>{client + "Frontends/12/_template/57/",
                                                 client + "Frontends/12/_template/58/", client + "Frontends/12/58/_1/",
                                                 custom}));
    // The record and the helper's logon entry name the program that is there.
    EXPECT_EQ(site.Setting("SYSTEM\\CurrentControlSet\\Services\\QAVClient", "ImagePath"),
              "\"" + site.Installed("QAVClient") + "\" -service_mode");
    EXPECT_EQ(site.Setting(HelperRun, "QAVClientHelper"),
              "\"" + site.Installed("QAVClient") + "\" -service_helper");
}
}  // namespace

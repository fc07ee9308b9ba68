/*
 * Sets up a workstation with its accounts, homes, display and database, runs its service, and
 * starts helpers and launchers as its users. Start must come first: it builds m_env, which the
 * service's commands use and each user's session copies and adapts, and it keeps the server's
 * address for later databases. Programs of a user go through AsUser, which drops to the user's id
 * inside the workstation's host. The database file links the two sides: the code here creates it,
 * and later reads from it which frontends a user holds and which shortcut to launch.
 */
#include "SoakWorkstation.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Database.h"
#include "MachineRootScope.h"
#include "Registry.h"
#include "RegistryKeys.h"
#include "RoadSetup.h"
#include "SiteNetwork.h"
#include "e2e/SiteKeys.h"
#include "support/FileText.h"
#include "support/NssWrapper.h"
#include "support/TestProcess.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kDomain = "SOAK";
constexpr uid_t kFirstUid = 61000;

// Owned by the uid, closed to others (homes, runtime folders).
void MakeOwnFolder(const std::string& path, uid_t uid) {
    // Missing parents are created too, but only the last folder gets the owner and mode below, so
    // each level that a user must own needs a call of its own.
    fs::create_directories(path);
    ::chown(path.c_str(), uid, uid);
    ::chmod(path.c_str(), 0700);
}
}  // namespace

SoakWorkstation::SoakWorkstation(SiteNetwork& network, int host, const Paths& paths)
    : m_network(network), m_host(host), m_paths(paths), m_display(network.Inside(host, {})) {
    for (int k = 0; k < UsersPerWorkstation; ++k) {
        User user;
        // Host 3 gets the logins "w3a" and "w3b" with the uids 61030 and 61031. Ten uids are set
        // apart for each host, so more than ten users on one would run into the next host's.
        user.login = "w" + std::to_string(host) + static_cast<char>('a' + k);
        user.uid = kFirstUid + static_cast<uid_t>(host * 10 + k);
        user.home = Root() + "/home/" + user.login;
        m_users.push_back(std::move(user));
    }
    m_clockFile = Root() + "/clock-step";
}

SoakWorkstation::~SoakWorkstation() {
    // The helpers go before the service they run beside. Launchers not yet reaped end with
    // m_launchers, which is declared after m_machine and so destroyed before it.
    for (User& user : m_users) user.helper.reset();
    m_machine.StopService("QAVClient");
}

const std::string& SoakWorkstation::Name() const { return m_network.NameOf(m_host); }

std::string SoakWorkstation::FullName(const User& user) const { return std::string(kDomain) + "\\" + user.login; }

std::string SoakWorkstation::Output(const std::string& program) const {
    return m_paths.output + "/" + Name() + "-" + program + ".out";
}

void SoakWorkstation::WriteAccounts() {
    // The real system's accounts come first, so root and the system users still resolve under the
    // wrapper. Both files are built anew on each call, which is how a deleted user drops out of
    // them.
    std::string passwd = ReadFileText("/etc/passwd"), group = ReadFileText("/etc/group");
    for (const User& user : m_users) {
        if (user.deleted) continue;
        const std::string id = std::to_string(user.uid);
        passwd += user.login + ":x:" + id + ":" + id + ":" + user.login + ":" + user.home + ":/bin/sh\n";
        group += user.login + ":x:" + id + ":\n";
    }
    fs::create_directories(Root() + "/nss");
    WriteFileText(Root() + "/nss/passwd", passwd);
    WriteFileText(Root() + "/nss/group", group);
}

void SoakWorkstation::MakeHome(const User& user) {
    MakeOwnFolder(user.home, user.uid);
    // ".local" is listed before the folders in it, so that it is handed to the user itself and not
    // just created as a parent.
    for (const char* sub : {".config", ".local", ".local/share", ".local/state", ".cache", "Desktop", ".run"})
        MakeOwnFolder(user.home + "/" + sub, user.uid);
}

bool SoakWorkstation::Start(const std::string& serverAddress, int serverPort, double timeScale,
                            const Globals::CheckKeys& keys) {
    if (!m_display.Ok()) {
        m_why = "no display: " + m_display.Error();
        return false;
    }
    // The users reach their programs and homes through the root.
    ::chmod(Root().c_str(), 0755);
    ::chmod(m_machine.BinDir().c_str(), 0755);
    ::chmod((Root() + "/home").c_str(), 0755);
    // As the machine's /run: the users read the service's pid file in it.
    ::chmod((Root() + "/run").c_str(), 0755);
    MakeOwnFolder(Root() + "/run/root", 0);
    WriteAccounts();
    for (const User& user : m_users) MakeHome(user);
    StepClock(0);
    // The failed keys are thrown as well, so that every failure in this block reaches m_why
    // through the one handler.
    try {
        MachineRootScope scope(Root());
        if (!SetSiteKeys(Root(), keys)) throw std::runtime_error("the site's keys could not be set");
        ::setenv("TESSALY_ROOT", Root().c_str(), 1);
        RoadSetup::RegisterAccess(11, m_paths.standInAccess);
        Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, RegistryKeys::AccessTessaly, RegistryKeys::Domain,
                                        Reg::RegValue::String(kDomain));
    } catch (const std::exception& error) {
        m_why = error.what();
        return false;
    }
    // Kept before MakeDatabase, which writes it into the settings, and needed again when Reinstall
    // makes a new database.
    m_serverAddress = serverAddress;
    if (!MakeDatabase()) return false;
    std::map<std::string, std::string> env = {{"TESSALY_TIME_SCALE", std::to_string(timeScale)},
                                              {"TESSALY_SERVER_PORT", std::to_string(serverPort)},
                                              {"DISPLAY", Display()},
                                              {"TESSALY_CLOCK_STEP_FILE", m_clockFile},
                                              {"XDG_RUNTIME_DIR", Root() + "/run/root"}};
    for (const auto& [name, value] : NssWrapperEnv(Root() + "/nss/passwd", Root() + "/nss/group")) env[name] = value;
    // Appended after the loop, since the loop assigns whole values: set earlier, the clock-step
    // library would be lost to the wrapper's own LD_PRELOAD.
    env["LD_PRELOAD"] += ":" + m_paths.clockStep;
    m_env = m_machine.Environment(env);
    if (RunToEnd(m_network.Inside(m_host, {m_machine.BinDir() + "/QAVClient", "-install"}), m_env, Output("service")) != 0) {
        m_why = "QAVClient -install failed";
        return false;
    }
    if (!StartService()) {
        m_why = "the workstation service did not start";
        return false;
    }
    return true;
}

bool SoakWorkstation::MakeDatabase() {
    try {
        fs::create_directories(fs::path(DatabaseFile()).parent_path());
        // An existing database is overwritten by the template, so what it recorded about deployed
        // frontends is gone after this call.
        fs::copy_file(m_machine.BinDir() + "/QAVClientTemplate.mdb", DatabaseFile(), fs::copy_options::overwrite_existing);
        auto db = Jet::Database::Open(DatabaseFile());
        db->Execute("UPDATE Settings SET ServerAddress = ?", {m_serverAddress});
        db->Close();
        return true;
    } catch (const std::exception& error) {
        m_why = std::string("the workstation's database could not be made: ") + error.what();
        return false;
    }
}

bool SoakWorkstation::Reinstall() {
    // Helpers and service end before anything is removed, so that neither writes into the folders
    // being cleared. The helpers are not started again here; the caller does that with
    // StartHelper.
    for (User& user : m_users) KillHelper(user);
    StopService();
    std::error_code ignored;
    fs::remove_all(MachineRootPlaces::State(Root()), ignored);
    for (const User& user : m_users) {
        fs::remove_all(user.home, ignored);
        // A deleted user's home is cleared like the others but not made again.
        if (!user.deleted) MakeHome(user);
    }
    return MakeDatabase() && StartService();
}

void SoakWorkstation::DeleteUser(User& user) {
    KillHelper(user);
    // The entry stays in m_users with its flag set, so references to the other users hold;
    // StartHelper refuses it from now on.
    user.deleted = true;
    WriteAccounts();
    std::error_code ignored;
    fs::remove_all(user.home, ignored);
}

bool SoakWorkstation::Upgrade() {
    std::error_code error;
    for (const char* program : {"QAVClient", "libTessalyTools.so"}) {
        const std::string from = std::string(std::getenv("TESSALY_BIN_DIR") ? std::getenv("TESSALY_BIN_DIR") : "") + "/" +
                                 program,
                          to = m_machine.BinDir() + "/" + program;
        fs::copy_file(from, to + ".new", fs::copy_options::overwrite_existing, error);
        // Each step runs only if the one before it succeeded, so a failed copy never takes the
        // place of the program in use.
        if (!error) fs::permissions(to + ".new", fs::status(from).permissions(), error);
        if (!error) fs::rename(to + ".new", to, error);
        if (error) return false;
    }
    StopService();
    return StartService();
}

bool SoakWorkstation::StartService() {
    RunToEnd(m_network.Inside(m_host, {m_machine.BinDir() + "/QAVClient", "-start"}), m_env, Output("service"));
    // A process id is enough here; no port is tried as for the server.
    return WaitUntil([&] { return ServicePid() != 0; }, std::chrono::seconds(30));
}

void SoakWorkstation::KillService() {
    const pid_t pid = ServicePid();
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // Waited out because StartService looks only at the process id: started too soon, it could
    // take the dying process for the new one.
    WaitUntil([&] { return ServicePid() == 0; }, std::chrono::seconds(10));
}

std::map<std::string, std::string> SoakWorkstation::SessionEnvironment(const User& user) const {
    std::map<std::string, std::string> env = m_env;
    env["HOME"] = user.home;
    env["USER"] = env["LOGNAME"] = user.login;
    env["XDG_CONFIG_HOME"] = user.home + "/.config";
    env["XDG_DATA_HOME"] = user.home + "/.local/share";
    env["XDG_STATE_HOME"] = user.home + "/.local/state";
    env["XDG_CACHE_HOME"] = user.home + "/.cache";
    // The machine's own runtime folder belongs to root and is closed to others, so each session
    // needs one that its user can enter.
    env["XDG_RUNTIME_DIR"] = user.home + "/.run";
    env.erase("QT_QPA_PLATFORM");  // real windows on the machine's display
    return env;
}

std::vector<std::string> SoakWorkstation::AsUser(const User& user, const std::vector<std::string>& argv) const {
    const std::string id = std::to_string(user.uid);
    // For uid 61031 this gives "setpriv --reuid=61031 --regid=61031 --clear-groups -- program".
    // Clearing the groups drops those inherited from the caller, and "--" keeps the program's own
    // options from being read as setpriv's.
    std::vector<std::string> full{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return m_network.Inside(m_host, full);
}

bool SoakWorkstation::StartHelper(User& user) {
    if (user.deleted) return false;
    const std::vector<std::string> argv = RoadSetup::DesktopCommand(Root() + "/etc/xdg/autostart/QAVClientHelper.desktop");
    // No command comes back while the service has not written the entry, and the helper held so
    // far is then left as it was.
    if (argv.empty()) return false;
    user.helper = std::make_unique<SoakProcess>(AsUser(user, argv), SessionEnvironment(user), Output(user.login + "-helper"));
    return user.helper->Started();
}

void SoakWorkstation::KillHelper(User& user) {
    if (!user.helper) return;
    user.helper->Signal(SIGKILL);
    user.helper->WaitExit(std::chrono::seconds(10));
    user.helper.reset();
}

bool SoakWorkstation::HelperRunning(User& user) const { return user.helper && user.helper->Running(); }

std::vector<int32_t> SoakWorkstation::HeldFrontends(const User& user) const {
    std::vector<int32_t> held;
    try {
        auto db = Jet::Database::Open(DatabaseFile());
        // DISTINCT names a frontend once even if several rows record it for the user. On a
        // database error the list holds just what was read until then, so an empty one does not
        // prove that the user holds nothing.
        auto rows = db->OpenRecordset("SELECT DISTINCT FrontendID FROM DeployedFrontends WHERE Username = ?", {FullName(user)});
        for (; !rows->IsEOF(); rows->MoveNext()) held.push_back(static_cast<int32_t>(Jet::ToLong(rows->Field(0))));
        rows->Close();
        db->Close();
    } catch (...) {
    }
    return held;
}

bool SoakWorkstation::Launch(User& user, int32_t frontendID, double now) {
    std::string shortcut;
    try {
        auto db = Jet::Database::Open(DatabaseFile());
        auto rows = db->OpenRecordset(
            "SELECT DesktopIconPath FROM DeployedFrontends WHERE FrontendID = ? AND Username = ? AND DesktopIconPath IS NOT NULL",
            {int64_t{frontendID}, FullName(user)});
        if (!rows->IsEOF()) shortcut = Jet::ToText(rows->Field(0));
        rows->Close();
        db->Close();
    } catch (...) {
        return false;
    }
    // No matching row leaves the shortcut empty, which ends in false just as an unreadable
    // database or a launcher that fails to start does.
    const std::vector<std::string> argv = shortcut.empty() ? std::vector<std::string>() : RoadSetup::DesktopCommand(shortcut);
    if (argv.empty()) return false;
    auto process = std::make_unique<SoakProcess>(AsUser(user, argv), SessionEnvironment(user), Output(user.login + "-launcher"));
    if (!process->Started()) return false;
    m_launchers.push_back({std::move(process), now, user.login});
    return true;
}

std::vector<SoakWorkstation::LauncherEnd> SoakWorkstation::ReapLaunchers(double now) {
    std::vector<LauncherEnd> ended;
    std::erase_if(m_launchers, [&](Launcher& launcher) {
        // A wait of zero only polls, so running launchers stay in the list. The end time is that
        // of this call: started at 12.5 and found ended at 20, a launcher is reported as 12.5 to
        // 20, even if it exited earlier.
        const std::optional<int> code = launcher.process->WaitExit(std::chrono::milliseconds(0));
        if (code) ended.push_back({launcher.started, now, launcher.user, *code});
        return code.has_value();
    });
    return ended;
}

void SoakWorkstation::StepClock(long long seconds) {
    m_clockStep = seconds;
    // Written aside and renamed into place, so a program that reads the file meanwhile finds a
    // whole number, old or new.
    WriteFileText(m_clockFile + ".new", std::to_string(seconds) + "\n");
    std::rename((m_clockFile + ".new").c_str(), m_clockFile.c_str());
}

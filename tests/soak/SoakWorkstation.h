#pragma once
// One real workstation of the site: QAVClient's service on a machine root and
// a host of its own, with the site's keys and the server's address, the
// stand-in Access registered as Access 11, a display of its own on its host, and its
// users (accounts of that machine through nss_wrapper, each with a home in
// the root) whose helpers run as they do in a session, started from the
// autostart entry the service wrote. All of the machine's programs read its
// wall clock through the clock-step library, so the soak can step it.

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GlobalsChecksum.h"
#include "SoakProcess.h"
#include "support/ProgramRun.h"
#include "support/XvfbServer.h"
#include "support/MachineRootPlaces.h"

class SiteNetwork;

class SoakWorkstation {
public:
    struct User {
        std::string login;
        uid_t uid = 0;
        std::string home;
        std::unique_ptr<SoakProcess> helper;
        bool deleted = false;  // the account and its home removed
    };
    // A launcher that ended: when it started and ended (seconds of the run), its user, its exit code.
    struct LauncherEnd {
        double started = 0, ended = 0;
        std::string user;
        int code = 0;
    };
    struct Paths {
        std::string standInAccess;  // the stand-in Access program
        std::string clockStep;      // the clock-step library
        std::string output;         // the folder for the programs' output
    };

    static constexpr int UsersPerWorkstation = 2;

    SoakWorkstation(SiteNetwork& network, int host, const Paths& paths);
    ~SoakWorkstation();
    SoakWorkstation(const SoakWorkstation&) = delete;
    SoakWorkstation& operator=(const SoakWorkstation&) = delete;

    // The machine made ready (accounts, homes, Access, keys, the server's
    // address), the service installed and started. False with Why() set.
    bool Start(const std::string& serverAddress, int serverPort, double timeScale, const Globals::CheckKeys& keys);
    const std::string& Why() const { return m_why; }

    int Host() const { return m_host; }
    const std::string& Name() const;
    const std::string& Root() const { return m_machine.Root(); }
    const ProgramMachine& Machine() const { return m_machine; }
    const std::string& Display() const { return m_display.Display(); }
    std::string DatabaseFile() const { return MachineRootPlaces::WorkstationDatabase(Root()); }
    std::string LogFile() const { return m_machine.BinDir() + "/QAVClient.log"; }
    std::vector<User>& Users() { return m_users; }
    // The environment of the machine's programs.
    const std::map<std::string, std::string>& Environment() const { return m_env; }
    // The user's full name as the system writes it ("DOMAIN\login").
    std::string FullName(const User& user) const;

    pid_t ServicePid() const { return m_machine.ServicePid("QAVClient"); }
    // Started through the service manager; true once it runs.
    bool StartService();
    // Stopped through its stop control, as the service manager stops it.
    void StopService() { m_machine.StopService("QAVClient"); }
    void KillService();

    // The user's helper started as a session starts it (none when the
    // service has not written the autostart entry yet).
    bool StartHelper(User& user);
    void KillHelper(User& user);
    bool HelperRunning(User& user) const;
    // The frontends the user holds a copy of.
    std::vector<int32_t> HeldFrontends(const User& user) const;
    // The launcher started from the user's desktop shortcut of the frontend
    // (its boxes answer themselves) at the run's second now; false when
    // there is no shortcut.
    bool Launch(User& user, int32_t frontendID, double now);
    // The launchers that ended since the last call.
    std::vector<LauncherEnd> ReapLaunchers(double now);

    // The machine installed afresh under its name: the service stopped, its
    // users' sessions ended, its database, copies and the users' files
    // gone, a new database, the service started again (it makes a new
    // identity). True once it runs.
    bool Reinstall();
    // The user's account removed from the machine with its home (its
    // session ended first).
    void DeleteUser(User& user);
    // The programs replaced by a newer build's, as a package's upgrade
    // does; the service restarted (the users' helpers go on with the old
    // program until their session ends). True once it runs again.
    bool Upgrade();

    // The machine's wall clock set the seconds off the real one (0: back).
    void StepClock(long long seconds);
    long long ClockStep() const { return m_clockStep; }

private:
    std::map<std::string, std::string> SessionEnvironment(const User& user) const;
    std::vector<std::string> AsUser(const User& user, const std::vector<std::string>& argv) const;
    std::string Output(const std::string& program) const;
    void WriteAccounts();
    void MakeHome(const User& user);
    bool MakeDatabase();

    SiteNetwork& m_network;
    int m_host;
    Paths m_paths;
    ProgramMachine m_machine;
    XvfbServer m_display;
    std::vector<User> m_users;
    std::map<std::string, std::string> m_env;
    std::string m_clockFile;
    long long m_clockStep = 0;
    std::string m_why;
    struct Launcher {
        std::unique_ptr<SoakProcess> process;
        double started = 0;
        std::string user;
    };
    std::vector<Launcher> m_launchers;
    std::string m_serverAddress;
};

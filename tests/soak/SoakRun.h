#pragma once
// One soak run: the site set up (the server with its control panel in this
// process, the real workstations with their users, the crowd), the plan's
// events carried out at their moments while the figures are sampled, each
// counted by the effect seen on the site, every fault ended, a quiet period
// for the site to settle, a last round of work (a release, a required one, a
// revocation) that must reach every workstation and user it applies to
// within a bound, then the checks and the report in the run's folder.

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "EventLedger.h"
#include "GlobalsChecksum.h"
#include "ProcessSampler.h"
#include "SiteChecks.h"
#include "SoakPlan.h"

class CrowdProcess;
class SiteAdministrator;
class SiteNetwork;
class SoakLog;
class SoakServer;
class SoakWorkstation;

struct SoakOptions {
    double minutes = 60;
    unsigned seed = 0;
    int workstations = 8;
    int crowd = 1000;
    double timeScale = 0.02;
    double settleMinutes = 3;
    // After the last round, the site's data damaged on purpose (the checks must fail on each).
    bool dataFaults = false;
    std::string runFolder;
    std::string binFolder;       // the programs under test
    std::string toolsFolder;     // the stand-in Access and the test libraries
    std::string reportsFolder;   // a sanitized build's report files ("" otherwise)
    std::string self;            // this program, for the crowd's role
};

class SoakRun {
public:
    static constexpr int ServerHost = 0;
    // The crowd's source addresses: workstations behind one host, a few
    // hundred per address as offices behind their routers.
    static constexpr int CrowdAddresses = 8;
    static constexpr int ScriptedUsers = 2;

    SoakRun(const SoakOptions& options, SiteNetwork& network, SoakServer& server, SoakLog& log);
    ~SoakRun();

    // How long an effect may take to show: a process's start or end, a new identity.
    static constexpr double EffectSeconds = 60;

    // The exit code of a run ended early by a signal (the site stopped, no checks).
    static constexpr int Interrupted = 130;

    // The whole run; the process's exit code (0 when every check passed).
    int Execute();

private:
    bool SetUp();
    void Work();
    void Tick(double now);
    double Now() const;
    void Carry(const SoakEvent& event);
    void CarryAdministrator(const SoakEvent& event);
    void CarryUser(const SoakEvent& event);
    void CarryFault(const SoakEvent& event);
    void CarryServerFault(const SoakEvent& event);
    void CarryWorkstationFault(const SoakEvent& event);
    void CarryStop(const SoakEvent& event);
    void CarryDiskFault(const SoakEvent& event);
    void CarryMachineFault(const SoakEvent& event);
    // An administrator's step: an effect when it returned true and readBack
    // sees it on the site; nothing to do when it returned false without a
    // failure; else a failure.
    void Judge(const SoakEvent& event, bool done, const std::string& what, const std::function<bool()>& readBack);
    void Later(SoakEvent event, SoakEvent::Kind kind, double after);
    void EndFaults();
    // Waits until every workstation is logged in and holds what it should
    // (true), at most the seconds.
    bool Settle(double seconds);
    void LastRound();
    // A user's copy deleted, a copy's bytes changed, a row of the server's
    // record deleted, a repository file truncated, a workstation's database
    // made unreadable, the crowd killed: what each check is built to find.
    void DamageTheSite();
    void Sample(double now);
    std::map<std::string, pid_t> Processes();
    int CrowdHost() const { return m_options.workstations + 1; }
    SoakWorkstation& Workstation(int host) { return *m_workstations[static_cast<size_t>(host - 1)]; }
    // The service's process noted as the soak's own start (its log may hold it).
    void Seen(const std::string& log, pid_t pid);
    // The repository and what every workstation holds now, read from the
    // site: the crowd's account (written to the run's folder), each real
    // workstation's database, each logged in or not as the server's own list
    // says. The reading runs beside the soak's thread, which serves the
    // control panel's link meanwhile: a look that held the thread past the
    // service's idle limit (1.2 s at the services' scale) had that link closed
    // for silence.
    struct SiteLook {
        RepositoryView repository;
        std::vector<WorkstationHoldings> holdings;
    };
    SiteLook LookAtTheSite();
    std::vector<WorkstationHoldings> ReadHoldings();
    // The checks of what the site holds, while it runs.
    std::vector<SiteChecks::Outcome> CheckHoldings();
    // Every program of the site stopped as an administrator stops it (its
    // logs trimmed at its stop); the logs each must hold the start of.
    std::vector<SiteChecks::Log> StopTheSite();
    std::vector<std::string> Databases() const;
    void KeepLogs() const;
    void KeepDatabase(const std::string& source, const std::string& kept) const;
    // The faults that explain a log line written at the time on its machine.
    std::string ExplainLogLine(const SiteChecks::Log& log, std::time_t stamp) const;
    // Each start of the server: its resident memory against the record it read and the links it held.
    std::string ServerStarts() const;
    SiteChecks::Outcome GrowthOutcome(const std::vector<ProcessSampler::Growth>& growth, bool& judged) const;
    bool Report(const std::vector<SiteChecks::Outcome>& outcomes, const std::vector<ProcessSampler::Growth>& growth);

    SoakOptions m_options;
    SiteNetwork& m_network;
    SoakServer& m_server;
    SoakLog& m_log;
    std::mt19937 m_random;
    Globals::CheckKeys m_keys;
    std::unique_ptr<SiteAdministrator> m_admin;
    std::vector<std::unique_ptr<SoakWorkstation>> m_workstations;
    std::unique_ptr<CrowdProcess> m_crowd;
    std::unique_ptr<ProcessSampler> m_sampler;
    std::priority_queue<SoakEvent, std::vector<SoakEvent>, std::greater<SoakEvent>> m_events;
    EventLedger m_ledger;
    std::string m_readBack;  // what a read-back saw when it did not see the effect
    std::map<std::string, std::set<int>> m_seen, m_ended;  // a service's log -> its processes seen, ended by the soak
    std::map<std::string, pid_t> m_stopped;                // processes stopped (SIGSTOP), by the fault's key
    // Each start of the server: its process, when, and the rows of its record then.
    struct ServerStart {
        pid_t pid = 0;
        double at = 0;
        int rows = 0;
    };
    std::vector<ServerStart> m_serverStarts;
    std::time_t m_workStartWall = 0;
    double m_workStart = 0;
    double m_settled = -1;  // seconds the site took to settle after the work (-1: it did not)
    double m_settleTook = 0;  // of the last Settle that saw the site settled
    double m_lastSample = -1e9;
    bool m_serverDown = false;
    // While the server's power is cut its machine, where the control panel
    // runs, is off: the administrator's actions of that time wait for it.
    bool m_powerCut = false;
    std::vector<SoakEvent> m_heldForPower;
    SiteChecks::Outcome m_lastRound{"last round", false, "not carried out", {}};
};

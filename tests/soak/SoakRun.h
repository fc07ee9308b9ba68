#pragma once
// One soak run: the site set up (the server with its control panel in this
// process, the real workstations with their users, the crowd), the plan's
// events carried out at their moments while the figures are sampled, every
// fault ended, a quiet period for the site to settle, then the checks and
// the report in the run's folder.

#include <sys/types.h>

#include <map>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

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

    // The exit code of a run ended early by a signal (the site stopped, no checks).
    static constexpr int Interrupted = 130;

    // The whole run; the process's exit code (0 when every check passed).
    int Execute();

private:
    bool SetUp();
    void Work();
    void Tick(double now);
    void Carry(const SoakEvent& event);
    void CarryAdministrator(const SoakEvent& event);
    void CarryUser(const SoakEvent& event);
    void CarryFault(const SoakEvent& event);
    void Later(SoakEvent event, SoakEvent::Kind kind, double after);
    void EndFaults();
    void Settle();
    void Sample(double now);
    std::map<std::string, pid_t> Processes();
    int CrowdHost() const { return m_options.workstations + 1; }
    SoakWorkstation& Workstation(int host) { return *m_workstations[static_cast<size_t>(host - 1)]; }
    // What every workstation holds now (the crowd's account written to the run's folder).
    std::vector<WorkstationHoldings> Holdings();
    // The checks of what the site holds, while it runs.
    std::vector<SiteChecks::Outcome> CheckHoldings();
    // Every program of the site stopped as an administrator stops it (its
    // logs trimmed at its stop); the logs each must hold the start of.
    std::vector<SiteChecks::Log> StopTheSite();
    std::vector<std::string> Databases() const;
    void KeepLogs() const;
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
    std::map<int, int> m_carried;  // kind -> events carried out
    double m_workStart = 0;
    double m_settled = -1;  // seconds the site took to settle (-1: it did not)
    double m_lastSample = -1e9;
    bool m_serverDown = false;
};

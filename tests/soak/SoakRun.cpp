#include "SoakRun.h"

#include <signal.h>
#include <strings.h>

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "CrowdProcess.h"
#include "DesktopWindows.h"
#include "GlobalsServerRepository.h"
#include "SiteAdministrator.h"
#include "SiteNetwork.h"
#include "SoakLog.h"
#include "SoakServer.h"
#include "SoakWorkstation.h"
#include "support/FileText.h"
#include "support/TestProcess.h"

namespace fs = std::filesystem;

namespace {
volatile sig_atomic_t g_interrupted = 0;

void NoteInterruption(int) { g_interrupted = 1; }

// Ctrl-C, a SIGTERM or a closed terminal ends the work early; the site is
// then stopped as at a run's end, so that no namespace, mount or process of
// it is left behind. Set again after the set-up, whose control panel code
// takes SIGTERM and SIGHUP for the end of its desktop session.
void TakeInterruptions() {
    struct sigaction action {};
    action.sa_handler = NoteInterruption;
    ::sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

constexpr double kSampleEverySeconds = 10;
constexpr size_t kMostFrontends = 12;
// The site is quiet at least this long before its holdings are first
// checked, and looked at again this often until they pass or the settling
// time is up.
constexpr double kLeastQuietSeconds = 30, kSettleLookSeconds = 15;
// A service's text log is cut back once it has reached this size.
constexpr int64_t kLogTrimBytes = 1572864;
// Growth: each process at the end against itself ten minutes after its
// start (half the work in a shorter run: its users have started frontends
// by then), within this allowance.
constexpr double kBaselineSeconds = 600, kGrowthAllowance = 0.10;
// On the sanitized build a process's resident memory grows with what it
// frees (the sanitizer holds freed blocks in a quarantine of 256 MiB) and
// says nothing of leaks: its leak check at each process's end reports those.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kJudgeMemory = false;
#else
constexpr bool kJudgeMemory = true;
#endif

// Runs the event loop of this process (the control panel's link) a while.
void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename T>
T PickFrom(const std::vector<T>& items, std::mt19937& random) {
    return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(random)];
}

// The frontend's released versions that are not revoked, oldest first.
std::vector<int32_t> Usable(const SiteAdministrator::Frontend& frontend) {
    std::vector<int32_t> usable;
    for (const auto& version : frontend.versions)
        if (version.released && !version.revoked) usable.push_back(version.id);
    return usable;
}

// A user closes one of the Access windows on the workstation's display, as
// a click on its close button does (from the workstation's host, where its
// display's clients connect).
void CloseAnAccessWindow(const SiteNetwork& network, SoakWorkstation& workstation, std::mt19937& random) {
    InNamespace(network.NamespaceOf(workstation.Host()), [&] {
        ::setenv("DISPLAY", workstation.Display().c_str(), 1);
        std::vector<Desktop::WindowHandle> windows;
        for (const auto& window : Desktop::TopLevelWindows())
            if (window.className == "OMain") windows.push_back(window.window);
        if (!windows.empty()) Desktop::RequestClose(PickFrom(windows, random));
        ::unsetenv("DISPLAY");
    });
}
}  // namespace

SoakRun::SoakRun(const SoakOptions& options, SiteNetwork& network, SoakServer& server, SoakLog& log)
    : m_options(options), m_network(network), m_server(server), m_log(log), m_random(options.seed),
      m_keys{"SoakKeyLeading" + std::to_string(options.seed), "SoakKeyTrailing"} {}

SoakRun::~SoakRun() = default;

bool SoakRun::SetUp() {
    m_sampler = std::make_unique<ProcessSampler>(m_options.runFolder + "/figures.csv");
    m_admin = std::make_unique<SiteAdministrator>(m_server.Root(), m_random, m_log);
    if (!m_admin->Open(m_server.Machine().BinDir() + "/QAVServer", m_options.runFolder + "/panel.log")) return false;
    m_log.Line("control panel open");

    // The crowd, from addresses of its own host.
    ScriptedCrowd::Options crowd;
    crowd.serverAddress = m_network.Address(ServerHost);
    crowd.port = m_server.Port();
    crowd.count = m_options.crowd;
    crowd.timeScale = m_options.timeScale;
    crowd.seed = m_options.seed;
    crowd.usersPerWorkstation = ScriptedUsers;
    for (int k = 0; k < CrowdAddresses; ++k) {
        const std::string address = m_network.Address(100 + k);
        if (m_network.Bridge().AddAddress(CrowdHost(), address)) crowd.sourceAddresses.push_back(address);
    }
    SoakProcess::Environment env = SoakProcess::Inherited();
    env["TESSALY_ROOT"] = m_server.Root();  // the site's keys, as a workstation of the site holds them
    m_crowd = std::make_unique<CrowdProcess>(m_options.self, m_network, CrowdHost(), crowd, env,
                                             m_options.runFolder + "/crowd.out");
    m_log.Line("crowd of " + std::to_string(m_options.crowd) + " started");

    const SoakWorkstation::Paths paths{m_options.toolsFolder + "/StandInAccess",
                                       m_options.toolsFolder + "/libtessaly_clock_step.so", m_options.runFolder};
    for (int host = 1; host <= m_options.workstations; ++host) {
        auto workstation = std::make_unique<SoakWorkstation>(m_network, host, paths);
        if (!workstation->Start(m_network.Address(ServerHost), m_server.Port(), m_options.timeScale, m_keys)) {
            m_log.Line(m_network.NameOf(host) + " did not start: " + workstation->Why());
            return false;
        }
        m_workstations.push_back(std::move(workstation));
    }
    // The users log on once the services wrote their helpers' autostart entry.
    for (auto& workstation : m_workstations) {
        const std::string entry = workstation->Root() + "/etc/xdg/autostart/QAVClientHelper.desktop";
        if (!WaitUntil([&] { return fs::exists(entry); }, std::chrono::seconds(60))) {
            m_log.Line(workstation->Name() + " wrote no autostart entry for its helpers");
            return false;
        }
        for (auto& user : workstation->Users()) workstation->StartHelper(user);
    }
    m_log.Line(std::to_string(m_options.workstations) + " workstations started, their users logged on");
    return true;
}

// ---------------------------------------------------------------- events

void SoakRun::Later(SoakEvent event, SoakEvent::Kind kind, double after) {
    event.kind = kind;
    event.at += after;
    event.lasts = 0;
    m_events.push(event);
}

void SoakRun::Carry(const SoakEvent& event) {
    ++m_carried[event.kind];
    if (event.kind <= SoakEvent::MoveRepository) CarryAdministrator(event);
    else if (event.kind <= SoakEvent::UserClose) CarryUser(event);
    else CarryFault(event);
}

void SoakRun::CarryAdministrator(const SoakEvent& event) {
    const std::vector<SiteAdministrator::Frontend> frontends = m_admin->Frontends();
    if (event.kind == SoakEvent::AddFrontend || frontends.empty()) {
        if (frontends.size() < kMostFrontends) m_admin->AddFrontend();
        return;
    }
    const SiteAdministrator::Frontend& frontend = PickFrom(frontends, m_random);
    const std::vector<int32_t> usable = Usable(frontend);
    switch (event.kind) {
        case SoakEvent::Publish: m_admin->Publish(frontend.id, false); break;
        case SoakEvent::PublishRequired: m_admin->Publish(frontend.id, true); break;
        case SoakEvent::Revoke:
            if (!usable.empty()) m_admin->SetRevoked(frontend.id, PickFrom(usable, m_random), true);
            break;
        case SoakEvent::Unrevoke:
            for (const auto& version : frontend.versions)
                if (version.revoked) {
                    m_admin->SetRevoked(frontend.id, version.id, false);
                    break;
                }
            break;
        case SoakEvent::RollBack:
            if (usable.size() >= 2) m_admin->SetRevoked(frontend.id, usable.back(), true);
            break;
        case SoakEvent::ChangeGrants: m_admin->ChangeGrants(frontend.id); break;
        case SoakEvent::ChangeGroup: m_admin->ChangeGroup(); break;
        case SoakEvent::LockOut:
            if (!frontend.locked) m_admin->SetLocked(frontend.id, true);
            break;
        case SoakEvent::Unlock:
            if (frontend.locked) m_admin->SetLocked(frontend.id, false);
            break;
        case SoakEvent::CountdownClose:
            m_admin->CloseInstances(frontend.id, std::uniform_int_distribution<int>(2, 20)(m_random),
                                    std::bernoulli_distribution(0.2)(m_random));
            break;
        case SoakEvent::MoveRepository: {
            const int to = 1 - m_server.RepositoryVolume();
            m_admin->MoveRepository(m_server.RepositoryOn(to));
            break;
        }
        default: break;
    }
}

void SoakRun::CarryUser(const SoakEvent& event) {
    SoakWorkstation& workstation = Workstation(event.host);
    if (event.kind == SoakEvent::UserStart) {
        SoakWorkstation::User& user = workstation.Users()[static_cast<size_t>(event.user)];
        const std::vector<int32_t> held = workstation.HeldFrontends(user);
        if (!held.empty() && workstation.HelperRunning(user)) workstation.Launch(user, PickFrom(held, m_random));
        return;
    }
    CloseAnAccessWindow(m_network, workstation, m_random);
}

void SoakRun::CarryFault(const SoakEvent& event) {
    const std::string name = event.host > 0 ? m_network.NameOf(event.host) : "";
    std::string line = SoakEvent::NameOf(event.kind);
    switch (event.kind) {
        case SoakEvent::Storm: m_crowd->Storm(); break;
        case SoakEvent::KillServer:
            if (m_serverDown) return;
            m_server.KillService();
            m_serverDown = true;
            Later(event, SoakEvent::RestartServer, event.lasts);
            break;
        case SoakEvent::RestartServer:
            m_serverDown = false;
            if (!m_server.StartService()) line += ": it did not start";
            break;
        case SoakEvent::RestartDuringStorm:
            if (m_serverDown) return;
            m_crowd->Storm();
            Pump(static_cast<int>(event.lasts * 1000));
            if (!m_server.RestartService()) line += ": it did not start again";
            break;
        case SoakEvent::KillService:
            if (Workstation(event.host).ServicePid() == 0) return;
            Workstation(event.host).KillService();
            line += " of " + name;
            Later(event, SoakEvent::RestartService, event.lasts);
            break;
        case SoakEvent::RestartService:
            line += " of " + name;
            if (!Workstation(event.host).StartService()) line += ": it did not start";
            break;
        case SoakEvent::KillHelper: {
            auto& user = Workstation(event.host).Users()[static_cast<size_t>(event.user)];
            if (!Workstation(event.host).HelperRunning(user)) return;
            Workstation(event.host).KillHelper(user);
            line += " of " + user.login + " on " + name;
            Later(event, SoakEvent::RestartHelper, event.lasts);
            break;
        }
        case SoakEvent::RestartHelper: {
            auto& user = Workstation(event.host).Users()[static_cast<size_t>(event.user)];
            line += " of " + user.login + " on " + name;
            Workstation(event.host).StartHelper(user);
            break;
        }
        case SoakEvent::CutLink:
            m_network.Bridge().SetLinkUp(event.host, false);
            line += " of " + name + " for " + std::to_string(static_cast<int>(event.lasts)) + " s";
            Later(event, SoakEvent::RestoreLink, event.lasts);
            break;
        case SoakEvent::RestoreLink:
            m_network.Bridge().SetLinkUp(event.host, true);
            line += " of " + name;
            break;
        case SoakEvent::FillDisk: {
            const int volume = m_server.RepositoryVolume();
            m_server.FillVolume(volume);
            line += " of volume " + std::to_string(volume) + " for " + std::to_string(static_cast<int>(event.lasts)) + " s";
            SoakEvent freeing = event;
            freeing.user = volume;
            Later(freeing, SoakEvent::FreeDisk, event.lasts);
            break;
        }
        case SoakEvent::FreeDisk:
            m_server.FreeVolume(event.user);
            line += " of volume " + std::to_string(event.user);
            break;
        case SoakEvent::StepClock:
            Workstation(event.host).StepClock(event.clockStep);
            line += " of " + name + " to " + std::to_string(event.clockStep) + " s";
            if (event.clockStep != 0) {
                SoakEvent back = event;
                back.clockStep = 0;
                Later(back, SoakEvent::StepClock, event.lasts);
            }
            break;
        default: break;
    }
    m_log.Line(line);
}

// ---------------------------------------------------------------- the run

std::map<std::string, pid_t> SoakRun::Processes() {
    std::map<std::string, pid_t> processes{{"server", m_server.Pid()}};
    for (auto& workstation : m_workstations) {
        processes[workstation->Name() + " service"] = workstation->ServicePid();
        for (auto& user : workstation->Users())
            processes[workstation->Name() + " " + user.login + " helper"] = user.helper ? user.helper->Pid() : 0;
    }
    return processes;
}

void SoakRun::Sample(double now) {
    if (now - m_lastSample < kSampleEverySeconds) return;
    m_lastSample = now;
    m_sampler->Sample(now, Processes(), m_admin->ConnectedWorkstations(), m_crowd->LoggedIn());
}

void SoakRun::Tick(double now) {
    while (!m_events.empty() && m_events.top().at <= now) {
        const SoakEvent event = m_events.top();
        m_events.pop();
        Carry(event);
    }
    for (auto& workstation : m_workstations) workstation->ReapLaunchers();
    Sample(now);
}

void SoakRun::Work() {
    SoakPlan::Site site{m_options.workstations, CrowdHost(), SoakWorkstation::UsersPerWorkstation};
    const double seconds = m_options.minutes * 60;
    for (const SoakEvent& event : SoakPlan::Draw(seconds, site, m_random)) m_events.push(event);
    m_log.Line("work begins: " + std::to_string(m_events.size()) + " events over " + std::to_string(seconds) + " s");
    m_workStart = m_log.Elapsed();
    for (double now = 0; now < seconds && !g_interrupted; now = m_log.Elapsed() - m_workStart) {
        Tick(now);
        Pump(100);
    }
}

// Every fault that is still on ends, as it would have at its own moment.
void SoakRun::EndFaults() {
    while (!m_events.empty()) {
        const SoakEvent event = m_events.top();
        m_events.pop();
        switch (event.kind) {
            case SoakEvent::RestartServer:
            case SoakEvent::RestartService:
            case SoakEvent::RestartHelper:
            case SoakEvent::RestoreLink:
            case SoakEvent::FreeDisk: Carry(event); break;
            case SoakEvent::StepClock:
                if (event.clockStep == 0) Carry(event);  // a step back; a step not yet taken is not
                break;
            default: break;
        }
    }
    m_log.Line("every fault ended");
}

void SoakRun::Settle() {
    const double quietSince = m_log.Elapsed();
    const double until = quietSince + m_options.settleMinutes * 60;
    double nextLook = quietSince + kLeastQuietSeconds;
    m_log.Line("quiet: the site settles");
    while (m_log.Elapsed() < until && !g_interrupted) {
        Tick(m_log.Elapsed() - m_workStart);
        Pump(200);
        if (m_log.Elapsed() < nextLook) continue;
        nextLook = m_log.Elapsed() + kSettleLookSeconds;
        const std::vector<WorkstationHoldings> holdings = Holdings();
        if (SiteChecks::LoggedIn(holdings).passed &&
            SiteChecks::VersionsHeld(RepositoryView::Read(GlobalsServer::DatabasePath()), holdings).passed) {
            m_settled = m_log.Elapsed() - quietSince;
            m_log.Line("the site settled after " + std::to_string(static_cast<int>(m_settled)) + " s");
            return;
        }
    }
    m_log.Line("the site did not settle within " + std::to_string(m_options.settleMinutes) + " minutes");
}

std::vector<WorkstationHoldings> SoakRun::Holdings() {
    const std::string dump = m_options.runFolder + "/crowd-holdings.txt";
    std::vector<WorkstationHoldings> holdings;
    if (m_crowd->Dump(dump)) holdings = WorkstationHoldings::FromCrowdDump(dump, ScriptedUsers);
    const std::vector<std::string> connected = m_admin->ConnectedUuids();
    for (auto& workstation : m_workstations) {
        std::vector<std::string> users;
        for (auto& user : workstation->Users())
            if (workstation->HelperRunning(user)) users.push_back(workstation->FullName(user));
        try {
            holdings.push_back(WorkstationHoldings::FromDatabase(workstation->Name(), workstation->DatabaseFile(), users));
            holdings.back().loggedIn = std::any_of(connected.begin(), connected.end(), [&](const std::string& uuid) {
                return strcasecmp(uuid.c_str(), holdings.back().uuid.c_str()) == 0;
            });
        } catch (...) {
            m_log.Line(workstation->Name() + "'s database could not be read");
        }
    }
    return holdings;
}

std::vector<SiteChecks::Outcome> SoakRun::CheckHoldings() {
    std::vector<SiteChecks::Outcome> outcomes;
    try {
        const RepositoryView repository = RepositoryView::Read(GlobalsServer::DatabasePath());
        const std::vector<WorkstationHoldings> holdings = Holdings();
        std::vector<SiteChecks::Folders> folders;
        for (auto& workstation : m_workstations) {
            SiteChecks::Folders folder;
            folder.name = workstation->Name();
            folder.cache = workstation->Root() + "/var/lib/Access Tessaly/Client/Frontends";
            for (auto& user : workstation->Users()) {
                folder.userCopies.push_back(user.home + "/.local/share/Access Tessaly/Client/Frontends");
                folder.userShortcuts.push_back(user.home + "/Desktop");
                folder.userShortcuts.push_back(user.home + "/.local/share/applications");
            }
            folders.push_back(std::move(folder));
        }
        const std::string repositoryFolder = GlobalsServer::RepositoryPath();
        outcomes.push_back(SiteChecks::LoggedIn(holdings));
        outcomes.push_back(SiteChecks::VersionsHeld(repository, holdings));
        outcomes.push_back(SiteChecks::ServerAgrees(repository, holdings));
        outcomes.push_back(SiteChecks::FilesAndRows(repository, repositoryFolder, holdings, folders));
        outcomes.push_back(SiteChecks::Digests(repository, repositoryFolder, holdings));
    } catch (...) {
        SiteChecks::Outcome failed{"holdings", false, "the repository could not be read", {}};
        outcomes.push_back(failed);
    }
    return outcomes;
}

std::vector<SiteChecks::Log> SoakRun::StopTheSite() {
    std::vector<SiteChecks::Log> logs{{m_server.LogFile(), m_server.Pid(), true}};
    for (auto& workstation : m_workstations) {
        logs.push_back({workstation->LogFile(), workstation->ServicePid(), true});
        for (auto& user : workstation->Users()) {
            if (!workstation->HelperRunning(user)) continue;
            logs.push_back({user.home + "/.local/state/access-tessaly/QAVClient.log", user.helper->Pid(), false});
            // A user logs off: the helper is asked to end, and trims its log as it ends.
            user.helper->Signal(SIGTERM);
            user.helper->WaitExit(std::chrono::seconds(15));
        }
        workstation->StopService();
    }
    m_crowd.reset();
    m_admin.reset();
    m_server.StopService();
    m_log.Line("the site stopped");
    return logs;
}

std::vector<std::string> SoakRun::Databases() const {
    std::vector<std::string> databases{GlobalsServer::DatabasePath()};
    auto hives = [&](const std::string& folder) {
        for (const char* hive : {"HKLM.db", "HKLM-secrets.db", "HKCU.db"})
            if (fs::exists(folder + "/" + hive)) databases.push_back(folder + "/" + hive);
    };
    hives(m_server.Root() + "/etc/access-tessaly");
    for (const auto& workstation : m_workstations) {
        databases.push_back(workstation->DatabaseFile());
        hives(workstation->Root() + "/etc/access-tessaly");
        for (auto& user : const_cast<SoakWorkstation&>(*workstation).Users()) hives(user.home + "/.config/access-tessaly");
    }
    return databases;
}

// The logs and databases of every program, for a look after the run.
void SoakRun::KeepLogs() const {
    const std::string folder = m_options.runFolder + "/logs";
    fs::create_directories(folder);
    std::error_code ignored;
    fs::copy_file(m_server.LogFile(), folder + "/QAVServer.log", fs::copy_options::overwrite_existing, ignored);
    fs::copy_file(GlobalsServer::DatabasePath(), folder + "/Frontends.mdb", fs::copy_options::overwrite_existing, ignored);
    for (const auto& workstation : m_workstations) {
        fs::copy_file(workstation->LogFile(), folder + "/" + workstation->Name() + ".log",
                      fs::copy_options::overwrite_existing, ignored);
        fs::copy_file(workstation->DatabaseFile(), folder + "/" + workstation->Name() + ".mdb",
                      fs::copy_options::overwrite_existing, ignored);
        for (auto& user : const_cast<SoakWorkstation&>(*workstation).Users())
            fs::copy_file(user.home + "/.local/state/access-tessaly/QAVClient.log",
                          folder + "/" + workstation->Name() + "-" + user.login + ".log", fs::copy_options::overwrite_existing,
                          ignored);
    }
}

bool SoakRun::Report(const std::vector<SiteChecks::Outcome>& outcomes, const std::vector<ProcessSampler::Growth>& growth) {
    bool passed = true;
    std::string text;
    for (const auto& outcome : outcomes) {
        passed = passed && outcome.passed;
        text += outcome.Line() + "\n";
    }
    bool grew = false;
    std::string growthLines;
    for (const auto& process : growth) {
        grew = grew || (process.judged && !process.ok);
        growthLines += std::string("       ") + (process.judged && !process.ok ? "GREW " : "") + process.Describe() + "\n";
    }
    text += std::string(grew ? "FAIL" : "PASS") + " growth: each process at its end against itself " +
            std::to_string(static_cast<int>(std::min(kBaselineSeconds, m_options.minutes * 60 / 2))) +
            " s after its start, within " + std::to_string(static_cast<int>(kGrowthAllowance * 100)) + " %" +
            (kJudgeMemory ? "" : " (descriptors and threads: memory is the leak check's on the sanitized build)") + "\n" +
            growthLines;
    passed = passed && !grew;
    std::string events;
    for (const auto& [kind, count] : m_carried)
        events += "  " + std::to_string(count) + " x " + SoakEvent::NameOf(static_cast<SoakEvent::Kind>(kind)) + "\n";
    std::string launches;
    for (const auto& workstation : m_workstations)
        for (const auto& [code, count] : workstation->LauncherEnds())
            launches += " " + workstation->Name() + ": " + std::to_string(count) + " x exit " + std::to_string(code) + ";";
    const std::string report =
        "Soak of " + std::to_string(m_options.minutes) + " minutes, seed " + std::to_string(m_options.seed) + ", time scale " +
        std::to_string(m_options.timeScale) + ", " + std::to_string(m_options.workstations) + " workstations and " +
        std::to_string(m_options.crowd) + " scripted ones\n" +
        (m_settled >= 0 ? "the site settled " + std::to_string(static_cast<int>(m_settled)) + " s after the work ended\n"
                        : "the site did not settle\n") +
        "events carried out:\n" + events + "launchers:" + launches + "\n\n" + text + (passed ? "PASSED\n" : "FAILED\n");
    WriteFileText(m_options.runFolder + "/report.txt", report);
    const int plotted = RunToEnd({"/usr/bin/python3", std::string(TESSALY_BUILD_SOURCE_DIR) + "/tests/soak/plot.py",
                                  m_options.runFolder + "/figures.csv", m_options.runFolder + "/figures.png",
                                  std::to_string(m_options.minutes * 60)},
                                 SoakProcess::Inherited(), m_options.runFolder + "/plot.out");
    if (plotted != 0) m_log.Line("the plot could not be drawn (see plot.out)");
    m_log.Line("\n" + report);
    return passed;
}

int SoakRun::Execute() {
    TakeInterruptions();
    const bool ready = SetUp();
    TakeInterruptions();
    if (!ready) return 1;
    Work();
    EndFaults();
    if (!g_interrupted) Settle();
    if (g_interrupted) {
        m_log.Line("interrupted: the site stops without its checks");
        StopTheSite();
        KeepLogs();
        return Interrupted;
    }
    std::vector<SiteChecks::Outcome> outcomes = CheckHoldings();
    const double baseline = std::min(kBaselineSeconds, m_options.minutes * 60 / 2);
    const std::vector<ProcessSampler::Growth> growth = m_sampler->Judge(baseline, kGrowthAllowance, kJudgeMemory);
    const std::string databaseFile = GlobalsServer::DatabasePath();
    const std::vector<SiteChecks::Log> logs = StopTheSite();
    KeepLogs();
    outcomes.push_back(SiteChecks::Integrity(Databases()));
    outcomes.push_back(SiteChecks::Logs(logs, kLogTrimBytes));
    outcomes.push_back(SiteChecks::SanitizerReports(m_options.reportsFolder));
    return Report(outcomes, growth) ? 0 : 1;
}

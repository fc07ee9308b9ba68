/*
 * Runs a whole soak: it builds a site of server, control panel, scripted crowd and workstations,
 * carries out the planned events, ends the faults, lets the site settle, then checks it and writes
 * the report. Tick does the recurring work of taking due events from a queue, reaping launchers,
 * polling the ledger and sampling figures; the work and the settling both call it. Results of
 * actions gather in the ledger, which is judged at the end. Execute fixes the order: the live
 * checks need the panel and the crowd that StopTheSite destroys, while the database and log checks
 * follow it.
 */
#include "SoakRun.h"

#include <signal.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "CrowdProcess.h"
#include "DatabaseCopy.h"
#include "GlobalsDatabase.h"
#include "GlobalsServerRepository.h"
#include "SiteAdministrator.h"
#include "SiteNetwork.h"
#include "SiteProbes.h"
#include "SoakLog.h"
#include "SoakServer.h"
#include "SoakVolume.h"
#include "SoakWorkstation.h"
#include "support/FileText.h"
#include "support/TestProcess.h"
#include "support/MachineRootPlaces.h"

namespace fs = std::filesystem;

namespace {
// The type a signal handler may write to. The handler does nothing else; Work, Settle and Execute
// look at the flag between their steps.
volatile sig_atomic_t g_interrupted = 0;

void NoteInterruption(int) { g_interrupted = 1; }

// Ctrl-C, a SIGTERM, a closed terminal or a closed output ends the work early; the site is
// then stopped as at a run's end, so that no namespace, mount or process of
// it is left behind. Set again after the set-up, whose control panel code
// takes SIGTERM and SIGHUP for the end of its desktop session.
void TakeInterruptions() {
    // Zeroed, so SA_RESTART is not set: a blocking call that a signal interrupts can return early
    // instead of being resumed, and the loops get to see the flag sooner.
    struct sigaction action {};
    action.sa_handler = NoteInterruption;
    ::sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
    // A write to a closed pipe (the crowd's, or the output's) fails instead.
    ::signal(SIGPIPE, SIG_IGN);
}

// A closed output (its reader gone) ends the run as a closed terminal does.
void NoteClosedOutput() {
    // A timeout of 0 asks for the state without waiting. POLLERR and POLLHUP are reported whether
    // asked for or not, and they show that the reader of a pipe or the terminal has gone.
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP)) != 0) g_interrupted = 1;
}

constexpr double kSampleEverySeconds = 10;
// How long a window's close may take to show.
constexpr double kWindowCloseSeconds = 20;
// The last round must reach every workstation and user it applies to within this.
constexpr double kLastRoundSeconds = 180;
// A run shorter than this does not judge growth (its processes' baselines
// and ends lie too close together).
constexpr double kLeastGrowthMinutes = 20;
// A process that lived less than this is not judged for growth.
constexpr double kLeastGrowthSpan = 600;
// At this number of frontends, an event that would add one is counted as idle.
constexpr size_t kMostFrontends = 12;
// The site is quiet at least this long before its holdings are first
// checked, and looked at again this often until they pass or the settling
// time is up.
constexpr double kLeastQuietSeconds = 30, kSettleLookSeconds = 15;
// A service's text log is cut back once it has reached this size.
constexpr int64_t kLogTrimBytes = 1572864;
// Growth: each process at the end against itself ten minutes after its
// start (the middle of its span when it lived less than twenty minutes),
// within this allowance.
constexpr double kBaselineSeconds = 600, kGrowthAllowance = 0.10;
// On the sanitized build a process's resident memory grows with what it
// frees (the sanitizer holds freed blocks in a quarantine of 256 MiB) and
// says nothing of leaks: its leak check at each process's end reports those.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kJudgeMemory = false;
#else
constexpr bool kJudgeMemory = true;
#endif

// The list must not be empty: size() - 1 would wrap around to the largest size_t and the index
// would run past the end. Callers test for that first.
template <typename T>
T PickFrom(const std::vector<T>& items, std::mt19937& random) {
    return items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(random)];
}

// The frontend's released versions that are not revoked, oldest first.
std::vector<int32_t> Usable(const SiteAdministrator::Frontend& frontend) {
    // Keeps the order of frontend.versions. RollBack and the last round depend on it, since they
    // take back() as the newest usable version.
    std::vector<int32_t> usable;
    for (const auto& version : frontend.versions)
        if (version.released && !version.revoked) usable.push_back(version.id);
    return usable;
}

// The versions of a frontend as the repository holds them now.
const SiteAdministrator::Frontend* Find(const std::vector<SiteAdministrator::Frontend>& frontends, int32_t id) {
    for (const auto& frontend : frontends)
        if (frontend.id == id) return &frontend;
    return nullptr;
}
// A frontend of a list read just now points into that list: the list must
// outlive the pointer, so a temporary one is refused.
const SiteAdministrator::Frontend* Find(std::vector<SiteAdministrator::Frontend>&& frontends, int32_t id) = delete;

// Gives 0 when the frontend is not found or has no version. Revoked and unreleased versions count
// here, unlike in Usable.
int32_t Newest(const std::vector<SiteAdministrator::Frontend>& frontends, int32_t id) {
    const auto* frontend = Find(frontends, id);
    return frontend && !frontend->versions.empty() ? frontend->versions.back().id : 0;
}

// Fractions are dropped and hours are not split off: 125.9 gives 2:05 and 3725 gives 62:05.
std::string Minutes(double seconds) {
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds) / 60, static_cast<int>(seconds) % 60);
    return text;
}
}  // namespace

// One generator, seeded from the options, serves the plan and the picks made while events are
// carried out. The picks also depend on what the repository holds at that moment, so a seed
// repeats the plan but not necessarily each target.
SoakRun::SoakRun(const SoakOptions& options, SiteNetwork& network, SoakServer& server, SoakLog& log)
    : m_options(options), m_network(network), m_server(server), m_log(log), m_random(options.seed),
      m_keys{"SoakKeyLeading" + std::to_string(options.seed), "SoakKeyTrailing"} {}

SoakRun::~SoakRun() = default;

// Builds the site in the order its parts need one another: the panel on the server, then the
// crowd, then the workstation services, and the helpers last. It returns false at the first part
// that fails; a workstation that did not start is not added to the list.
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
    // The crowd's host gets extra addresses from number 100 upwards. An address that could not be
    // added is left out of the crowd's sources, not treated as a failure.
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
        // Held by pointer, so a workstation stays at its address while the list grows.
        // Expectations in the ledger keep references to them.
        m_workstations.push_back(std::move(workstation));
    }
    // The users log on once the services wrote their helpers' autostart entry.
    for (auto& workstation : m_workstations) {
        const std::string entry = workstation->Root() + "/etc/xdg/autostart/QAVClientHelper.desktop";
        // All services were started before this loop, so they write their entries side by side and
        // the wait for one also covers part of the wait for the next.
        if (!WaitUntil([&] { return fs::exists(entry); }, std::chrono::seconds(60))) {
            m_log.Line(workstation->Name() + " wrote no autostart entry for its helpers");
            return false;
        }
        for (auto& user : workstation->Users()) workstation->StartHelper(user);
    }
    m_log.Line(std::to_string(m_options.workstations) + " workstations started, their users logged on");
    // Notes the first pids, so that log lines of these processes can be matched later. Work has
    // not begun yet, so the server's first start is recorded at time 0.
    Seen(m_server.LogFile(), m_server.Pid());
    for (auto& workstation : m_workstations) Seen(workstation->LogFile(), workstation->ServicePid());
    return true;
}

// ---------------------------------------------------------------- events

double SoakRun::Now() const { return m_log.Elapsed() - m_workStart; }

void SoakRun::Seen(const std::string& log, pid_t pid) {
    // The set insertion makes repeated calls cheap: a pid already known for this log ends here.
    // Pid 0, a process that is not running, is not recorded, and pids of other logs than the
    // server's stop after the insertion.
    if (pid <= 0 || !m_seen[log].insert(pid).second || log != m_server.LogFile()) return;
    // The row count is taken when the new pid is first noticed, so the report can set the server's
    // memory beside the size of the record it started with.
    m_serverStarts.push_back({pid, m_workStart > 0 ? Now() : 0, m_admin ? m_admin->RecordRows() : 0});
}

// Joins each recorded start with the samples of the same pid and reports its first, highest and
// last resident memory. Starts are noticed at certain moments and samples are taken at intervals,
// so a short-lived server may have no samples.
std::string SoakRun::ServerStarts() const {
    std::string text;
    for (const ServerStart& start : m_serverStarts) {
        long peak = 0, first = 0, last = 0, linksAtPeak = 0, mostLinks = 0;
        double from = -1, to = 0;
        for (const auto& series : m_sampler->AllSeries()) {
            if (series.label != "server" || series.pid != start.pid) continue;
            for (const auto& sample : series.samples) {
                // A negative from means that no sample has been seen yet; the first one sets both
                // the start and the first memory figure.
                if (from < 0) {
                    from = sample.at;
                    first = sample.figures.rssKiB;
                }
                to = sample.at;
                last = sample.figures.rssKiB;
                mostLinks = std::max(mostLinks, sample.figures.descriptors);
                // Strictly greater, so that of several equal peaks the earliest one supplies the
                // descriptor count.
                if (sample.figures.rssKiB > peak) {
                    peak = sample.figures.rssKiB;
                    linksAtPeak = sample.figures.descriptors;
                }
            }
        }
        // No sample of this pid was taken, so there are no figures to show.
        if (from < 0) continue;
        text += "  pid " + std::to_string(start.pid) + " from " + Minutes(from) + " to " + Minutes(to) + ": " +
                std::to_string(start.rows) + " rows of the record at its start; resident " + std::to_string(first / 1024) +
                " MiB first, " + std::to_string(peak / 1024) + " MiB at its peak (" + std::to_string(linksAtPeak) +
                " descriptors then), " + std::to_string(last / 1024) + " MiB last; at most " + std::to_string(mostLinks) +
                " descriptors\n";
    }
    return text;
}

// Queues a follow-up of an event, such as the end of a fault. The event comes by value and keeps
// its host, user and target, so the follow-up acts on the same place: a link cut at 100 with 30
// seconds after it gives a restore at 130.
void SoakRun::Later(SoakEvent event, SoakEvent::Kind kind, double after) {
    event.kind = kind;
    event.at += after;
    event.lasts = 0;
    m_events.push(event);
}

// Sends an event to its handler by comparing enumerators, so the order of SoakEvent::Kind matters:
// everything up to MoveRepository is the administrator's, up to UserClose the users', and the rest
// are faults and their ends.
void SoakRun::Carry(const SoakEvent& event) {
    if (m_powerCut && event.kind <= SoakEvent::MoveRepository) {
        // Put aside before the ledger counts the attempt, so an event held during a power cut is
        // not counted at this point.
        m_heldForPower.push_back(event);
        return;
    }
    m_ledger.Attempt(SoakEvent::NameOf(event.kind));
    if (event.kind <= SoakEvent::MoveRepository) CarryAdministrator(event);
    else if (event.kind <= SoakEvent::UserClose) CarryUser(event);
    else CarryFault(event);
}

// Sorts an administrator's action into one of four results: done and visible in the repository is
// an effect, done but not visible is a failure, not done without a stated failure is idle, and not
// done with one is a failure with its text.
void SoakRun::Judge(const SoakEvent& event, bool done, const std::string& what, const std::function<bool()>& readBack) {
    const std::string kind = SoakEvent::NameOf(event.kind);
    // Cleared first, because the read-back may fill it with what it saw and a text from an earlier
    // event would mislead.
    m_readBack.clear();
    if (done && readBack()) {
        m_ledger.Effect(kind);
    } else if (done) {
        m_ledger.Fail(kind, EventLedger::ServerMachine, Now(), Now(),
                      what + ": the repository does not show it" + (m_readBack.empty() ? "" : " (" + m_readBack + ")"));
    } else if (m_admin->Failure().empty()) {
        m_ledger.Idle(kind);
    } else {
        m_ledger.Fail(kind, EventLedger::ServerMachine, Now(), Now(), m_admin->Failure());
    }
}

void SoakRun::CarryAdministrator(const SoakEvent& event) {
    // Comes before any action because Judge reads Failure() to tell an idle event from a failed
    // one, and that text should belong to this event.
    m_admin->Forget();
    const std::vector<SiteAdministrator::Frontend> frontends = m_admin->Frontends();
    // With no frontend to work on, whatever the event was becomes an addition. The ledger still
    // counts it under the event's own kind.
    if (event.kind == SoakEvent::AddFrontend || frontends.empty()) {
        if (frontends.size() >= kMostFrontends) {
            m_ledger.Idle(SoakEvent::NameOf(event.kind));
            return;
        }
        // The read-back wants exactly one frontend more than before and a usable version on the
        // last of the list, where a new frontend is expected.
        Judge(event, m_admin->AddFrontend(), "adding a frontend", [&] {
            const auto now = m_admin->Frontends();
            return now.size() == frontends.size() + 1 && !Usable(now.back()).empty();
        });
        return;
    }
    // A reference into the list read above, which therefore has to live until the end of this
    // method.
    const SiteAdministrator::Frontend& frontend = PickFrom(frontends, m_random);
    const std::vector<int32_t> usable = Usable(frontend);
    const int32_t id = frontend.id;
    // Makes the read-back for a revoked flag. The returned function captures its values by copy,
    // since the parameters are gone by the time Judge calls it.
    auto flag = [&](int32_t versionID, bool revoked) {
        return [this, id, versionID, revoked] {
            const auto now = m_admin->Frontends();
            const auto* frontend = Find(now, id);
            // Starts as the worst case and is refined as more is found, so the failure text tells
            // a missing frontend, a missing version and a wrong flag apart.
            std::string read = frontend ? "version #" + std::to_string(versionID) + " not read" : "the frontend not read";
            for (const auto& version : frontend ? frontend->versions : std::vector<SiteAdministrator::Version>())
                if (version.id == versionID) {
                    if (version.revoked == revoked) return true;
                    read = std::string("its revoked flag read ") + (version.revoked ? "set" : "clear");
                }
            m_readBack = read + " (" + std::to_string(now.size()) + " frontends read)";
            return false;
        };
    };
    const std::string which = "frontend #" + std::to_string(id);
    switch (event.kind) {
        case SoakEvent::Publish:
        case SoakEvent::PublishRequired: {
            // Taken before publishing, so the read-back can demand a higher version number: with 7
            // before, a list that still ends in 7 does not count as published.
            const int32_t before = Newest(frontends, id);
            Judge(event, m_admin->Publish(id, event.kind == SoakEvent::PublishRequired), "publishing " + which, [&] {
                const auto now = m_admin->Frontends();
                const auto* published = Find(now, id);
                return published && Newest(now, id) > before && published->versions.back().released;
            });
            break;
        }
        case SoakEvent::Revoke:
        case SoakEvent::RollBack: {
            const bool rollBack = event.kind == SoakEvent::RollBack;
            // A rollback needs two usable versions so that one is left to go back to. A plain
            // revocation is content with one and may take away the last.
            if (usable.empty() || (rollBack && usable.size() < 2)) {
                m_ledger.Idle(SoakEvent::NameOf(event.kind));
                break;
            }
            // A rollback takes the newest usable version, so users fall back to the one before it;
            // a revocation picks any of them.
            const int32_t version = rollBack ? usable.back() : PickFrom(usable, m_random);
            Judge(event, m_admin->SetRevoked(id, version, true), "revoking a version of " + which, flag(version, true));
            break;
        }
        case SoakEvent::Unrevoke: {
            // 0 stands for none found. The loop keeps the first revoked version in the list, so
            // the earliest one is restored first.
            int32_t version = 0;
            for (const auto& one : frontend.versions)
                if (one.revoked && version == 0) version = one.id;
            if (version == 0) {
                m_ledger.Idle(SoakEvent::NameOf(event.kind));
                break;
            }
            Judge(event, m_admin->SetRevoked(id, version, false), "undoing a revocation of " + which, flag(version, false));
            break;
        }
        case SoakEvent::ChangeGrants: {
            // The change is judged by the number of grants alone. A negative count before it makes
            // the read-back fail, because then there is nothing to compare with.
            const int before = m_admin->GrantCount(id);
            Judge(event, m_admin->ChangeGrants(id), "changing the grants of " + which, [&] {
                const int after = m_admin->GrantCount(id);
                m_readBack = std::to_string(before) + " grants before, " + std::to_string(after) + " after";
                return before >= 0 && after != before;
            });
            break;
        }
        case SoakEvent::ChangeGroup: {
            const int before = m_admin->MemberCount();
            Judge(event, m_admin->ChangeGroup(), "changing a group",
                  [&] { return before >= 0 && m_admin->MemberCount() != before; });
            break;
        }
        case SoakEvent::LockOut:
        case SoakEvent::Unlock: {
            const bool lock = event.kind == SoakEvent::LockOut;
            // A frontend already in the wanted state would pass the read-back without anything
            // having happened, so the event is counted as idle.
            if (frontend.locked == lock) {
                m_ledger.Idle(SoakEvent::NameOf(event.kind));
                break;
            }
            Judge(event, m_admin->SetLocked(id, lock), (lock ? "locking out " : "unlocking ") + which, [&] {
                const auto now = m_admin->Frontends();
                const auto* frontend = Find(now, id);
                return frontend && frontend->locked == lock;
            });
            break;
        }
        case SoakEvent::CountdownClose: {
            // Counted as soon as at least one instance was asked to close; whether it did close is
            // not read back here.
            const int asked = m_admin->CloseInstances(id, std::uniform_int_distribution<int>(2, 20)(m_random),
                                                      std::bernoulli_distribution(0.2)(m_random));
            if (asked > 0) m_ledger.Effect(SoakEvent::NameOf(event.kind));
            else m_ledger.Idle(SoakEvent::NameOf(event.kind));
            break;
        }
        case SoakEvent::MoveRepository: {
            // The volumes are numbered 0 and 1, so this picks the other one.
            const int to = 1 - m_server.RepositoryVolume();
            // Taken before the move, because a new pid is what shows that the service was started
            // again.
            const pid_t before = m_server.Pid();
            // Opens a period on the server's machine that lasts exactly as long as the move, so
            // that the ledger knows of it when something else fails meanwhile.
            m_ledger.Open("move", "the repository's move", EventLedger::ServerMachine, Now());
            const bool moved = m_admin->MoveRepository(m_server.RepositoryOn(to));
            m_ledger.Close("move", Now());
            Seen(m_server.LogFile(), m_server.Pid());
            const std::string kind = SoakEvent::NameOf(event.kind);
            if (!moved) {
                m_ledger.Fail(kind, EventLedger::ServerMachine, Now(), Now(), m_admin->Failure());
                break;
            }
            // Moved: the setting names the new folder and the service runs again (a new process).
            m_ledger.Expect(kind, EventLedger::ServerMachine, Now(), SoakRun::EffectSeconds,
                            "the repository moved to volume " + std::to_string(to) + " with its service running again",
                            [this, to, before] {
                                // Read once and used for all the tests, so that they speak of the
                                // same process. Seen notes it here too, in case no sample has come
                                // across the new server yet.
                                const pid_t now = m_server.Pid();
                                Seen(m_server.LogFile(), now);
                                return m_server.RepositoryVolume() == to && now != 0 && now != before;
                            });
            break;
        }
        default: break;
    }
}

// Starts a frontend as a user would, or closes one open window. Both are judged later: a start
// when its launcher ends, a close through an expectation that has kWindowCloseSeconds to come
// true.
void SoakRun::CarryUser(const SoakEvent& event) {
    SoakWorkstation& workstation = Workstation(event.host);
    const std::string kind = SoakEvent::NameOf(event.kind);
    if (event.kind == SoakEvent::UserStart) {
        SoakWorkstation::User& user = workstation.Users()[static_cast<size_t>(event.user)];
        // A deleted user is treated as holding nothing, so the start ends as idle without a look
        // into that user's files.
        const std::vector<int32_t> held = user.deleted ? std::vector<int32_t>() : workstation.HeldFrontends(user);
        // Judged when its launcher ends (Tick).
        if (held.empty() || !workstation.HelperRunning(user) || !workstation.Launch(user, PickFrom(held, m_random), Now()))
            m_ledger.Idle(kind);
        return;
    }
    const std::vector<Desktop::WindowHandle> windows = SiteProbes::AccessWindows(m_network, workstation);
    if (windows.empty()) {
        m_ledger.Idle(kind);
        return;
    }
    // A single window is chosen and copied into the expectation, so windows that open or close
    // meanwhile do not affect the result.
    const Desktop::WindowHandle window = PickFrom(windows, m_random);
    SiteProbes::CloseAccessWindow(m_network, workstation, window);
    m_ledger.Expect(kind, event.host, Now(), kWindowCloseSeconds, "an Access window on " + workstation.Name() + " closed",
                    [this, &workstation, window] {
                        const auto open = SiteProbes::AccessWindows(m_network, workstation);
                        return std::find(open.begin(), open.end(), window) == open.end();
                    });
}

// ---------------------------------------------------------------- the run

std::map<std::string, pid_t> SoakRun::Processes() {
    // The labels tie the samples together across restarts. ServerStarts looks for the label
    // server, and the role of a process is derived from its label when growth is judged. A helper
    // that does not exist gets pid 0.
    std::map<std::string, pid_t> processes{{"server", m_server.Pid()}};
    for (auto& workstation : m_workstations) {
        processes[workstation->Name() + " service"] = workstation->ServicePid();
        for (auto& user : workstation->Users())
            processes[workstation->Name() + " " + user.login + " helper"] = user.helper ? user.helper->Pid() : 0;
    }
    return processes;
}

void SoakRun::Sample(double now) {
    // Tick calls this far more often than figures are wanted; calls that come too soon end here.
    if (now - m_lastSample < kSampleEverySeconds) return;
    m_lastSample = now;
    const std::map<std::string, pid_t> processes = Processes();
    // A service may have been restarted since the last sample, so its present pid is noted before
    // a log line of it has to be matched.
    Seen(m_server.LogFile(), m_server.Pid());
    for (auto& workstation : m_workstations) Seen(workstation->LogFile(), workstation->ServicePid());
    // -1 marks the crowd's figure as unknown, which differs from a crowd with nobody logged in.
    int crowdIn = -1;
    long long lost = 0;
    // A stopped crowd does not answer: it is not asked.
    if (!m_stopped.count("stopped " + std::to_string(SoakEvent::Crowd) + " 0 0") && !m_crowd->Stats(crowdIn, lost)) crowdIn = -1;
    m_sampler->Sample(now, processes, m_admin->ConnectedWorkstations(), crowdIn);
}

// One turn of the run. Events come first and the ledger after them, so an expectation raised in
// this turn gets its first poll at once. All events due are taken, which lets the run catch up
// after a slow one.
void SoakRun::Tick(double now) {
    NoteClosedOutput();
    while (!m_events.empty() && m_events.top().at <= now) {
        // Copied and removed before it is carried out, because carrying an event may queue
        // another, and a reference to the top would not survive that.
        const SoakEvent event = m_events.top();
        m_events.pop();
        Carry(event);
    }
    const std::string start = SoakEvent::NameOf(SoakEvent::UserStart);
    for (auto& workstation : m_workstations)
        for (const auto& ended : workstation->ReapLaunchers(Now())) {
            // This is where the start of a frontend gets its result: exit code 0 is an effect, and
            // any other code is a failure that spans the launcher's life, so a fault at any moment
            // of it can explain the failure.
            if (ended.code == 0) m_ledger.Effect(start);
            else
                m_ledger.Fail(start, workstation->Host(), ended.started, ended.ended,
                              "the launcher of " + ended.user + " on " + workstation->Name() + " ended with " +
                                  std::to_string(ended.code));
        }
    m_ledger.Poll(Now());
    Sample(now);
}

void SoakRun::Work() {
    SoakPlan::Site site{m_options.workstations, CrowdHost(), SoakWorkstation::UsersPerWorkstation};
    const double seconds = m_options.minutes * 60;
    for (const SoakEvent& event : SoakPlan::Draw(seconds, site, m_random)) m_events.push(event);
    m_log.Line("work begins: " + std::to_string(m_events.size()) + " events over " + std::to_string(seconds) + " s");
    // Set after the plan is drawn, so that the drawing takes no time from the work. From here on
    // Now() counts from 0.
    m_workStart = m_log.Elapsed();
    // The wall clock at the same moment: log lines carry wall-clock stamps, and ExplainLogLine
    // converts them with this.
    m_workStartWall = std::time(nullptr);
    // Now() is read again after each turn, so a turn that takes long does not stretch the run.
    // Events that are still queued when the time is up go to EndFaults.
    for (double now = 0; now < seconds && !g_interrupted; now = Now()) {
        Tick(now);
        SiteProbes::Pump(100);
    }
}

// Every fault that is still on ends, as it would have at its own moment.
void SoakRun::EndFaults() {
    // What is left in the queue is either the end of a fault, carried out now without waiting for
    // its moment, or something that has not begun, which is dropped. The queue gives the ends in
    // order of time, so the disk is made writable before it is freed.
    while (!m_events.empty()) {
        const SoakEvent event = m_events.top();
        m_events.pop();
        switch (event.kind) {
            case SoakEvent::RestartServer:
            case SoakEvent::RestartService:
            case SoakEvent::RestartHelper:
            case SoakEvent::RestoreLink:
            case SoakEvent::FreeDisk:
            case SoakEvent::WritableDisk:
            case SoakEvent::PowerBack:
            case SoakEvent::ContinueProcess: Carry(event); break;
            case SoakEvent::StepClock:
            case SoakEvent::StepServerClock:
                if (event.clockStep == 0) Carry(event);  // a step back; a step not yet taken is not
                break;
            default: break;
        }
    }
    // Comes after the last end has been carried, so the ledger closes its books on a site without
    // faults of its own making.
    m_ledger.Finish(Now());
    m_log.Line("every fault ended");
}

// Waits until the site is logged in and holds the right versions, or the time is up. The first
// look comes after kLeastQuietSeconds and further looks follow at intervals.
bool SoakRun::Settle(double seconds) {
    const double quietSince = m_log.Elapsed();
    const double until = quietSince + seconds;
    double nextLook = quietSince + kLeastQuietSeconds;
    while (m_log.Elapsed() < until && !g_interrupted) {
        // The run goes on turning while it waits, so expectations are still polled, launchers
        // reaped and figures sampled.
        Tick(Now());
        SiteProbes::Pump(200);
        if (m_log.Elapsed() < nextLook) continue;
        // Counted from now rather than from the planned moment, so looks that came late do not
        // follow each other without a pause.
        nextLook = m_log.Elapsed() + kSettleLookSeconds;
        try {
            // A look that throws, for example because the repository cannot be read at this
            // moment, counts as not settled yet, and the next one tries again.
            const auto [repository, holdings] = LookAtTheSite();
            const SiteChecks::Outcome loggedIn = SiteChecks::LoggedIn(repository, holdings);
            const SiteChecks::Outcome held = SiteChecks::VersionsHeld(repository, holdings);
            if (loggedIn.passed && held.passed) {
                // Kept in a member because the return value says only whether the site settled. A
                // later call that succeeds overwrites it.
                m_settleTook = m_log.Elapsed() - quietSince;
                return true;
            }
            // How fast the site converges (a release to every workstation at once, say).
            m_log.Line("after " + std::to_string(static_cast<int>(m_log.Elapsed() - quietSince)) + " s: logged in: " +
                       loggedIn.summary + "; versions held: " + held.summary);
        } catch (...) {
        }
    }
    // Reached when the time is up and also after an interruption.
    return false;
}

// After the faults: a release, a required one and a revocation, each on a
// frontend of its own, must reach every workstation and user they apply to.
void SoakRun::LastRound() {
    m_admin->Forget();
    std::vector<SiteAdministrator::Frontend> frontends, locked;
    // Splits the frontends into those open to their users and those locked out; the second list is
    // the reserve for the loop below.
    for (const auto& frontend : m_admin->Frontends()) (frontend.locked ? locked : frontends).push_back(frontend);
    // A short run's work may leave fewer than three frontends open (three
    // added, one locked out): the administrator unlocks what the round needs,
    // so that the round is judged rather than skipped.
    for (auto& frontend : locked) {
        if (frontends.size() >= 3) break;
        const bool unlocked = m_admin->SetLocked(frontend.id, false);
        m_log.Line("the last round unlocks frontend #" + std::to_string(frontend.id) + (unlocked ? "" : " (FAILED)"));
        // A frontend that would not unlock is passed over, and the next locked one is tried.
        if (!unlocked) continue;
        frontend.locked = false;
        frontends.push_back(frontend);
    }
    std::shuffle(frontends.begin(), frontends.end(), m_random);
    // Publishing, requiring and revoking need a frontend each, so that the result of one does not
    // hide that of another. With fewer the round fails rather than being left out.
    if (frontends.size() < 3) {
        m_lastRound = {"last round", false, "fewer than three frontends open to their users", {}};
        return;
    }
    const double started = Now();
    std::vector<std::string> steps;
    bool done = true;
    // Records one action under a ledger key made of its first word, so publish frontend #4 is
    // counted as last round: publish. A failed step makes the round fail, but the following steps
    // are still carried out.
    auto step = [&](const std::string& what, bool ok) {
        m_ledger.Attempt("last round: " + what.substr(0, what.find(' ')));
        if (ok) m_ledger.Effect("last round: " + what.substr(0, what.find(' ')));
        else m_ledger.Fail("last round: " + what.substr(0, what.find(' ')), EventLedger::ServerMachine, Now(), Now(),
                           what + ": " + m_admin->Failure());
        steps.push_back(what + (ok ? "" : " (FAILED)"));
        done = done && ok;
    };
    step("publish frontend #" + std::to_string(frontends[0].id), m_admin->Publish(frontends[0].id, false));
    step("require a new version of frontend #" + std::to_string(frontends[1].id), m_admin->Publish(frontends[1].id, true));
    // Read from the list fetched before the round. That still holds, since the first two steps
    // work on other frontends.
    const std::vector<int32_t> usable = Usable(frontends[2]);
    step("revoke version #" + std::to_string(usable.empty() ? 0 : usable.back()) + " of frontend #" + std::to_string(frontends[2].id),
         !usable.empty() && m_admin->SetRevoked(frontends[2].id, usable.back(), true));
    std::string what;
    for (const std::string& one : steps) what += (what.empty() ? "" : ", ") + one;
    m_log.Line("the last round: " + what);
    // Uses the same test as the settling after the work: the whole site must agree, not just the
    // three frontends of this round.
    const bool delivered = Settle(kLastRoundSeconds);
    // Counted from before the first step, so it includes the publishing itself and the quiet time
    // before the first look.
    const double took = Now() - started;
    m_lastRound.passed = done && delivered;
    m_lastRound.summary = what + (delivered ? "; every workstation and user held what it applies to after " +
                                                  std::to_string(static_cast<int>(took)) + " s"
                                            : "; not delivered within " + std::to_string(static_cast<int>(kLastRoundSeconds)) + " s");
    if (!delivered) {
        try {
            const auto [repository, holdings] = LookAtTheSite();
            // A fresh look names the workstations and users that still lack something; Settle logs
            // just the summaries.
            for (const auto& outcome : {SiteChecks::LoggedIn(repository, holdings), SiteChecks::VersionsHeld(repository, holdings)})
                for (const std::string& finding : outcome.findings) m_lastRound.findings.push_back(finding);
        } catch (...) {
            m_lastRound.findings.push_back("the repository could not be read");
        }
    }
    m_log.Line(m_lastRound.Line());
}

// Damages a site that has already settled, so that the checks after it have something to find. The
// parts do not depend on one another: one that throws is skipped, and the log lists what was
// really done.
void SoakRun::DamageTheSite() {
    std::vector<std::string> done;
    // A real workstation's copies, from its own rows: the first user's copy loses a file, the next one's bytes change.
    try {
        const WorkstationHoldings first = WorkstationHoldings::FromDatabase(m_workstations[0]->Name(), m_workstations[0]->DatabaseFile(), {});
        std::vector<std::string> files;
        for (const auto& copy : first.copies)
            if (!copy.user.empty())
                for (const auto& [name, file] : copy.files) files.push_back(copy.location + name);
        // One file is deleted and another changed, so two are needed. The list runs through the
        // copies in order, so both may belong to the same copy.
        if (files.size() >= 2) {
            fs::remove(files[0]);
            done.push_back("deleted " + files[0]);
            std::string bytes = ReadFileText(files[1]);
            // Exclusive or with a value other than 0 is certain to change the byte, and the file
            // keeps its size, so a comparison of sizes alone would not notice it.
            if (!bytes.empty()) bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
            WriteFileText(files[1], bytes);
            done.push_back("changed a byte of " + files[1]);
        }
    } catch (...) {
    }
    // A row of the server's record, and a repository file cut short.
    try {
        const RepositoryView repository = RepositoryView::Read(GlobalsServer::DatabasePath());
        if (!repository.deployed.empty()) {
            const auto& row = repository.deployed.front();
            Globals::ExecuteSQL("DELETE FROM DeployedFrontends WHERE FrontendVersionID = ? AND WorkstationID = ? AND UserID = ?",
                                {int64_t{row.versionID}, int64_t{row.workstationID}, int64_t{row.userID}});
            done.push_back("deleted the record's row of version #" + std::to_string(row.versionID) + " on workstation #" +
                           std::to_string(row.workstationID));
        }
        // Takes the first version that has files and is still listed, and stops after it. The
        // listing supplies the frontend's number, which is part of the path.
        for (const auto& [versionID, files] : repository.files) {
            const auto version = repository.versions.find(versionID);
            if (version == repository.versions.end() || files.empty()) continue;
            const std::string path = GlobalsServer::RepositoryPath() + std::to_string(version->second.frontendID) + "/" +
                                     std::to_string(versionID) + "/" + files.front().name;
            // Half the size leaves a file that is there and can be opened but is incomplete.
            fs::resize_file(path, fs::file_size(path) / 2);
            done.push_back("cut " + path + " to half its size");
            break;
        }
    } catch (...) {
    }
    // The last workstation's database unreadable, and the crowd gone.
    SoakWorkstation& last = *m_workstations.back();
    WriteFileText(last.DatabaseFile(), "not a database");
    done.push_back("overwrote " + last.DatabaseFile());
    // Killed through its pid, as in a crash. The CrowdProcess object stays, and ReadHoldings later
    // meets a crowd that does not answer.
    if (m_crowd->Pid() > 0) ::kill(m_crowd->Pid(), SIGKILL);
    done.push_back("killed the crowd");
    for (const std::string& one : done) m_log.Line("data fault: " + one);
}

SoakRun::SiteLook SoakRun::LookAtTheSite() {
    // The reading runs on a thread of its own while this one keeps pumping, because the control
    // panel's live model lives on this side and must not stand still during a long read.
    std::future<SiteLook> reading = std::async(std::launch::async, [this] {
        return SiteLook{RepositoryView::Read(GlobalsServer::DatabasePath()), ReadHoldings()};
    });
    while (reading.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) SiteProbes::Pump(20);
    // An exception of the reading thread is thrown again here, so callers need a handler of their
    // own. The model is asked after this, on the calling thread.
    SiteLook look = reading.get();
    // Logged in as the server's own list (the control panel's live model) says.
    const std::vector<std::string> connected = m_admin->LinkUp() ? m_admin->ConnectedUuids() : std::vector<std::string>();
    // A workstation whose holdings could not be read does not count as logged in, even if the
    // server lists it. The identifiers are compared without regard to case.
    for (WorkstationHoldings& w : look.holdings)
        w.loggedIn = w.readable && std::any_of(connected.begin(), connected.end(), [&](const std::string& uuid) {
                         return strcasecmp(uuid.c_str(), w.uuid.c_str()) == 0;
                     });
    return look;
}

std::vector<WorkstationHoldings> SoakRun::ReadHoldings() {
    std::vector<WorkstationHoldings> holdings;
    if (m_options.crowd > 0) {
        const std::string dump = m_options.runFolder + "/crowd-holdings.txt";
        if (m_crowd->Dump(dump)) holdings = WorkstationHoldings::FromCrowdDump(dump, ScriptedUsers);
        // A crowd that did not answer (crashed, hung) leaves every one of its workstations unread.
        if (holdings.size() != static_cast<size_t>(m_options.crowd)) {
            holdings.clear();
            for (int i = 0; i < m_options.crowd; ++i)
                holdings.push_back(WorkstationHoldings::Unreadable(ScriptedCrowd::ComputerOf(i), "the crowd did not answer"));
        }
    }
    for (auto& workstation : m_workstations) {
        std::vector<std::string> users;
        // A deleted user has no holdings to account for, so the checks are not given that name.
        for (auto& user : workstation->Users())
            if (!user.deleted) users.push_back(workstation->FullName(user));
        try {
            // A database that cannot be read yields an unreadable entry with the reason instead of
            // an exception, so one broken workstation does not hide the others.
            holdings.push_back(WorkstationHoldings::FromDatabase(workstation->Name(), workstation->DatabaseFile(), users));
        } catch (const std::exception& error) {
            holdings.push_back(WorkstationHoldings::Unreadable(workstation->Name(),
                                                               std::string("its database could not be read: ") + error.what()));
        } catch (...) {
            holdings.push_back(WorkstationHoldings::Unreadable(workstation->Name(), "its database could not be read"));
        }
    }
    return holdings;
}

// Runs while the site is still up, because being logged in is read from the live control panel.
std::vector<SiteChecks::Outcome> SoakRun::CheckHoldings() {
    std::vector<SiteChecks::Outcome> outcomes;
    try {
        // One look serves all five checks, so they judge the same state and cannot contradict each
        // other through a change in between.
        const auto [repository, holdings] = LookAtTheSite();
        std::vector<SiteChecks::Folders> folders;
        for (auto& workstation : m_workstations) {
            SiteChecks::Folders folder;
            folder.name = workstation->Name();
            folder.cache = MachineRootPlaces::Workstation(workstation->Root()) + "Frontends";
            for (auto& user : workstation->Users()) {
                folder.userCopies.push_back(user.home + "/.local/share/Access Tessaly/Client/Frontends");
                folder.userShortcuts.push_back(user.home + "/Desktop");
                folder.userShortcuts.push_back(user.home + "/.local/share/applications");
            }
            folders.push_back(std::move(folder));
        }
        const std::string repositoryFolder = GlobalsServer::RepositoryPath();
        outcomes.push_back(SiteChecks::LoggedIn(repository, holdings));
        outcomes.push_back(SiteChecks::VersionsHeld(repository, holdings));
        outcomes.push_back(SiteChecks::ServerAgrees(repository, holdings));
        outcomes.push_back(SiteChecks::FilesAndRows(repository, repositoryFolder, holdings, folders));
        outcomes.push_back(SiteChecks::Digests(repository, repositoryFolder, holdings));
    } catch (...) {
        // If the look itself fails, a single failed outcome stands for the checks, so an
        // unreadable site cannot pass for want of results.
        SiteChecks::Outcome failed{"holdings", false, "the repository could not be read", {}};
        outcomes.push_back(failed);
    }
    return outcomes;
}

std::vector<SiteChecks::Log> SoakRun::StopTheSite() {
    // The pids are taken before anything is stopped, since they could not be asked for afterwards.
    // The earlier pids of the same log go along, because restarted services write to the same
    // file.
    SiteChecks::Log server{m_server.LogFile(), m_server.Pid(), true, -1, m_seen[m_server.LogFile()], m_ended[m_server.LogFile()]};
    std::vector<SiteChecks::Log> logs{server};
    for (auto& workstation : m_workstations) {
        logs.push_back({workstation->LogFile(), workstation->ServicePid(), true, workstation->Host(),
                        m_seen[workstation->LogFile()], m_ended[workstation->LogFile()]});
        for (auto& user : workstation->Users()) {
            // A user without a running helper has nothing to log off and adds no log to the list.
            if (!workstation->HelperRunning(user)) continue;
            logs.push_back({user.home + "/.local/state/access-tessaly/QAVClient.log", user.helper->Pid(), false,
                            workstation->Host(), {}, {}});
            // A user logs off: the helper is asked to end, and trims its log as it ends.
            user.helper->Signal(SIGTERM);
            // Helpers end before their workstation's service, so they still have it to talk to
            // while they finish.
            user.helper->WaitExit(std::chrono::seconds(15));
        }
        workstation->StopService();
    }
    // The crowd and the panel go before the server, so that the server stops last and without
    // clients. From here on m_crowd and m_admin are null, and the live checks can no longer be
    // made.
    m_crowd.reset();
    m_admin.reset();
    m_server.StopService();
    m_log.Line("the site stopped");
    return logs;
}

std::vector<std::string> SoakRun::Databases() const {
    std::vector<std::string> databases{GlobalsServer::DatabasePath()};
    // Adds the settings databases that exist in a folder. Not each folder has all three, so a
    // missing one is passed over rather than handed to the integrity check.
    auto hives = [&](const std::string& folder) {
        for (const char* hive : {"HKLM.db", "HKLM-secrets.db", "HKCU.db"})
            if (fs::exists(folder + "/" + hive)) databases.push_back(folder + "/" + hive);
    };
    hives(m_server.Root() + "/etc/access-tessaly");
    for (const auto& workstation : m_workstations) {
        databases.push_back(workstation->DatabaseFile());
        hives(workstation->Root() + "/etc/access-tessaly");
        // The const is cast away because Users() is not a const method; the users are just read
        // here.
        for (auto& user : const_cast<SoakWorkstation&>(*workstation).Users())
            if (!user.deleted) hives(user.home + "/.config/access-tessaly");
    }
    return databases;
}

// The logs and databases of every program, for a look after the run.
// A database is kept through SQLite's backup: a copy of its main file alone
// lacks what its WAL holds still (the soak's own connection keeps the
// repository open, so the service's close does not fold the WAL back).
void SoakRun::KeepDatabase(const std::string& source, const std::string& kept) const {
    std::error_code ignored;
    // A copy from an earlier run in the same folder is removed first; that there may be none is
    // not an error.
    fs::remove(kept, ignored);
    // Returns the reason for a failure, or an empty text on success. A failure is logged and does
    // not affect the verdict.
    const std::string failed = Jet::DatabaseCopy::Take(source, kept);
    if (!failed.empty()) m_log.Line("could not keep " + source + ": " + failed);
}

void SoakRun::KeepLogs() const {
    const std::string folder = m_options.runFolder + "/logs";
    fs::create_directories(folder);
    // Shared by the log copies so that none of them throws: a log that does not exist, such as
    // that of a user who never had a helper, does not keep the others from being copied.
    std::error_code ignored;
    fs::copy_file(m_server.LogFile(), folder + "/QAVServer.log", fs::copy_options::overwrite_existing, ignored);
    KeepDatabase(GlobalsServer::DatabasePath(), folder + "/Frontends.mdb");
    for (const auto& workstation : m_workstations) {
        fs::copy_file(workstation->LogFile(), folder + "/" + workstation->Name() + ".log",
                      fs::copy_options::overwrite_existing, ignored);
        KeepDatabase(workstation->DatabaseFile(), folder + "/" + workstation->Name() + ".mdb");
        for (auto& user : const_cast<SoakWorkstation&>(*workstation).Users())
            fs::copy_file(user.home + "/.local/state/access-tessaly/QAVClient.log",
                          folder + "/" + workstation->Name() + "-" + user.login + ".log", fs::copy_options::overwrite_existing,
                          ignored);
    }
}

// Finds the fault that accounts for a line in a log, or returns an empty text if there is none.
// Logs calls it through the function that Execute passes in.
std::string SoakRun::ExplainLogLine(const SiteChecks::Log& log, std::time_t stamp) const {
    // Moves the stamp onto the ledger's scale: with the work begun at 1000, a line stamped 1130
    // lies at 130. Stamps are whole seconds, hence the margin of one second on either side.
    const double at = static_cast<double>(stamp - m_workStartWall);
    const std::string faults = m_ledger.Explain(log.host, at - 1, at + 1);
    if (!faults.empty()) return faults;
    // A line written under a stepped clock carries the step in its time.
    const std::string clock = log.host < 0 || log.host == EventLedger::ServerMachine ? "the server's clock stepped"
                                                                                     : "stepped";
    if ((at < -kLeastQuietSeconds || at > Now() + 60) && m_ledger.Explain(log.host, -1e9, 1e9).find(clock) != std::string::npos)
        return "its machine's clock stepped";
    // Reached when no fault was on at that moment and the time does not point to a stepped clock
    // either.
    return {};
}

// Turns the figures of the single processes into one outcome. A run that is too short passes with
// judged set to false, so that Report can print it as not judged instead of as a success.
SiteChecks::Outcome SoakRun::GrowthOutcome(const std::vector<ProcessSampler::Growth>& growth, bool& judged) const {
    SiteChecks::Outcome outcome{"growth", true, "", {}};
    size_t counted = 0;
    std::map<std::string, size_t> roles;  // role -> processes judged
    for (const auto& process : growth) {
        // Adding 0 still creates the entry, which is how a role without a single judged process
        // shows up in the check further down.
        roles[ProcessSampler::RoleOf(process.label)] += process.judged ? 1 : 0;
        counted += process.judged ? 1 : 0;
    }
    const std::string share = "judged " + std::to_string(counted) + " of " + std::to_string(growth.size());
    judged = m_options.minutes >= kLeastGrowthMinutes;
    if (!judged) {
        outcome.summary = "not judged: a run of " + std::to_string(static_cast<int>(m_options.minutes)) +
                          " minutes is too short (at least " + std::to_string(static_cast<int>(kLeastGrowthMinutes)) +
                          "); " + share + ", shown below and left out of the verdict";
        return outcome;
    }
    for (const auto& process : growth)
        if (process.judged && !process.ok) outcome.findings.push_back(process.label + " grew");
    // A role whose processes were all too short-lived is a finding: without it, a service that
    // kept being restarted would pass because nothing was measured.
    for (const auto& [role, count] : roles)
        if (count == 0) outcome.findings.push_back("no " + role + " lived long enough to be judged");
    outcome.passed = outcome.findings.empty();
    outcome.summary = share + ": each process at its end against itself " +
                      std::to_string(static_cast<int>(kBaselineSeconds)) +
                      " s after its start (the middle of its span when it lived less than twice that), within " +
                      std::to_string(static_cast<int>(kGrowthAllowance * 100)) + " %" +
                      (kJudgeMemory ? "" : " (descriptors and threads: memory is the leak check's on the sanitized build)");
    return outcome;
}

// Puts the outcomes, the growth figures and the failed actions into one text, writes it to the
// run's folder and returns the verdict. Failed actions are listed for reading; their judgment is
// already among the outcomes.
bool SoakRun::Report(const std::vector<SiteChecks::Outcome>& outcomes, const std::vector<ProcessSampler::Growth>& growth) {
    bool passed = true;
    std::string text;
    for (const auto& outcome : outcomes) {
        passed = passed && outcome.passed;
        text += outcome.Line() + "\n";
    }
    bool judged = false;
    const SiteChecks::Outcome grew = GrowthOutcome(growth, judged);
    text += (judged ? grew.Line() : "NOT JUDGED growth: " + grew.summary) + "\n";
    for (const auto& process : growth)
        text += std::string("       ") + (process.judged && !process.ok ? "GREW " : "") + process.Describe() + "\n";
    // A growth that was not judged comes back as passed, so a short run is not failed by it.
    passed = passed && grew.passed;
    std::string failures;
    for (const auto& failure : m_ledger.Failures())
        failures += "  " + Minutes(failure.at) + " " + failure.kind + ": " + failure.what +
                    (failure.explainedBy.empty() ? " -- UNEXPLAINED" : " -- explained by " + failure.explainedBy) + "\n";
    const std::string report =
        "Soak of " + std::to_string(m_options.minutes) + " minutes, seed " + std::to_string(m_options.seed) + ", time scale " +
        std::to_string(m_options.timeScale) + ", " + std::to_string(m_options.workstations) + " workstations and " +
        std::to_string(m_options.crowd) + " scripted ones\n" +
        (m_settled >= 0 ? "the site settled " + std::to_string(static_cast<int>(m_settled)) + " s after the work ended\n"
                        : "the site did not settle\n") +
        "events:\n" + m_ledger.Table() + "failed actions:\n" + (failures.empty() ? "  none\n" : failures) +
        "the server's starts:\n" + ServerStarts() + "\n" + text +
        (passed ? "PASSED\n" : "FAILED\n");
    WriteFileText(m_options.runFolder + "/report.txt", report);
    // Drawn after the report is written. A plot that fails is logged and leaves the verdict as it
    // is.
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
    // Taken again even if the set-up failed, so the signals are this run's whatever the panel's
    // code did with them.
    TakeInterruptions();
    if (!ready) return 1;
    Work();
    EndFaults();
    if (!g_interrupted) {
        m_log.Line("quiet: the site settles");
        // Copied at once because the last round settles the site again and overwrites
        // m_settleTook. The report shows the time needed after the work.
        if (Settle(m_options.settleMinutes * 60)) m_settled = m_settleTook;
        if (m_settled >= 0)
            m_log.Line("the site settled after " + std::to_string(static_cast<int>(m_settled)) + " s");
        else
            m_log.Line("the site did not settle within " + std::to_string(m_options.settleMinutes) + " minutes");
    }
    if (!g_interrupted) LastRound();
    // After the last round, because a damaged site could not settle and the round would fail for
    // the wrong reason.
    if (!g_interrupted && m_options.dataFaults) DamageTheSite();
    // Tested once more for an interruption during the settling, the last round or the damage. The
    // logs are kept even then, but no report is written.
    if (g_interrupted) {
        m_log.Line("interrupted: the site stops without its checks");
        StopTheSite();
        KeepLogs();
        return Interrupted;
    }
    // The ledger is judged after the last round, so the actions of that round are part of its
    // result.
    std::vector<SiteChecks::Outcome> outcomes{m_ledger.Judge(), m_lastRound};
    for (auto& outcome : CheckHoldings()) outcomes.push_back(std::move(outcome));
    // Based on the samples taken so far, up to the end of the last round, so the stopping of the
    // site does not enter the figures.
    const std::vector<ProcessSampler::Growth> growth =
        m_sampler->Judge(kBaselineSeconds, kLeastGrowthSpan, kGrowthAllowance, kJudgeMemory);
    const std::vector<SiteChecks::Log> logs = StopTheSite();
    KeepLogs();
    // Databases are checked when the programs that write them have stopped, so the check does not
    // meet a change in progress.
    outcomes.push_back(SiteChecks::Integrity(Databases()));
    outcomes.push_back(SiteChecks::Logs(logs, kLogTrimBytes, [this](const SiteChecks::Log& log, std::time_t stamp) {
        return ExplainLogLine(log, stamp);
    }));
    // The sanitizer's leak check reports at a process's end, so the folder is complete only once
    // the site has stopped.
    outcomes.push_back(SiteChecks::SanitizerReports(m_options.reportsFolder));
    if (kJudgeMemory) outcomes.push_back(SiteChecks::ServerMemory(m_sampler->AllSeries(), "server", {}));
    // An exit code of 0 means that all outcomes passed; a failed set-up and a failed check both
    // give 1.
    return Report(outcomes, growth) ? 0 : 1;
}

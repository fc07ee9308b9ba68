/*
 * Breaks the site on purpose and mends it again, one event of the plan at a time. CarryFault
 * passes an event to the handler for its kind, which acts on a process, link, clock, disk or
 * account, looks at the site for the effect and counts it in m_ledger as an effect, a failure or
 * nothing to do. A fault that lasts opens a span in the ledger under a text key and usually queues
 * its own end through Later, so the code that ends it must build exactly the same key. The
 * handlers share m_serverDown, which keeps server faults from overlapping, m_ended, which holds
 * the processes the soak itself ended, and m_stopped, which holds those under SIGSTOP. A process
 * id goes into m_ended before the act that ends it, and Seen gets the id of the process that
 * follows.
 */
#include "SoakRun.h"

#include <signal.h>

#include <filesystem>

#include "CrowdProcess.h"
#include "SiteAdministrator.h"
#include "SiteNetwork.h"
#include "SiteProbes.h"
#include "SoakLog.h"
#include "SoakServer.h"
#include "SoakVolume.h"
#include "SoakWorkstation.h"
#include "support/FileText.h"

namespace fs = std::filesystem;

// The faults: what the soak does to the site's processes, links, clocks,
// disks and machines, each counted by its effect and each a span of time
// that explains the failures of its moment.

void SoakRun::CarryFault(const SoakEvent& event) {
    // A kind not listed here falls to CarryWorkstationFault, whose own default does nothing but
    // log the name. A new kind of server, disk or machine fault must therefore be added to this
    // switch as well as to its handler.
    switch (event.kind) {
        case SoakEvent::CutPower:
        case SoakEvent::PowerBack:
        case SoakEvent::StepServerClock:
        case SoakEvent::Upgrade:
        case SoakEvent::Reinstall:
        case SoakEvent::DeleteUser: CarryMachineFault(event); return;
        case SoakEvent::FillDisk:
        case SoakEvent::FillDiskToEnd:
        case SoakEvent::FreeDisk:
        case SoakEvent::ReadOnlyDisk:
        case SoakEvent::WritableDisk: CarryDiskFault(event); return;
        case SoakEvent::StopProcess:
        case SoakEvent::ContinueProcess: CarryStop(event); return;
        case SoakEvent::Storm:
        case SoakEvent::KillServer:
        case SoakEvent::RestartServer:
        case SoakEvent::RestartDuringStorm: CarryServerFault(event); return;
        default: CarryWorkstationFault(event); return;
    }
}

// The server's process and the crowd: kills, restarts, storms.
void SoakRun::CarryServerFault(const SoakEvent& event) {
    const std::string kind = SoakEvent::NameOf(event.kind);
    std::string line = kind;
    auto expect = [&](int host, const std::string& what, std::function<bool()> done) {
        m_ledger.Expect(kind, host, Now(), SoakRun::EffectSeconds, what, std::move(done));
    };
    // The log's path is the key under which m_ended and Seen keep the server's processes, so that
    // a log can later be matched with the processes that wrote it.
    const std::string serverLog = m_server.LogFile();
    switch (event.kind) {
        case SoakEvent::Storm: {
            int in = 0;
            long long lost = 0;
            // The count of lost links is read before the storm as a baseline. If it was 40, the
            // storm counts as seen once the crowd reports 41 or more; without a baseline there is
            // nothing to compare with, so no storm is started.
            if (!m_crowd->Stats(in, lost)) {
                m_ledger.Fail(kind, CrowdHost(), Now(), Now(), "the crowd did not answer");
                break;
            }
            m_crowd->Storm();
            // The baseline is captured by value because the check can run after this method has
            // returned, when its locals are gone.
            expect(CrowdHost(), "the crowd's links closed and opened again", [this, lost] {
                int now = 0;
                long long lostNow = 0;
                return m_crowd->Stats(now, lostNow) && lostNow > lost;
            });
            break;
        }
        case SoakEvent::KillServer: {
            // An overlapping kill would queue a second restart for the same outage. The return
            // also skips the log line, so an idle kill leaves its trace in the ledger alone.
            if (m_serverDown) {
                m_ledger.Idle(kind);
                return;
            }
            const pid_t pid = m_server.Pid();
            if (pid == 0) {
                // Not running (a stop asked while it was stopped, carried out once it went on).
                m_ledger.Fail(kind, EventLedger::ServerMachine, Now(), Now(), "the server was not running");
                // The flag is set here too, so that other server faults stand idle until the
                // queued restart brings the server back; the run goes on with a server even after
                // this failure.
                m_serverDown = true;
                Later(event, SoakEvent::RestartServer, event.lasts);
                break;
            }
            // Taken down before the kill, since afterwards Pid() is expected to read 0 and the old
            // process could no longer be named.
            m_ended[serverLog].insert(pid);
            m_server.KillService();
            m_serverDown = true;
            m_ledger.Open("server down", "the server killed", EventLedger::ServerMachine, Now());
            if (m_server.Pid() == 0) m_ledger.Effect(kind);
            else m_ledger.Fail(kind, EventLedger::ServerMachine, Now(), Now(), "the server's process did not end");
            // The event is queued again as a restart, lasts seconds from now. That is what ends
            // both the outage and the span opened above.
            Later(event, SoakEvent::RestartServer, event.lasts);
            break;
        }
        case SoakEvent::RestartServer: {
            // Cleared whatever the start returns. If the server did not start, the next KillServer
            // finds no process, counts a failure and queues another restart.
            m_serverDown = false;
            const bool started = m_server.StartService();
            Seen(serverLog, m_server.Pid());
            m_ledger.Close("server down", Now());
            if (started) m_ledger.Effect(kind);
            else m_ledger.Fail(kind, EventLedger::ServerMachine, Now(), Now(), "the server did not start");
            if (!started) line += ": it did not start";
            break;
        }
        case SoakEvent::RestartDuringStorm: {
            if (m_serverDown) {
                m_ledger.Idle(kind);
                return;
            }
            const pid_t before = m_server.Pid();
            // Stopped through its control (killed after 10 s if it does not end): ended by the soak.
            m_ended[serverLog].insert(before);
            // Opened before the storm and closed after the restart, so that failures caused by
            // either fall inside one span.
            m_ledger.Open("server restart", "the server restarted during a storm", EventLedger::ServerMachine, Now());
            m_crowd->Storm();
            // Here lasts is the time between the storm and the restart, not the length of an
            // outage: 1.5 s becomes 1500 ms. The restart follows in this same call, so nothing is
            // queued and m_serverDown stays as it was.
            SiteProbes::Pump(static_cast<int>(event.lasts * 1000));
            const bool started = m_server.RestartService();
            Seen(serverLog, m_server.Pid());
            m_ledger.Close("server restart", Now());
            // A successful return is not enough: the process id must differ, or the old server may
            // simply have gone on running.
            if (started && m_server.Pid() != before) m_ledger.Effect(kind);
            else m_ledger.Fail(kind, EventLedger::ServerMachine, Now(), Now(), "the server did not start again");
            if (!started) line += ": it did not start again";
            break;
        }
        default: break;
    }
    m_log.Line(line);
}

// A workstation's service, a helper, a host's link and a workstation's clock.
void SoakRun::CarryWorkstationFault(const SoakEvent& event) {
    // Workstations are numbered from 1 and host 0 is the server, which gets an empty name here.
    // Workstation() subtracts 1 from the host, so it must not be called with 0.
    const std::string name = event.host > 0 ? m_network.NameOf(event.host) : "";
    const std::string kind = SoakEvent::NameOf(event.kind);
    std::string line = kind;
    switch (event.kind) {
        case SoakEvent::KillService: {
            SoakWorkstation& workstation = Workstation(event.host);
            const pid_t pid = workstation.ServicePid();
            // With no service running there is nothing to kill, and a restart is already due if an
            // earlier kill took it down. Returning here keeps a second restart from being queued.
            if (pid == 0) {
                m_ledger.Idle(kind);
                return;
            }
            m_ended[workstation.LogFile()].insert(pid);
            workstation.KillService();
            m_ledger.Open("service " + name, "the service of " + name + " killed", event.host, Now());
            if (workstation.ServicePid() == 0) m_ledger.Effect(kind);
            else m_ledger.Fail(kind, event.host, Now(), Now(), "the service's process did not end");
            line += " of " + name;
            Later(event, SoakEvent::RestartService, event.lasts);
            break;
        }
        case SoakEvent::RestartService: {
            SoakWorkstation& workstation = Workstation(event.host);
            line += " of " + name;
            const bool started = workstation.StartService();
            Seen(workstation.LogFile(), workstation.ServicePid());
            // The span is closed whether or not the service started; a failed start is counted on
            // its own below rather than hidden by a span left open.
            m_ledger.Close("service " + name, Now());
            if (started) m_ledger.Effect(kind);
            else m_ledger.Fail(kind, event.host, Now(), Now(), "the service of " + name + " did not start");
            if (!started) line += ": it did not start";
            break;
        }
        case SoakEvent::KillHelper: {
            // Taken by reference, because killing and starting the helper work on the
            // workstation's own entry for this user, which the later restart looks up again by the
            // same index.
            auto& user = Workstation(event.host).Users()[static_cast<size_t>(event.user)];
            if (!Workstation(event.host).HelperRunning(user)) {
                m_ledger.Idle(kind);
                return;
            }
            Workstation(event.host).KillHelper(user);
            m_ledger.Open("helper " + user.login, "the helper of " + user.login + " killed", event.host, Now());
            if (!Workstation(event.host).HelperRunning(user)) m_ledger.Effect(kind);
            else m_ledger.Fail(kind, event.host, Now(), Now(), "the helper did not end");
            line += " of " + user.login + " on " + name;
            Later(event, SoakEvent::RestartHelper, event.lasts);
            break;
        }
        case SoakEvent::RestartHelper: {
            auto& user = Workstation(event.host).Users()[static_cast<size_t>(event.user)];
            line += " of " + user.login + " on " + name;
            m_ledger.Close("helper " + user.login, Now());
            // The user may have been deleted between the kill and this restart. The span is closed
            // first in either case, but no helper is started for an account that is gone.
            if (user.deleted) {
                m_ledger.Idle(kind);
                break;
            }
            // The helper must also be found running, as one that started and ended at once would
            // not be an effect.
            if (Workstation(event.host).StartHelper(user) && Workstation(event.host).HelperRunning(user)) m_ledger.Effect(kind);
            else m_ledger.Fail(kind, event.host, Now(), Now(), "the helper of " + user.login + " did not start");
            break;
        }
        case SoakEvent::CutLink:
        case SoakEvent::LongCut: {
            // A long cut is carried out just like a short one. The two differ in the name they are
            // counted under and in the lasts the event brings.
            const int host = event.host;
            m_network.Bridge().SetLinkUp(host, false);
            m_ledger.Open("link " + name, "the link of " + name + " cut", host, Now());
            // The link's state is read back through SiteProbes instead of trusting the call that
            // set it, so a cut that did not take hold is counted as a failure.
            if (!SiteProbes::LinkIsUp(m_network, host)) m_ledger.Effect(kind);
            else m_ledger.Fail(kind, host, Now(), Now(), "the link of " + name + " reads up");
            line += " of " + name + " for " + std::to_string(static_cast<int>(event.lasts)) + " s";
            Later(event, SoakEvent::RestoreLink, event.lasts);
            break;
        }
        case SoakEvent::RestoreLink: {
            m_network.Bridge().SetLinkUp(event.host, true);
            m_ledger.Close("link " + name, Now());
            if (SiteProbes::LinkIsUp(m_network, event.host)) m_ledger.Effect(kind);
            else m_ledger.Fail(kind, event.host, Now(), Now(), "the link of " + name + " reads down");
            line += " of " + name;
            break;
        }
        case SoakEvent::StepClock: {
            SoakWorkstation& workstation = Workstation(event.host);
            // clockStep is an offset from the true time, not an amount added to the last step, so
            // 0 puts the clock right. A step of 3600 opens the span and queues the same kind with
            // 0; that second event sets the clock back and closes the span.
            workstation.StepClock(event.clockStep);
            if (event.clockStep != 0) m_ledger.Open("clock " + name, "the clock of " + name + " stepped", event.host, Now());
            else m_ledger.Close("clock " + name, Now());
            if (SiteProbes::ClockAt(workstation.Environment(), m_options.runFolder + "/clock.out", event.clockStep)) m_ledger.Effect(kind);
            else m_ledger.Fail(kind, event.host, Now(), Now(), "the clock of " + name + " does not read the step");
            line += " of " + name + " to " + std::to_string(event.clockStep) + " s";
            // The event that sets the clock back has a step of 0 and must queue nothing, or the
            // clock events would follow each other without end.
            if (event.clockStep != 0) {
                SoakEvent back = event;
                back.clockStep = 0;
                Later(back, SoakEvent::StepClock, event.lasts);
            }
            break;
        }
        default: break;
    }
    m_log.Line(line);
}

// A process of a kind stopped (SIGSTOP), and continued.
void SoakRun::CarryStop(const SoakEvent& event) {
    const std::string name = event.host > 0 ? m_network.NameOf(event.host) : "";
    const std::string kind = SoakEvent::NameOf(event.kind);
    std::string line = kind;
    auto expect = [&](int host, const std::string& what, std::function<bool()> done) {
        m_ledger.Expect(kind, host, Now(), SoakRun::EffectSeconds, what, std::move(done));
    };
    switch (event.kind) {
        case SoakEvent::StopProcess:
        case SoakEvent::ContinueProcess: {
            // Indexed by event.target, so the order here must follow the values of SoakEvent's
            // targets: server, service, helper, crowd.
            static const char* const targets[] = {"the server", "a workstation service", "a helper", "the crowd"};
            // The server and the crowd are one process each: their key names no workstation.
            const bool one = event.target == SoakEvent::Server || event.target == SoakEvent::Crowd;
            // Stop and continue build the key from the same event fields, so they meet on one
            // entry. With the order of names above, the helper of user 1 on host 3 gives "stopped
            // 2 3 1", and the server gives "stopped 0 0 0" whatever host the event carries. That
            // last rule keeps two stops of the one server from looking like two different
            // processes.
            const std::string key = "stopped " + std::to_string(event.target) + " " + std::to_string(one ? 0 : event.host) +
                                    " " + std::to_string(one ? 0 : event.user);
            line += std::string(": ") + targets[event.target];
            if (event.kind == SoakEvent::ContinueProcess) {
                const auto stopped = m_stopped.find(key);
                // Nothing is stopped under this key, so there is no process to signal and no span
                // to close.
                if (stopped == m_stopped.end()) {
                    m_ledger.Idle(kind);
                    break;
                }
                ::kill(stopped->second, SIGCONT);
                // Copied out before the erase, which makes the iterator invalid; the state check
                // and the failure text below still need the id.
                const pid_t pid = stopped->second;
                m_stopped.erase(stopped);
                m_ledger.Close(key, Now());
                if (SiteProbes::StateOf(pid) != 'T') m_ledger.Effect(kind);
                else m_ledger.Fail(kind, event.host, Now(), Now(), "the process " + std::to_string(pid) + " stays stopped");
                break;
            }
            pid_t pid = 0;
            int host = EventLedger::ServerMachine;
            if (event.target == SoakEvent::Server) {
                pid = m_server.Pid();
            } else if (event.target == SoakEvent::Service) {
                pid = Workstation(event.host).ServicePid();
                host = event.host;
            } else if (event.target == SoakEvent::Helper) {
                auto& user = Workstation(event.host).Users()[static_cast<size_t>(event.user)];
                // The helper's pointer is followed only once HelperRunning has said yes; otherwise
                // the id stays 0 and the event ends as idle below.
                pid = Workstation(event.host).HelperRunning(user) ? user.helper->Pid() : 0;
                host = event.host;
            } else {
                pid = m_crowd->Pid();
                host = CrowdHost();
            }
            // The test on pid must come before the signal: kill() with 0 would stop the soak's own
            // process group, and with -1 every process it may signal. A target already stopped is
            // left alone, so that one stop has one continue.
            if (pid <= 0 || m_stopped.count(key)) {
                m_ledger.Idle(kind);
                break;
            }
            ::kill(pid, SIGSTOP);
            // The id itself is kept, so that the continue reaches the process that was stopped
            // even if the server or service has a new one by then.
            m_stopped[key] = pid;
            m_ledger.Open(key, std::string("SIGSTOP of ") + targets[event.target], host, Now());
            // A stop signal takes hold a little after kill() returns, so the state 'T' (stopped)
            // is awaited rather than tested at once.
            expect(host, std::string(targets[event.target]) + " stopped", [pid] { return SiteProbes::StateOf(pid) == 'T'; });
            line += " for " + std::to_string(static_cast<int>(event.lasts)) + " s";
            Later(event, SoakEvent::ContinueProcess, event.lasts);
            break;
        }
        default: break;
    }
    m_log.Line(line);
}

// The repository's disk filled, freed, turned read-only and writable again.
void SoakRun::CarryDiskFault(const SoakEvent& event) {
    const std::string kind = SoakEvent::NameOf(event.kind);
    // The events that end a disk fault carry its volume in their user field, set where they are
    // queued below. Asking for the repository's volume again could name another one if the
    // repository had moved meanwhile, and the damaged disk would stay as it was.
    const int volume = event.kind == SoakEvent::FreeDisk || event.kind == SoakEvent::WritableDisk ? event.user
                                                                                                   : m_server.RepositoryVolume();
    SoakVolume& disk = m_server.Disk(volume);
    // Full and read-only have separate keys, such as "disk 1 full" and "disk 1 read-only", so both
    // faults can be open on one volume and each end closes its own.
    const std::string key = "disk " + std::to_string(volume) + (event.kind == SoakEvent::ReadOnlyDisk ||
                                                                event.kind == SoakEvent::WritableDisk ? " read-only" : " full");
    bool effect = false;
    switch (event.kind) {
        case SoakEvent::FillDisk:
        case SoakEvent::FillDiskToEnd:
            disk.Fill();
            m_ledger.Open(key, "the repository's disk full", EventLedger::ServerMachine, Now());
            effect = disk.Full();
            break;
        case SoakEvent::FreeDisk:
            disk.Free();
            m_ledger.Close(key, Now());
            effect = !disk.Full();
            break;
        case SoakEvent::ReadOnlyDisk:
            // The span opens before the disk turns read-only, and WritableDisk closes it after the
            // disk takes writing again, so it covers the whole time in which a write may be
            // refused.
            m_ledger.Open(key, "the repository's disk read-only", EventLedger::ServerMachine, Now());
            effect = disk.SetReadOnly(true) && disk.RefusesWriting();
            break;
        case SoakEvent::WritableDisk:
            effect = disk.SetReadOnly(false) && !disk.RefusesWriting();
            m_ledger.Close(key, Now());
            break;
        default: break;
    }
    if (effect) m_ledger.Effect(kind);
    else m_ledger.Fail(kind, EventLedger::ServerMachine, Now(), Now(), kind + " of volume " + std::to_string(volume) + ": not seen");
    m_log.Line(kind + " of volume " + std::to_string(volume) +
               (event.lasts > 0 ? " for " + std::to_string(static_cast<int>(event.lasts)) + " s" : ""));
    // The end is queued even when the effect was not seen, as the disk may be partly changed and
    // must still be put right.
    if (event.kind == SoakEvent::FillDisk || event.kind == SoakEvent::FillDiskToEnd || event.kind == SoakEvent::ReadOnlyDisk) {
        SoakEvent end = event;
        end.user = volume;
        Later(end, event.kind == SoakEvent::ReadOnlyDisk ? SoakEvent::WritableDisk : SoakEvent::FreeDisk, event.lasts);
    }
}

// Power, the server's clock, upgrades, reinstalls, deleted users.
void SoakRun::CarryMachineFault(const SoakEvent& event) {
    const std::string kind = SoakEvent::NameOf(event.kind);
    const std::string serverLog = m_server.LogFile();
    std::string line = kind;
    auto verdict = [&](bool effect, int host, const std::string& what) {
        if (effect) m_ledger.Effect(kind);
        else m_ledger.Fail(kind, host, Now(), Now(), what);
    };
    switch (event.kind) {
        case SoakEvent::CutPower: {
            // A server already down by a kill has its own restart queued; cutting the power as
            // well would leave two events bringing it back.
            if (m_serverDown) {
                m_ledger.Idle(kind);
                return;
            }
            const pid_t pid = m_server.Pid();
            m_ended[serverLog].insert(pid);
            // Both flags are set before the cut. m_serverDown holds off other server faults, while
            // m_powerCut makes the administrator's events wait in m_heldForPower until the power
            // is back.
            m_serverDown = true;
            m_powerCut = true;
            m_ledger.Open("power", "the server's power cut", EventLedger::ServerMachine, Now());
            const bool cut = m_server.CutPower();
            verdict(cut && m_server.Pid() == 0, EventLedger::ServerMachine, "the server's disk and process did not stop");
            Later(event, SoakEvent::PowerBack, event.lasts);
            break;
        }
        case SoakEvent::PowerBack: {
            std::string why;
            // The control panel's machine lost its power too: it lets go of the dead disk's files.
            const bool back = m_server.PowerBack(why) && m_admin->Reopen() && m_server.StartService();
            // Both flags are cleared even if the server did not come back, so that held events are
            // not kept for good and later faults are still carried out.
            m_serverDown = false;
            m_powerCut = false;
            Seen(serverLog, m_server.Pid());
            m_ledger.Close("power", Now());
            verdict(back, EventLedger::ServerMachine, "the server did not come back: " + why);
            // What the administrator would have done meanwhile comes next, in its order.
            for (const SoakEvent& waiting : m_heldForPower) m_events.push(waiting);
            // Emptied once the events are back in the queue, or the next power cut would carry
            // them out a second time.
            m_heldForPower.clear();
            break;
        }
        case SoakEvent::StepServerClock: {
            // The same scheme as for a workstation's clock: a step other than 0 opens the span and
            // queues a return to 0, which closes it.
            m_server.StepClock(event.clockStep);
            if (event.clockStep != 0) m_ledger.Open("server clock", "the server's clock stepped", EventLedger::ServerMachine, Now());
            else m_ledger.Close("server clock", Now());
            verdict(SiteProbes::ClockAt(m_server.Environment(), m_options.runFolder + "/clock.out", event.clockStep),
                    EventLedger::ServerMachine, "the server's clock does not read the step");
            line += " to " + std::to_string(event.clockStep) + " s";
            if (event.clockStep != 0) {
                SoakEvent back = event;
                back.clockStep = 0;
                Later(back, SoakEvent::StepServerClock, event.lasts);
            }
            break;
        }
        case SoakEvent::Upgrade: {
            m_ledger.Open("upgrade", "the packages' upgrade", EventLedger::ServerMachine, Now());
            // The ids from before the upgrade are kept by log path, so that each service can be
            // compared with its own earlier process once all are done.
            std::map<std::string, pid_t> before{{serverLog, m_server.Pid()}};
            m_ended[serverLog].insert(m_server.Pid());
            // While the server is down its upgrade is skipped and the result is already false, yet
            // the workstations below are still upgraded.
            bool upgraded = !m_serverDown && m_server.Upgrade();
            Seen(serverLog, m_server.Pid());
            for (auto& workstation : m_workstations) {
                before[workstation->LogFile()] = workstation->ServicePid();
                m_ended[workstation->LogFile()].insert(workstation->ServicePid());
                // Upgrade() stands to the left of && on purpose: the other way round, one failure
                // would leave the remaining workstations on the old program.
                upgraded = workstation->Upgrade() && upgraded;
                Seen(workstation->LogFile(), workstation->ServicePid());
            }
            m_ledger.Close("upgrade", Now());
            // Every service runs again, a new process of the new program.
            bool effect = upgraded;
            // The process ids are read afresh after the last upgrade, so a service that started
            // and then ended is caught as well. A single service with no process, its old process
            // or an old program makes the whole upgrade a failure.
            auto current = [&](const std::string& log, pid_t pid) {
                effect = effect && pid != 0 && pid != before[log] && SiteProbes::RunsCurrentProgram(pid);
            };
            current(serverLog, m_server.Pid());
            for (auto& workstation : m_workstations) current(workstation->LogFile(), workstation->ServicePid());
            verdict(effect, EventLedger::ServerMachine, "a service did not run the upgraded program again");
            break;
        }
        case SoakEvent::Reinstall: {
            SoakWorkstation& workstation = Workstation(event.host);
            std::string before;
            // The old identity is read before the reinstall replaces it. If the database cannot be
            // read, before stays empty and any identity found later counts as new.
            try {
                before = WorkstationHoldings::FromDatabase(workstation.Name(), workstation.DatabaseFile(), {}).uuid;
            } catch (...) {
            }
            m_ledger.Open("reinstall " + workstation.Name(), "the reinstall of " + workstation.Name(), event.host, Now());
            m_ended[workstation.LogFile()].insert(workstation.ServicePid());
            const bool started = workstation.Reinstall();
            Seen(workstation.LogFile(), workstation.ServicePid());
            for (auto& user : workstation.Users()) workstation.StartHelper(user);
            line += " " + workstation.Name();
            if (!started) {
                m_ledger.Fail(kind, event.host, Now(), Now(), workstation.Name() + "'s service did not start: " + workstation.Why());
                break;
            }
            // Its service makes a new identity at its first start.
            m_ledger.Expect(kind, event.host, Now(), SoakRun::EffectSeconds, workstation.Name() + " under a new identity",
                            [this, &workstation, before] {
                                // A database that is not there yet or cannot be read means not
                                // yet, not a failure. The span is closed from inside this check,
                                // so it lasts until the new identity is seen and not just until
                                // the service starts. The workstation may be captured by reference
                                // because m_workstations owns it through a pointer and outlives
                                // this call.
                                try {
                                    const std::string now =
                                        WorkstationHoldings::FromDatabase(workstation.Name(), workstation.DatabaseFile(), {}).uuid;
                                    if (now.empty() || now == before) return false;
                                    m_ledger.Close("reinstall " + workstation.Name(), Now());
                                    return true;
                                } catch (...) {
                                    return false;
                                }
                            });
            break;
        }
        case SoakEvent::DeleteUser: {
            SoakWorkstation& workstation = Workstation(event.host);
            auto& user = workstation.Users()[static_cast<size_t>(event.user)];
            if (user.deleted) {
                m_ledger.Idle(kind);
                return;
            }
            // Nothing is queued to undo this: the account stays deleted, and a helper restart
            // still due for this user finds the deleted mark and does nothing.
            workstation.DeleteUser(user);
            line += " " + user.login + " on " + workstation.Name();
            // Both the home folder and the account's line must be gone. The newline before the
            // login and the colon after it make the search match a whole name, so deleting "ann"
            // is not mistaken for a failure because of "joann:" or "ann2:".
            const bool gone = !fs::exists(user.home) &&
                              ReadFileText(workstation.Root() + "/nss/passwd").find("\n" + user.login + ":") == std::string::npos;
            verdict(gone, event.host, user.login + "'s account or home stays");
            break;
        }
        default: break;
    }
    m_log.Line(line);
}

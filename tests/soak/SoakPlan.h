#pragma once
// What happens when in a run, drawn from the run's seed: the administrator's
// work, the users' work and the faults, each a stream of events at random
// moments, in random order. Every kind of fault comes at least once; the
// repository moves once each way. What stops a service of the server (a
// kill, a restart, a move, a power cut, an upgrade) comes in the first 60 % of
// the run, and what ends workstation services and helpers (kills, a
// reinstall, a user deleted) only on the first half of the workstations, so
// that the last processes live long enough to be compared with themselves at
// the end; links, clocks, stops and disks fail anywhere. One disk is left
// full, and one turned read-only, from late in the work to the end of the
// faults.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct SoakEvent {
    enum Kind {
        // The administrator.
        AddFrontend,
        Publish,
        PublishRequired,
        Revoke,
        Unrevoke,
        RollBack,
        ChangeGrants,
        ChangeGroup,
        LockOut,
        Unlock,
        CountdownClose,
        MoveRepository,
        // The users.
        UserStart,
        UserClose,
        // The crowd all at once.
        Storm,
        // Faults, and their ends.
        KillServer,
        RestartServer,
        RestartDuringStorm,
        KillService,
        RestartService,
        KillHelper,
        RestartHelper,
        CutLink,
        RestoreLink,
        FillDisk,
        FreeDisk,
        StepClock,
        // Faults a site meets less often.
        CutPower,
        PowerBack,
        FillDiskToEnd,    // left full until every fault ends (its end: FreeDisk)
        ReadOnlyDisk,     // read-only until every fault ends
        WritableDisk,
        Reinstall,        // a workstation installed afresh under its name
        DeleteUser,
        StepServerClock,
        Upgrade,          // the packages of every machine upgraded
        LongCut,          // a link cut for hours of the services' time (its end: RestoreLink)
        StopProcess,      // SIGSTOP of a process of the target's kind
        ContinueProcess,
        KindCount
    };
    // What StopProcess stops.
    enum Target { Server, Service, Helper, Crowd, TargetCount };
    double at = 0;  // seconds from the start of the work
    Kind kind = AddFrontend;
    int host = 0;   // a workstation (1..), or the crowd's host for a link
    int user = 0;
    double lasts = 0;  // seconds until the fault ends (its end is an event of its own)
    long long clockStep = 0;
    int target = Server;  // StopProcess

    bool operator>(const SoakEvent& other) const { return at > other.at; }
    static const char* NameOf(Kind kind);
};

class SoakPlan {
public:
    struct Site {
        int workstations = 8;  // hosts 1..workstations
        int crowdHost = 9;
        int usersPerWorkstation = 2;
    };
    // The events of a run of the seconds, sorted by time.
    static std::vector<SoakEvent> Draw(double seconds, const Site& site, std::mt19937& random);
    // Whether the kind is a fault or the end of one (not the administrator's or the users' work).
    static bool IsFault(SoakEvent::Kind kind) { return kind >= SoakEvent::Storm; }
    // The hosts whose services and helpers may be killed.
    static bool Mortal(int host, const Site& site) { return host <= site.workstations / 2; }
    // The part of the run within which the server's service may stop.
    static constexpr double ServerWindowEnd = 0.6;
};

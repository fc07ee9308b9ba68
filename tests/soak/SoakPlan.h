#pragma once
// What happens when in a run, drawn from the run's seed: the administrator's
// work, the users' work and the faults, each a stream of events at random
// moments, in random order. Every kind of fault comes at least once; the
// repository moves once each way. What stops a service of the server (a
// kill, a restart, a move) comes in the first 60 % of the run, and kills of
// workstation services and helpers only on the first half of the
// workstations, so that the last processes live long enough to be compared
// with themselves at the end; links, clocks and disks fail anywhere.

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
        KindCount
    };
    double at = 0;  // seconds from the start of the work
    Kind kind = AddFrontend;
    int host = 0;   // a workstation (1..), or the crowd's host for a link
    int user = 0;
    double lasts = 0;  // seconds until the fault ends (its end is an event of its own)
    long long clockStep = 0;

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
    // The hosts whose services and helpers may be killed.
    static bool Mortal(int host, const Site& site) { return host <= site.workstations / 2; }
    // The part of the run within which the server's service may stop.
    static constexpr double ServerWindowEnd = 0.6;
};

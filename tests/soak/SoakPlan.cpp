/*
 * Turns a run's length, its site and a random generator into a time-sorted list of events, before
 * any of them is carried out. Three streams of administrator, user and fault events are drawn
 * independently; an event gets a kind by weight, then its host, user, length and, for some kinds,
 * a new moment. Later passes add the fault kinds and variants that chance left out, and the two
 * repository moves. All draws come from the one generator passed by reference, so adding, dropping
 * or reordering a draw changes the draws after it for the same seed.
 */
#include "SoakPlan.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace {
// Mean seconds between two events of each stream.
constexpr double kAdministratorGap = 20, kUserGap = 4, kFaultGap = 40;
// Draw places these at 0, 1 and 2 seconds, so that the work after them finds frontends to act on.
constexpr int kFirstFrontends = 3;
// Where the server's window of the run starts (after the first logons).
constexpr double kServerWindowStart = 0.05;

// A row of a draw table: its chance is its weight divided by the sum of the table's weights, so
// changing one weight shifts the chances of the other rows too.
struct Weighted {
    SoakEvent::Kind kind;
    int weight;
};

// The weights add up to 112, so a publish comes in about 27 % of the draws, or every 75 seconds or
// so at the mean gap of 20. MoveRepository is absent because Draw places the moves itself.
const Weighted kAdministrator[] = {
    {SoakEvent::Publish, 30},  {SoakEvent::PublishRequired, 10}, {SoakEvent::Revoke, 8},
    {SoakEvent::Unrevoke, 6},  {SoakEvent::RollBack, 6},         {SoakEvent::ChangeGrants, 20},
    {SoakEvent::ChangeGroup, 8},
    {SoakEvent::LockOut, 5},   {SoakEvent::Unlock, 5},           {SoakEvent::AddFrontend, 6},
    {SoakEvent::CountdownClose, 8},
};
// With a mean gap of 4 seconds, a start comes about every 6 seconds and a close about every 11.
const Weighted kUsers[] = {{SoakEvent::UserStart, 65}, {SoakEvent::UserClose, 35}};
// The weights add up to 23: at one fault per 40 seconds an hour has about 90, of which some 16 cut
// a link and about 4 fill the disk for a while. Draw walks this table again to add what is
// missing, which is how the rows of weight 0 take effect.
const Weighted kFaults[] = {
    {SoakEvent::KillServer, 2},    {SoakEvent::RestartDuringStorm, 1}, {SoakEvent::KillService, 3},
    {SoakEvent::KillHelper, 3},    {SoakEvent::CutLink, 4},            {SoakEvent::FillDisk, 1},
    {SoakEvent::StepClock, 2},     {SoakEvent::Storm, 2},              {SoakEvent::CutPower, 1},
    {SoakEvent::StepServerClock, 1}, {SoakEvent::LongCut, 1},          {SoakEvent::StopProcess, 2},
    // Once in a run (weight 0: not drawn, but every fault comes at least once).
    {SoakEvent::FillDiskToEnd, 0}, {SoakEvent::ReadOnlyDisk, 0},       {SoakEvent::Reinstall, 0},
    {SoakEvent::DeleteUser, 0},    {SoakEvent::Upgrade, 0},
};
// Where the faults left on until the end begin.
constexpr double kToTheEndFrom = 0.75, kToTheEndUntil = 0.9;

// Draws a kind by walking down the weights. The table needs a positive total, or the range of the
// draw would be empty.
template <size_t N>
SoakEvent::Kind Choose(const Weighted (&table)[N], std::mt19937& random) {
    int total = 0;
    for (const auto& entry : table) total += entry.weight;
    int pick = std::uniform_int_distribution<int>(0, total - 1)(random);
    for (const auto& entry : table) {
        // For kUsers a pick of 64 gives UserStart, while 65 goes on to the next row as 0 and gives
        // UserClose. A weight of 0 cannot match, since pick is not negative.
        if (pick < entry.weight) return entry.kind;
        pick -= entry.weight;
    }
    // Not reached with a positive total, as pick starts below the sum of the weights.
    return table[0].kind;
}

double Uniform(std::mt19937& random, double from, double to) {
    return std::uniform_real_distribution<double>(from, to)(random);
}

// Fill puts these kinds into the server's window. Draw's own moves do not go through Fill, but
// their latest moment, 0.55 of the run, lies within the window as well.
bool StopsTheServer(SoakEvent::Kind kind) {
    return kind == SoakEvent::KillServer || kind == SoakEvent::RestartDuringStorm || kind == SoakEvent::MoveRepository ||
           kind == SoakEvent::CutPower || kind == SoakEvent::Upgrade;
}

// Faults that end a workstation's service or its users' helpers for good or for a while.
bool EndsWorkstationProcesses(SoakEvent::Kind kind) {
    return kind == SoakEvent::KillService || kind == SoakEvent::KillHelper || kind == SoakEvent::Reinstall ||
           kind == SoakEvent::DeleteUser;
}

bool LastsToTheEnd(SoakEvent::Kind kind) { return kind == SoakEvent::FillDiskToEnd || kind == SoakEvent::ReadOnlyDisk; }

long long ClockStep(std::mt19937& random) {
    // From one hour to three days, so a drawn step is not 0: the run takes a clockStep of 0 for
    // the end of a step, when the clock goes back.
    const long long step = std::uniform_int_distribution<long long>(3600, 3 * 86400)(random);
    return std::bernoulli_distribution(0.5)(random) ? step : -step;
}

// The fault's targets and length.
void Fill(SoakEvent& event, double seconds, const SoakPlan::Site& site, std::mt19937& random) {
    // With 8 workstations this is 4, meaning hosts 1 to 4. The floor of 1 keeps the range valid on
    // a site of one workstation, where half rounds down to 0.
    const int mortal = std::max(1, site.workstations / 2);
    event.user = std::uniform_int_distribution<int>(0, site.usersPerWorkstation - 1)(random);
    // Kinds without a case keep the length 0, apart from the two disk faults that last to the end,
    // which get theirs further down.
    switch (event.kind) {
        case SoakEvent::KillServer: event.lasts = Uniform(random, 1, 10); break;
        case SoakEvent::KillService: event.lasts = Uniform(random, 1, 10); break;
        case SoakEvent::KillHelper: event.lasts = Uniform(random, 2, 20); break;
        case SoakEvent::CutLink: event.lasts = Uniform(random, 5, 60); break;
        case SoakEvent::FillDisk: event.lasts = Uniform(random, 10, 60); break;
        case SoakEvent::StepClock:
        case SoakEvent::StepServerClock:
            event.clockStep = ClockStep(random);
            event.lasts = Uniform(random, 30, 300);
            break;
        case SoakEvent::RestartDuringStorm: event.lasts = Uniform(random, 0.2, 2); break;
        case SoakEvent::CutPower: event.lasts = Uniform(random, 2, 15); break;
        case SoakEvent::LongCut: event.lasts = Uniform(random, 150, 400); break;
        case SoakEvent::StopProcess:
            event.target = std::uniform_int_distribution<int>(0, SoakEvent::TargetCount - 1)(random);
            event.lasts = Uniform(random, 5, 60);
            break;
        default: break;
    }
    // A link cut draws from 1 to workstations + 1, where the extra number means the crowd's host:
    // with 8 workstations the crowd is hit once in 9, and otherwise a second draw picks the
    // workstation.
    if (EndsWorkstationProcesses(event.kind))
        event.host = std::uniform_int_distribution<int>(1, mortal)(random);
    else if (event.kind == SoakEvent::CutLink || event.kind == SoakEvent::LongCut)
        event.host = std::uniform_int_distribution<int>(1, site.workstations + 1)(random) > site.workstations
                         ? site.crowdHost
                         : std::uniform_int_distribution<int>(1, site.workstations)(random);
    else
        event.host = std::uniform_int_distribution<int>(1, site.workstations)(random);
    // A fault that stops the server falls inside the server's window.
    if (StopsTheServer(event.kind))
        event.at = Uniform(random, kServerWindowStart * seconds, SoakPlan::ServerWindowEnd * seconds);
    // A disk left full or read-only: from late in the work until every fault ends.
    if (LastsToTheEnd(event.kind)) {
        // The disk filled first, then turned read-only (a read-only disk cannot be filled).
        const double middle = (kToTheEndFrom + kToTheEndUntil) / 2;
        // In a run of 3600 seconds the disk fills between 2700 and 2970 and turns read-only
        // between 2970 and 3240, so the two ranges meet but do not overlap.
        event.at = event.kind == SoakEvent::FillDiskToEnd ? Uniform(random, kToTheEndFrom * seconds, middle * seconds)
                                                          : Uniform(random, middle * seconds, kToTheEndUntil * seconds);
        // An upper bound, shortened below: a read-only disk from 3000 in a run of 3600 seconds
        // gets 599.5 seconds, and so ends half a second before the full one.
        event.lasts = seconds;
    }
    // The read-only disk is made writable just before the full one is freed (a read-only mount refuses the unlink).
    const double lastsToTheEnd = std::max(0.0, seconds - event.at - (event.kind == SoakEvent::ReadOnlyDisk ? 0.5 : 0.0));
    // Every fault ends within the run (those left on until the end, as the work ends).
    event.lasts = std::min(event.lasts, LastsToTheEnd(event.kind) ? lastsToTheEnd : std::max(0.0, seconds - event.at));
}

template <size_t N>
void Stream(std::vector<SoakEvent>& events, const Weighted (&table)[N], double gap, double seconds,
            const SoakPlan::Site& site, std::mt19937& random) {
    // Exponential gaps give independent arrivals at a steady rate; the parameter is that rate, the
    // inverse of the mean gap.
    std::exponential_distribution<double> next(1.0 / gap);
    for (double at = next(random); at < seconds; at += next(random)) {
        SoakEvent event;
        // Set before Fill, which cuts the length to what is left after this moment and may replace
        // the moment itself.
        event.at = at;
        event.kind = Choose(table, random);
        Fill(event, seconds, site, random);
        events.push_back(event);
    }
}
}  // namespace

const char* SoakEvent::NameOf(Kind kind) {
    // The position is the enumerator's value, so a new Kind needs its name at the same place here.
    // The run also uses these texts as the keys under which its ledger counts events.
    static const char* const names[KindCount] = {
        "add a frontend",       "publish",         "publish a required update", "revoke",
        "undo a revocation",    "roll back",       "change grants",             "change a group",
        "lock out",
        "unlock",               "countdown close", "move the repository",       "start a frontend",
        "close a frontend",     "storm",           "kill the server",           "restart the server",
        "restart the server during a storm",       "kill a workstation service", "restart a workstation service",
        "kill a helper",        "restart a helper", "cut a link",               "restore a link",
        "fill the disk",        "free the disk",   "step a clock",
        "cut the server's power", "bring the server's power back", "fill the disk until the faults end",
        "turn the disk read-only until the faults end", "make the disk writable again", "reinstall a workstation",
        "delete a user",        "step the server's clock", "upgrade the packages", "cut a link for hours",
        "stop a process (SIGSTOP)", "continue a stopped process"};
    return kind < KindCount ? names[kind] : "?";
}

std::vector<SoakEvent> SoakPlan::Draw(double seconds, const Site& site, std::mt19937& random) {
    std::vector<SoakEvent> events;
    for (int k = 0; k < kFirstFrontends; ++k) events.push_back({static_cast<double>(k), SoakEvent::AddFrontend});
    Stream(events, kAdministrator, kAdministratorGap, seconds, site, random);
    Stream(events, kUsers, kUserGap, seconds, site, random);
    Stream(events, kFaults, kFaultGap, seconds, site, random);
    // Each fault at least once.
    for (const auto& entry : kFaults) {
        if (std::any_of(events.begin(), events.end(), [&](const SoakEvent& e) { return e.kind == entry.kind; })) continue;
        SoakEvent event;
        // Fill replaces this moment for a fault bound to the server's window or left on to the
        // end.
        event.at = Uniform(random, 0.1 * seconds, 0.9 * seconds);
        event.kind = entry.kind;
        Fill(event, seconds, site, random);
        events.push_back(event);
    }
    // Each kind of process stopped, and the server's clock stepped both ways.
    auto ensure = [&](SoakEvent::Kind kind, const std::function<bool(const SoakEvent&)>& is,
                      const std::function<void(SoakEvent&)>& make) {
        // Narrower than the pass above: a single StopProcess satisfies that one, while here each
        // target needs its own.
        if (std::any_of(events.begin(), events.end(), [&](const SoakEvent& e) { return e.kind == kind && is(e); })) return;
        SoakEvent event;
        event.at = Uniform(random, 0.1 * seconds, 0.9 * seconds);
        event.kind = kind;
        Fill(event, seconds, site, random);
        // Runs after Fill, which draws a target or a sign of its own that this overwrites.
        make(event);
        events.push_back(event);
    };
    for (int target = 0; target < SoakEvent::TargetCount; ++target)
        ensure(SoakEvent::StopProcess, [&](const SoakEvent& e) { return e.target == target; },
               [&](SoakEvent& e) { e.target = target; });
    for (const int sign : {1, -1})
        ensure(SoakEvent::StepServerClock, [&](const SoakEvent& e) { return e.clockStep * sign > 0; },
               [&](SoakEvent& e) { e.clockStep = sign * std::abs(e.clockStep); });
    // The repository moves to the other volume and back.
    for (const double part : {0.25, 0.5}) {
        SoakEvent move;
        move.kind = SoakEvent::MoveRepository;
        // The moves fall at 0.2 to 0.3 and at 0.45 to 0.55 of the run; the ranges lie apart, so
        // the way out comes before the way back.
        move.at = seconds * (part + Uniform(random, -0.05, 0.05));
        events.push_back(move);
    }
    // Needed because the streams are appended one after another and Fill shifts some events.
    std::sort(events.begin(), events.end(), [](const SoakEvent& a, const SoakEvent& b) { return a.at < b.at; });
    return events;
}

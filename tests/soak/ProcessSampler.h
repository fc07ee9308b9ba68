#pragma once
// Figures of the site's processes over the run: resident memory,
// descriptors and threads of each service and helper (read from /proc), and
// how many workstations are logged in. Each sample is a row of the run's
// figures.csv; the growth of a process is judged against itself: the median
// of its samples around a point after its start (the baseline) against the
// median of its last samples. A process that lived less than twice the
// baseline's time (a server started late) is judged on its own span: its
// baseline at the middle of it. A helper whose end passes its own baseline
// is held against the highest baseline of the other helpers: a helper shows
// its first window whenever its user first gets one, and takes the memory,
// thread and descriptors of the display's first window then, once, to the
// level the others held from their baselines on; it passes when it is
// within that level and past its own baseline by no more than that first
// window's step. A leak passes neither; other roles are judged against
// themselves alone.
//
// The server holds a descriptor for each workstation's link: those go with
// the workstations logged in (a baseline taken while the crowd's links were
// down would otherwise read the crowd's return as a leak) and are counted
// apart too.
//
// A helper holds a process descriptor of each Access program it started for
// as long as that program runs, and the users start frontends more often
// than they close them: such descriptors go with the programs' number, not
// with time, and are counted apart. A process descriptor of a program that
// has ended counts with the others, as the leak it would be.

#include <sys/types.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

class ProcessSampler {
public:
    struct Figures {
        long rssKiB = 0;
        long descriptors = 0;
        long threads = 0;
        // Of the descriptors: those that hold a process that still runs.
        long runningProcesses = 0;
        // Of the server's descriptors: one for each workstation logged in, as
        // its own list says (they follow the site, not time).
        long links = 0;
        // The descriptors judged for growth.
        long Own() const { return descriptors - runningProcesses - links; }
    };
    struct Point {
        double at = 0;
        Figures figures;
    };
    struct Series {
        std::string label;
        pid_t pid = 0;
        std::vector<Point> samples;
    };
    struct Growth {
        std::string label;
        pid_t pid = 0;
        bool judged = false;  // the process lived long enough to be judged
        double baselineAt = 0;
        Figures baseline, end;
        bool ok = true;
        bool atRoleLevel = false;  // past its own baseline, within its role's others' (ok)
        std::string descriptorsAtEnd;  // of a process whose descriptors grew: what they point at
        std::string Describe() const;
    };

    explicit ProcessSampler(const std::string& csvFile);

    // One sample of each labelled process (a pid of 0 is skipped), with the
    // logged-in counts of the site (realLoggedIn: the server's own list, with
    // the crowd's; the server's links).
    void Sample(double at, const std::map<std::string, pid_t>& processes, int realLoggedIn, int crowdLoggedIn);

    // The step a helper's first window costs it once (the session bus's
    // connection and its thread, the icon theme's cache).
    // (Measured at 6.7 to 7.5 MiB in the runs of 2026-12-17.)
    static constexpr Figures FirstWindowStep{8192, 3, 1, 0, 0};

    // For the process that holds each label at the end: its figures at
    // baselineAfter seconds after its first sample (at the middle of its
    // span when it lived less than twice that) against its last ones, each
    // within the allowance (0.10: 10 %; counts rounded up). A process that
    // lived less than leastSpan seconds is not judged. Without judgeMemory,
    // resident memory is shown but only descriptors and threads are judged.
    std::vector<Growth> Judge(double baselineAfter, double leastSpan, double allowance, bool judgeMemory) const;
    // The same over given series (the last of each label is judged).
    static std::vector<Growth> JudgeSeries(const std::vector<Series>& series, double baselineAfter, double leastSpan,
                                           double allowance, bool judgeMemory);
    // "helper" of "SOAKWS6 w6a helper".
    static std::string RoleOf(const std::string& label);

    const std::vector<Series>& AllSeries() const { return m_series; }

    static Figures Read(pid_t pid);
    // What the descriptors of a process point at, the most common first
    // ("12 x socket, 3 x pipe, 1 x /dev/null").
    static std::string DescriptorTargets(pid_t pid);

private:
    std::vector<Series> m_series;  // one per label and pid, in the order first seen
    std::ofstream m_csv;
};

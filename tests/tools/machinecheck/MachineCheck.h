#pragma once
// Runs a command (the suite's ctest) and tells what it changed in the
// machine's places of the system (MachinePlaces) and which test did it.
//
// Before the command starts, the places are pictured and watched
// (PlaceWatch) and the processes started are followed (ProcessTree); while
// it runs, each change to the system's own places is asked whose it is
// (ProcessOwner), the shared places are pictured every
// second (when each entry appeared) and the machine is looked through for
// other runs (OtherRuns). Afterwards each difference is put down to a test:
// a change to the system's own places by the writer the watch saw (a write
// that left no trace counts too), an entry left in a shared place by the
// pid its name carries (a test's folders, namespaces, accounts and mounts are
// named after the test process that made them) when that process of this run
// lived as the entry appeared, or runs in another run now. What another run
// did is not counted; what nothing tells apart is counted unless another run
// was in progress.
//
// The run's folder gets the test processes' log (RunProcesses), Changed.txt
// (what counts against the run, a line each: the test, then what it did) and
// NotCounted.txt.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "MachinePlaces.h"
#include "OtherRuns.h"
#include "PlaceWatch.h"
#include "ProcessOwner.h"
#include "ProcessTree.h"
#include "RunProcesses.h"

class MachineCheck {
public:
    MachineCheck(const std::string& root, std::string runFolder);

    // Runs argv to its end under the check; its exit status (127 when it could not start).
    int Run(const std::vector<std::string>& argv);
    // Writes Changed.txt and NotCounted.txt; true when nothing counts against the run.
    bool Report();

private:
    struct Appearance {
        int64_t After = 0;  // the last picture without the entry
        int64_t By = 0;     // the first picture with it
    };

    pid_t Start(const std::vector<std::string>& argv);
    void TakeWrites();
    void PictureSharedPlaces();
    // The writers that the numbers in a shared entry's name name: the test
    // processes of this run that lived as it appeared, running processes of
    // another run.
    std::vector<Writer> WritersNamedBy(const std::string& key) const;
    // Who the watch saw change path, or else the nearest folder above it that it saw change.
    std::vector<Writer> WritersOf(std::string path) const;
    void Count(const std::vector<Writer>& writers, const std::string& what);

    MachinePlaces m_places;
    std::string m_run;
    RunProcesses m_processes;
    ProcessTree m_tree;
    ProcessOwner m_owner;
    OtherRuns m_others;
    PlaceWatch m_watch;
    std::string m_unwatched;  // why the writers could not be watched
    Picture m_ownBefore, m_sharedBefore;
    std::map<std::string, Appearance> m_appeared;
    int64_t m_lastPicture = 0;
    int64_t m_lastTake = 0;  // when the last read of the watch's events began
    std::map<std::string, std::vector<Writer>> m_writes;
    std::map<std::string, std::set<std::string>> m_changed;  // test -> what it did
    std::vector<std::string> m_notCounted;
};

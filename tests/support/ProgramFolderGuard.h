#pragma once
// Ends what still runs from a folder of programs once the test process that
// made the folder is gone, however it ended.
//
// A test that fails its way out ends its programs itself (ProgramMachine's
// destructor). One that aborts, crashes or is killed at the run's time-out
// runs no destructor: a service it started, being no child of the test once
// it went to the background, would run on as an orphan of init for good,
// its folder swept away under it. The guard is a small process outside the
// test's tree (a time-out kills the test's descendants with it): it waits
// until the test's end of a pipe closes, which the kernel does at any death,
// then ends every process whose executable lies in the folder: asked first
// (SIGTERM), killed when still there after 5 s.

#include <string>

class ProgramFolderGuard {
public:
    explicit ProgramFolderGuard(const std::string& folder);
    // The test's end: the guard looks once more (it finds nothing when the
    // test ended its programs itself) and is waited for.
    ~ProgramFolderGuard();
    ProgramFolderGuard(const ProgramFolderGuard&) = delete;
    ProgramFolderGuard& operator=(const ProgramFolderGuard&) = delete;

    // False when the guard could not be started.
    bool Watching() const { return m_testEnd >= 0; }

private:
    int m_testEnd = -1;   // the pipe the guard reads: its close is the test's end
    int m_guardEnd = -1;  // readable (at its end) once the guard has ended
};

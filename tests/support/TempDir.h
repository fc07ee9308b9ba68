#pragma once
// A private folder for one test, removed with everything in it when the test ends.

#include <sys/types.h>

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // Path() + "/" + relative
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

private:
    std::string m_path;
};

// Removes the folders of test processes that have ended without removing
// their own (a death test's child, a crashed program); every test program does
// this when it ends.
void SweepTempDirsOfEndedTests();
// Removes the folders named after this process's pid, at its start: what an
// earlier image of it left (a test program that starts itself again with exec
// ends that image without its destructors), or an ended process of that pid.
void SweepTempDirsOfEarlierImages();
// Removes the folders of a test process that the caller started and killed
// (its own removal never ran), whoever it ran as: the sweep above leaves
// another user's folders alone.
void RemoveTempDirsOf(pid_t creator);

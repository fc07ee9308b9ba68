#pragma once
// Whether another run of the suite (another checkout's, or a soak) was in
// progress on this machine at some look during this run: a ctest, or a
// process whose environment has a test program's marks (TESSALY_TEST_RUN,
// TESSALY_TEST_PROCESS, TESSALY_BIN_DIR), that is not this run's. What this
// run's check cannot tell from another's is not counted against it then;
// with nothing else running (CI) it is.

#include <string>

#include "ProcessOwner.h"

class OtherRuns {
public:
    explicit OtherRuns(ProcessOwner& owner) : m_owner(owner) {}

    // Looks through the machine's processes once.
    void Look();
    bool Seen() const { return !m_example.empty(); }
    // One process of another run, as an example for the report.
    const std::string& Example() const { return m_example; }
    // True for a running process of another run.
    bool IsAnotherRuns(int pid) const;

private:
    ProcessOwner& m_owner;
    std::string m_example;
};

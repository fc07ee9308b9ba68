/*
 * Searches the running processes for one that bears the marks of a test run and that ProcessOwner
 * puts down to another run. The first one found is kept as text, and later looks return at once.
 */
#include "OtherRuns.h"

#include <unistd.h>

#include "support/ProcFiles.h"

bool OtherRuns::IsAnotherRuns(int pid) const {
    const auto environment = ProcFiles::EnvironmentOf(pid);
    if (!environment) return false;
    const bool marked = ProcFiles::NameOf(pid).value_or("") == "ctest" ||
                        ProcFiles::ValueIn(*environment, "TESSALY_TEST_RUN") ||
                        ProcFiles::ValueIn(*environment, "TESSALY_TEST_PROCESS") ||
                        ProcFiles::ValueIn(*environment, "TESSALY_BIN_DIR");
    // The marks alone do not decide, as this run's processes can carry them too.
    return marked && m_owner.Of(pid).Of == Writer::Run::Other;
}

void OtherRuns::Look() {
    if (Seen()) return;
    for (const pid_t pid : ProcFiles::EveryProcess()) {
        if (pid == ::getpid() || !IsAnotherRuns(pid)) continue;
        m_example = std::to_string(pid) + " " + ProcFiles::CommandOf(pid).value_or("");
        return;
    }
}

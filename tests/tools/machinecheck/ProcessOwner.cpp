#include "ProcessOwner.h"

#include "support/ProcFiles.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>

std::string ProcessOwner::TestOf(pid_t pid, const std::string& environment) const {
    const auto started = ProcFiles::StartOf(pid);
    if (!started) return "";
    // A test process writes its line after it started (on its way out it
    // may have written its end already); an earlier process of the pid wrote before.
    if (const auto* process = m_processes.StartedFrom(pid, *started)) return process->Test;
    // A program a test started names it; the test had started before it.
    const auto named = ProcFiles::ValueIn(environment, "TESSALY_TEST_PROCESS");
    if (!named) return "";
    const pid_t test = static_cast<pid_t>(std::strtol(named->c_str(), nullptr, 10));
    if (const auto* process = m_processes.LastStartedBy(test, *started)) return process->Test;
    return "";
}

Writer ProcessOwner::Of(pid_t pid, int64_t since, int64_t until) {
    Writer writer;
    // 0: a process of another pid namespace, none of this run's.
    if (pid == 0) {
        writer.Of = Writer::Run::Other;
        return writer;
    }
    m_processes.Refresh();
    writer.Command = ProcFiles::CommandOf(pid).value_or("");
    // The nearest run decides whose it is; the walk goes on up to its test.
    std::optional<Writer::Run> run;
    for (pid_t process = pid; process > 1 && (!run || writer.Test.empty());) {
        // The check started the run's command: what descends from it is this
        // run's, whatever its environment (that of the check itself, as
        // /proc shows it, is the one it started with, before the run's name).
        if (process == ::getpid()) {
            if (!run) run = Writer::Run::This;
            break;
        }
        const auto environment = ProcFiles::EnvironmentOf(process);
        auto parent = ProcFiles::ParentOf(process);
        if (!environment || !parent) {
            // Ended already (a test of a tenth of a second is gone before its
            // write is read): the test process of its pid that lived then, if
            // one did, and its parent as the kernel said when it started.
            if (writer.Test.empty() && until != 0) {
                const auto tests = m_processes.AliveBetween(process, since, until);
                if (tests.size() == 1) writer.Test = tests.front()->Test;
            }
            parent = m_tree.ParentOf(process);
            if (!parent) break;
            process = *parent;
            continue;
        }
        if (writer.Test.empty()) writer.Test = TestOf(process, *environment);
        if (const auto named = ProcFiles::ValueIn(*environment, "TESSALY_TEST_RUN"); named && !run)
            run = *named == m_run ? Writer::Run::This : Writer::Run::Other;
        process = *parent;
        // A process of no run is the machine's.
        if (process <= 1 && !run) run = Writer::Run::Other;
    }
    if (run) writer.Of = *run;
    if (writer.Of != Writer::Run::This) writer.Test.clear();
    return writer;
}

#pragma once
// The control panel role runs until its window closes. A process test starts
// it, waits until the window is up ("Control Panel Started" in the program's
// log), ends it as the end of the session would (SIGTERM, or the signal
// given) and expects the window's orderly close ("Control Panel closing",
// exit code 0).
#include <signal.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/ProgramRun.h"
#include "support/TestProcess.h"

struct ControlPanelRun {
    bool Started = false;  // the window came up
    bool Closing = false;  // the window logged its close
    std::optional<int> ExitCode;
};

inline bool LogHasMessage(const std::string& log, const std::string& message) {
    for (const auto& line : LogLines(log))
        if (LogMessageOf(line) == message) return true;
    return false;
}

inline ControlPanelRun RunControlPanelUntilStarted(const ProgramMachine& machine, const std::vector<std::string>& args,
                                                   const std::map<std::string, std::string>& env = {},
                                                   int endSignal = SIGTERM) {
    ControlPanelRun run;
    const auto process = machine.Start("QAVServer", args, env);
    if (!process->Started()) return run;
    run.Started = WaitUntil([&] { return LogHasMessage(machine.Log("QAVServer"), "Control Panel Started"); },
                            std::chrono::seconds(60));
    ::kill(process->Pid(), endSignal);
    run.ExitCode = process->WaitExit(std::chrono::seconds(30));
    run.Closing = LogHasMessage(machine.Log("QAVServer"), "Control Panel closing");
    return run;
}

#pragma once
// Runs one of the programs as a process on a machine of its own: the contents
// of the build's bin folder (TESSALY_BIN_DIR) hard-linked (copied where links
// fail) into <root>/bin, TESSALY_ROOT, HOME and XDG_* inside the root, Qt's
// offscreen platform, and unattended message boxes unless a test says
// otherwise. Logs, databases and templates "beside the executable" are then the
// test's own.

#include <map>
#include <string>
#include <vector>

#include "support/TempDir.h"

struct ProgramResult {
    int ExitCode = -1;
    std::string Stdout;
    std::string Stderr;
};

class ProgramMachine {
public:
    ProgramMachine();
    const std::string& Root() const { return m_root.Path(); }
    std::string BinDir() const { return m_root / "bin"; }
    // The program's text log ("<bin>/<program>.log"), "" when none was written.
    std::string Log(const std::string& program) const;
    // The environment a program of this machine runs with: the test's own,
    // the machine's variables, then env (an empty value removes a variable).
    std::map<std::string, std::string> Environment(const std::map<std::string, std::string>& env = {}) const;
    ProgramResult Run(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {}) const;

private:
    TempDir m_root;
};

// The lines of a log text (CR LF removed).
std::vector<std::string> LogLines(const std::string& text);
// The message part of a log line: what follows "] ".
std::string LogMessageOf(const std::string& line);
// The bracketed prefix "[Tag Role pid]" of a log line.
std::string LogTagOf(const std::string& line);

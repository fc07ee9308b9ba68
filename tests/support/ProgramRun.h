#pragma once
// Runs one of the programs as a process on a machine of its own: the contents
// of the build's bin folder (TESSALY_BIN_DIR) hard-linked (copied where links
// fail) into <root>/bin, TESSALY_ROOT, HOME and XDG_* inside the root, Qt's
// offscreen platform, and unattended message boxes unless a test says
// otherwise. Logs, databases and templates "beside the executable" are then the
// test's own. A machine made with ProgramFolder::Installed links them into the
// installed program folder <root>/usr/lib/access-tessaly instead, where the
// programs keep their logs and state in the root's /var/log and /var/lib
// (Places.h).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/ProgramFolderGuard.h"
#include "support/TempDir.h"
#include "support/TestProcess.h"

struct ProgramResult {
    int ExitCode = -1;
    std::string Stdout;
    std::string Stderr;
};

class ProgramMachine {
public:
    enum class ProgramFolder { Build, Installed };
    explicit ProgramMachine(ProgramFolder folder = ProgramFolder::Build);
    // Services still running on this machine are stopped: none outlives its
    // test, nor (ProgramFolderGuard) a test that ends without its destructors.
    ~ProgramMachine();
    ProgramMachine(const ProgramMachine&) = delete;
    ProgramMachine& operator=(const ProgramMachine&) = delete;
    const std::string& Root() const { return m_root.Path(); }
    // The programs' folder.
    std::string BinDir() const { return m_binDir; }
    // The machine's own ports (free when it was made), which its programs get
    // as TESSALY_SERVER_PORT and TESSALY_LOCAL_PORT unless a test gives others.
    int ServerPort() const { return m_serverPort; }
    int LocalPort() const { return m_localPort; }
    // The program's text log ("<bin>/<program>.log", installed in the root's
    // log folder), "" when none was written.
    std::string Log(const std::string& program) const;
    // The environment a program of this machine runs with: the test's own,
    // the machine's variables, then env (an empty value removes a variable).
    std::map<std::string, std::string> Environment(const std::map<std::string, std::string>& env = {}) const;
    ProgramResult Run(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {}) const;
    // The same with input on its standard input (a secret typed or piped in).
    ProgramResult RunWithInput(const std::string& program, const std::vector<std::string>& args,
                               const std::string& input, const std::map<std::string, std::string>& env = {}) const;
    // Starts the program in the same environment without waiting for it (its
    // output goes to the test's own streams); killed if still running when
    // the result goes.
    std::unique_ptr<TestProcess> Start(const std::string& program, const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& env = {}) const;
    // The same for a command line whose argv[0] is a path, as a desktop
    // entry's Exec value names it.
    std::unique_ptr<TestProcess> StartCommand(const std::vector<std::string>& argv,
                                              const std::map<std::string, std::string>& env = {}) const;

    // The process running the named service on this machine (the holder of
    // its locked pid file), 0 when it does not run.
    int ServicePid(const std::string& service) const;
    // Sends the running service its stop control code and waits for it to
    // end; a service that has not ended after 10 s is killed. True when it
    // ended on the stop.
    bool StopService(const std::string& service) const;

private:
    ProgramResult RunFrom(const std::string& input, const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env) const;

    TempDir m_root;
    ProgramFolderGuard m_guard;
    std::string m_binDir;
    std::string m_logDir;
    int m_serverPort = 0;
    int m_localPort = 0;
};

// Makes the test stand for the client service of the machine root: writes
// the service's pid file there, owned by the test's uid, which is what the
// desktop roles check before they trust a local link.
void ClaimClientServicePidFile(const std::string& root);

// The lines of a log text (CR LF removed).
std::vector<std::string> LogLines(const std::string& text);
// A session's folders: HOME, the XDG folders below it as a session has them,
// and the runtime folder.
std::map<std::string, std::string> SessionFolders(const std::string& home, const std::string& runtime);
// The message part of a log line: what follows "] ".
std::string LogMessageOf(const std::string& line);
// The message parts of a log text's lines, lines without a prefix left out.
std::vector<std::string> LogMessages(const std::string& text);
// The bracketed prefix "[Tag Role pid]" of a log line.
std::string LogTagOf(const std::string& line);

#pragma once
// Runs programs as root on a remote computer over a logged-in connection.
//
// A root login runs them directly; any other account goes through
// `/usr/bin/sudo -k -S -p '' --`, with the login's password as one line on
// sudo's standard input (never on a command line), so the account needs sudo
// rights and no group membership. Who the login is comes from /usr/bin/id.
// Both are named by their full paths, never looked up in the login's PATH.
// The root helper is first asked for with `sudo -n` and no password: behind a
// sudoers rule that asks for none, the password is never sent. Otherwise it
// reaches sudo through the login's own shell (the workstation's sshd runs
// every command through it): an account that another user controls can
// learn it. Where the connection can hold a conversation, sudo
// starts one root helper (RootSession) that runs every later program, so the
// password is checked once per connection; elsewhere each program gets a sudo
// of its own, its input ended after the password. sudo resets the
// environment: the variables the caller gives (the panel's own, never the
// login's, which any program of the login could set) travel as
// `/usr/bin/env NAME=value` arguments in front of the program, with
// TESSALY_AUTO_ANSWER=1 so that the system's programs answer their boxes with
// the default button and write the outcome on standard error.
//
// The password lives only as long as this object.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "RemoteShell.h"
#include "RootSession.h"

class PrivilegedRunner {
public:
    // variables: the TESSALY_* values the programs run with (TargetVariables).
    PrivilegedRunner(RemoteShell& shell, std::string password, std::function<void(const std::string&)> log = {},
                     std::map<std::string, std::string> variables = {});
    ~PrivilegedRunner();
    PrivilegedRunner(const PrivilegedRunner&) = delete;
    PrivilegedRunner& operator=(const PrivilegedRunner&) = delete;

    // Learns once who the login is; 0, 87 when the given TESSALY_ROOT is no
    // absolute path of plain steps (logged), or the connection's code. The
    // other members call it when needed.
    int32_t Prepare();
    bool IsRoot() const { return m_isRoot; }
    // The computer's machine root (TESSALY_ROOT, "/" when unset), ending in "/".
    std::string MachineRoot() const;

    // Runs /bin/true as root: 0, 5 when sudo refuses (its text logged), or the connection's code.
    int32_t Probe();
    // Runs argv (argv[0] an absolute path) as root with the given variables.
    // 0 when it ran (its exit status and output in result), 5 when sudo
    // refused (its text logged), or the connection's code.
    int32_t Run(const std::vector<std::string>& argv, CommandResult& result);
    // What Run hands the connection: the environment prefix and, for an
    // account that is not root, sudo in front.
    std::vector<std::string> CommandLineFor(const std::vector<std::string>& argv) const;

private:
    void Log(const std::string& text) const;
    bool SudoRefused(const CommandResult& result) const;
    // Starts the root helper the first time a program is to run: 0 (the
    // helper runs, or programs go one by one), or 5 when sudo refused.
    int32_t StartSession(const std::string& firstProgram);
    int32_t RunOnItsOwn(const std::vector<std::string>& argv, CommandResult& result);
    std::vector<std::string> CommandLineFor(const std::vector<std::string>& argv, bool withPassword) const;

    RemoteShell& m_shell;
    std::string m_password;
    std::function<void(const std::string&)> m_log;
    bool m_prepared = false;
    bool m_refused = false;  // the given TESSALY_ROOT was refused
    bool m_isRoot = false;
    std::map<std::string, std::string> m_variables;
    bool m_sessionTried = false;
    bool m_sudoRefused = false;
    CommandResult m_sessionRefusal;  // sudo's refusal of the helper, answered to every later run
    RootSession m_session;
};

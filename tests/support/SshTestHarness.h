#pragma once
// ssh targets for tests of the remote workstation code, run as root.
//
// Each target is a loopback address of its own (127.0.0.2, .3, ...) served by
// an sshd that is this test's child (`/usr/sbin/sshd -D -e -f <its config>`),
// all on one free port, with its own host key, pid file and machine root
// (SetEnv TESSALY_ROOT and whatever the test adds: ports, time scale).
// Logins are real accounts, since sshd reads the shadow file: named
// "tessaly-t" + this process's id + random letters, with random passwords,
// homes in the test's folder and, for sudo accounts, a drop-in in
// /etc/sudoers.d checked by visudo first. The machine's own sshd, /etc/ssh
// and root's files are never touched. Accounts and drop-ins of test processes
// that no longer run are swept when a harness is made; this harness removes
// its own when it goes, after stopping its sshds and the services running
// under its targets' roots, and with each account what the account left
// directly in /tmp (not what an earlier account of the same uid left there).

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/TestProcess.h"

struct SshTestAccount {
    std::string Name;
    std::string Password;
    bool Sudo = false;
};

struct SshTestTarget {
    std::string Address;  // 127.0.0.N
    std::string Root;     // the target's machine root, ending in "/"
    std::map<std::string, std::string> Environment;  // what its sshd sets for every login
    std::string Folder;   // config, host key and pid file
    std::unique_ptr<TestProcess> Sshd;
};

class SshTestHarness {
public:
    // Why the harness cannot run here ("" when it can): it needs root,
    // /usr/sbin/sshd, useradd, chpasswd, userdel, sudo and visudo.
    static std::string Unavailable();

    SshTestHarness();
    ~SshTestHarness();
    SshTestHarness(const SshTestHarness&) = delete;
    SshTestHarness& operator=(const SshTestHarness&) = delete;

    const std::string& Folder() const { return m_folder.Path(); }
    // A new account; with sudo it may run anything as root with its password.
    const SshTestAccount& AddAccount(bool sudo);
    // A new target on the next address with the variables its logins get
    // (TESSALY_ROOT is set to the target's root unless given), which the
    // panel of this process is also given for it (PanelVariableName), and
    // loginOnly: variables its logins get and the panel does not (what a
    // login's own start-up files could set). Add the accounts first: only
    // they may log in.
    SshTestTarget& AddTarget(const std::map<std::string, std::string>& environment = {},
                             const std::map<std::string, std::string>& loginOnly = {});
    // The panel's variable that names a target's variables.
    static std::string PanelVariableName(const std::string& address);
    // Lets the accounts also log in with the keys of this authorized_keys
    // file (for tools that compare themselves with the password login).
    // Takes effect at the next start of a target's sshd.
    void AuthorizeKeys(const std::string& authorizedKeysFile) { m_authorizedKeys = authorizedKeysFile; }
    // Starts every target's sshd that does not run and waits until each
    // answers; false (with the reason in Error()) when one does not.
    bool Start();
    // Gives the target new host keys and restarts its sshd (a computer
    // reinstalled, or one pretending to be it).
    bool ReplaceHostKey(SshTestTarget& target);
    int Port() const { return m_port; }
    const std::string& Error() const { return m_error; }
    std::vector<std::unique_ptr<SshTestTarget>>& Targets() { return m_targets; }

    // What the account has made directly in /tmp: entries it owns that were
    // not there when it was made (a removed account's uid comes back).
    std::vector<std::string> TmpEntriesMadeBy(const SshTestAccount& account) const;

    // Ends the services still running under a target's root (their pid files): by pid, TERM, then KILL.
    static void StopServicesUnder(const std::string& root);

private:
    bool StartSshd(SshTestTarget& target);
    bool MakeHostKey(SshTestTarget& target);
    void WriteConfig(const SshTestTarget& target) const;
    void RemoveAccount(const SshTestAccount& account) const;

    TempDir m_folder;
    int m_port = 0;
    std::deque<SshTestAccount> m_accounts;
    std::map<std::string, std::set<std::string>> m_tmpEntriesBefore;  // by account name
    std::vector<std::unique_ptr<SshTestTarget>> m_targets;
    std::string m_error;
    std::string m_authorizedKeys;
};

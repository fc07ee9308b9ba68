#pragma once
// Users and groups of the tests' own, through nss_wrapper: the test program
// starts itself again with libnss_wrapper.so preloaded and the fixture files
// tests/fixtures/nss/passwd and group as the machine's accounts. The machine's
// own /etc files stay untouched (and still tell which accounts are local).
//
// Fixture accounts: root (0), nobody (65534), alice (5001), bob (5002);
// groups root (0), nogroup (65534), alice (5001), bob (5002),
// tessadmins (5100: alice), tessstaff (5101: alice, bob).

#include <map>
#include <string>

// The environment that makes a process read its accounts from the files
// passwd and group through nss_wrapper.
std::map<std::string, std::string> NssWrapperEnv(const std::string& passwd, const std::string& group);
// The same for the fixture accounts.
std::map<std::string, std::string> NssFixtureEnv(const std::string& sourceDir);
// Writes <folder>/passwd and <folder>/group, the fixture accounts followed by
// the given lines, and returns the environment that uses them.
std::map<std::string, std::string> WriteNssAccounts(const std::string& folder, const std::string& sourceDir,
                                                    const std::string& morePasswd, const std::string& moreGroup);

// Call first in main(); returns only once the wrapper is active.
void UseNssWrapperFixtures(int argc, char** argv, const std::string& sourceDir);

// The same with one more account whose home lies in a folder of the test run:
// the program writes passwd and group files (the fixtures plus
// "<login>:x:<uid>:<uid>" with home <folder>/home/<login>, its own group and
// "<login>steam" (uid + 197) holding it) into a new folder under /tmp, names
// the folder in TESSALY_NSS_ROOT and starts itself again with them. Call
// RemoveNssWrapperFolder() at the end of main().
void UseNssWrapperWithHomeUser(int argc, char** argv, const std::string& sourceDir, const std::string& login,
                               unsigned uid);
// Starts the program again with folder/passwd and folder/group as the
// machine's accounts, folder named in TESSALY_NSS_ROOT.
[[noreturn]] void RestartWithNssFolder(char** argv, const std::string& folder);
// TESSALY_NSS_ROOT ("" when not set).
std::string NssWrapperFolder();
void RemoveNssWrapperFolder();

// Runs a shell command line and returns what it printed on standard output
// (and its exit status).
std::string RunCommand(const std::string& commandLine, int* status = nullptr);
// A shell-quoted argument.
std::string ShellQuote(const std::string& text);

// Runs one test of the running test program again in a child process as the
// unprivileged uid/gid 65534 (setpriv), with TESSALY_TEST_CHILD=1 in its
// environment. Returns true when that test passed; output receives what the
// child printed. A child-only test skips itself unless InTestChild().
bool RunTestAsNobody(const std::string& testName, std::string* output = nullptr);
bool InTestChild();

/*
 * Lets a test program look up users and groups in files of its choice through the preloaded
 * libnss_wrapper, and runs shell commands for tests. A library is preloaded only when a program
 * starts, so the Use functions set the environment and execute the program anew; in the second
 * pass a variable is found set and they return. What the program held in memory before is lost. A
 * temporary account folder outlives the restart and is found again through TESSALY_NSS_ROOT until
 * it is removed.
 */
#include "support/NssWrapper.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/FileText.h"

std::map<std::string, std::string> NssWrapperEnv(const std::string& passwd, const std::string& group) {
    std::map<std::string, std::string> env{
        {"LD_PRELOAD", "libnss_wrapper.so"}, {"NSS_WRAPPER_PASSWD", passwd}, {"NSS_WRAPPER_GROUP", group}};
#ifdef __SANITIZE_ADDRESS__
    // The wrapper opens the C library with RTLD_DEEPBIND, which the address
    // sanitizer's runtime refuses (it stops the process at the first lookup).
    env.emplace("NSS_WRAPPER_DISABLE_DEEPBIND", "1");
#endif
    return env;
}

std::map<std::string, std::string> NssFixtureEnv(const std::string& sourceDir) {
    const std::string fixtures = sourceDir + "/tests/fixtures/nss/";
    return NssWrapperEnv(fixtures + "passwd", fixtures + "group");
}

// The additions are appended as they stand, so each account needs a full line with its own
// newline.
std::map<std::string, std::string> WriteNssAccounts(const std::string& folder, const std::string& sourceDir,
                                                    const std::string& morePasswd, const std::string& moreGroup) {
    const std::string fixtures = sourceDir + "/tests/fixtures/nss/";
    std::filesystem::create_directories(folder);
    WriteFileText(folder + "/passwd", ReadFileText(fixtures + "passwd") + morePasswd);
    WriteFileText(folder + "/group", ReadFileText(fixtures + "group") + moreGroup);
    return NssWrapperEnv(folder + "/passwd", folder + "/group");
}

namespace {
// Starts this program again with the environment added.
[[noreturn]] void RestartWith(char** argv, const std::map<std::string, std::string>& env) {
    // Overwrites values already set, LD_PRELOAD included.
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    // Reached only when execv failed, as it does not return otherwise.
    std::perror("execv");
    std::exit(127);
}
}  // namespace

void UseNssWrapperFixtures(int, char** argv, const std::string& sourceDir) {
    // The restart sets this variable, which keeps the second pass from restarting again. Accounts
    // the caller has already set up this way are kept.
    if (std::getenv("NSS_WRAPPER_PASSWD") != nullptr) return;
    RestartWith(argv, NssFixtureEnv(sourceDir));
}

void UseNssWrapperWithHomeUser(int, char** argv, const std::string& sourceDir, const std::string& login,
                               unsigned uid) {
    if (std::getenv("TESSALY_NSS_ROOT") != nullptr) return;
    // An array, not a pointer to a literal, because mkdtemp writes the final name into it.
    char folder[] = "/tmp/tessaly-nss-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::exit(127);
    ::chmod(folder, 0755);  // the account walks through it to its home
    const std::string root = folder;
    const std::string id = std::to_string(uid);
    std::filesystem::create_directories(root + "/home/" + login);
    // For login "tester" and uid 1000 this adds the user with a group 1000 of the same name, and a
    // group "testersteam" with id 1197 that lists the user as a member.
    WriteNssAccounts(root, sourceDir,
                     login + ":x:" + id + ":" + id + ":" + login + ":" + root + "/home/" + login + ":/bin/sh\n",
                     login + ":x:" + id + ":\n" + login + "steam:x:" + std::to_string(uid + 197) + ":" + login + "\n");
    RestartWithNssFolder(argv, root);
}

// Does not return. The folder must already hold passwd and group; TESSALY_NSS_ROOT stops
// UseNssWrapperWithHomeUser in the next pass.
void RestartWithNssFolder(char** argv, const std::string& folder) {
    ::setenv("TESSALY_NSS_ROOT", folder.c_str(), 1);
    RestartWith(argv, NssWrapperEnv(folder + "/passwd", folder + "/group"));
}

std::string NssWrapperFolder() {
    const char* folder = std::getenv("TESSALY_NSS_ROOT");
    return folder ? folder : "";
}

// Does nothing when no folder is set; errors while deleting are dropped. The variable is
// inherited, so a child calling this would delete its parent's folder too.
void RemoveNssWrapperFolder() {
    const std::string folder = NssWrapperFolder();
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

// Collects standard output only, unless the command line redirects more into it. The status is the
// shell's exit code, or -1 when it could not be started or was ended by a signal.
std::string RunCommand(const std::string& commandLine, int* status) {
    std::string output;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (pipe == nullptr) {
        if (status) *status = -1;
        return output;
    }
    std::array<char, 4096> buffer{};
    size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
    const int rc = ::pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // A single quote cannot stand inside single quotes, so the quoting is closed, an
            // escaped quote added and the quoting reopened: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Changing the ids needs the privilege to do so, and the new user must be able to execute the test
// binary. The test tells the two runs apart with InTestChild.
bool RunTestAsNobody(const std::string& testName, std::string* output) {
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return false;
    int status = -1;
    const std::string text =
        RunCommand("TESSALY_TEST_CHILD=1 setpriv --reuid=65534 --regid=65534 --clear-groups " +
                       ShellQuote(std::string(self, static_cast<size_t>(length))) +
                       " --gtest_filter=" + ShellQuote(testName) + " 2>&1",
                   &status);
    if (output) *output = text;
    // The exit status alone is not enough: a filter that matches no test, or a skipped test, also
    // ends with 0.
    return status == 0 && text.find("[  PASSED  ] 1 test") != std::string::npos;
}

bool InTestChild() {
    const char* flag = std::getenv("TESSALY_TEST_CHILD");
    return flag != nullptr && std::string(flag) == "1";
}

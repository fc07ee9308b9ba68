// What a program running as root keeps of an environment another user may
// have set: only the variables on its list, those that name folders or
// programs only where nobody else may change them; a loader variable that
// names another user's file makes the program refuse to start.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "EnvironmentAllowList.h"
#include "support/FileText.h"
#include "support/TempDir.h"

extern char** environ;

namespace {
constexpr uid_t Other = 65534;

// The whole environment for one case: only the variables given, the test's
// own put back afterwards.
class EnvironmentScope {
public:
    explicit EnvironmentScope(const std::map<std::string, std::string>& values) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            const char* equals = std::strchr(*entry, '=');
            if (equals != nullptr) m_former.emplace(std::string(static_cast<const char*>(*entry), equals), equals + 1);
        }
        Replace(values);
    }
    ~EnvironmentScope() { Replace(m_former); }
    static std::optional<std::string> Get(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

private:
    static void Replace(const std::map<std::string, std::string>& values) {
        ::clearenv();
        for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::map<std::string, std::string> m_former;
};

std::string LineStarting(const EnvironmentAllowList::Outcome& outcome, const std::string& head) {
    for (const std::string& line : EnvironmentAllowList::LogLines(outcome))
        if (line.rfind(head, 0) == 0) return line;
    return {};
}

class EnvironmentAllowListTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
        ::chmod(m_dir.Path().c_str(), 0755);
        for (const char* folder : {"own", "own/bin", "theirs", "theirs/bin", "open", "sticky", "sticky/inner"})
            std::filesystem::create_directories(m_dir / folder);
        ::chmod((m_dir / "open").c_str(), 0777);
        ::chmod((m_dir / "sticky").c_str(), 01777);
        for (const char* folder : {"theirs", "theirs/bin"}) ASSERT_EQ(::chown((m_dir / folder).c_str(), Other, Other), 0);
        for (const char* program : {"own/bin/viewer", "theirs/bin/viewer", "own/bin/theirs-viewer"}) {
            WriteFileText(m_dir / program, "#!/bin/sh\n");
            ::chmod((m_dir / program).c_str(), 0755);
        }
        ASSERT_EQ(::chown((m_dir / "own/bin/theirs-viewer").c_str(), Other, Other), 0);
    }
    std::string At(const std::string& relative) const { return m_dir / relative; }
    TempDir m_dir;
};
}  // namespace

// What loads code or configuration into the process, or hands a child
// another user's, is not on the list: cleared, with one line of names.
TEST_F(EnvironmentAllowListTest, OnlyTheVariablesOnTheListAreKept) {
    const std::map<std::string, std::string> given = {
        {"OPENSSL_CONF", At("theirs/openssl.cnf")}, {"OPENSSL_MODULES", At("theirs")},
        {"OPENSSL_ENGINES", At("theirs")},          {"GCONV_PATH", At("theirs")},
        {"GTK_MODULES", "theirs"},                  {"GTK_PATH", At("theirs")},
        {"GIO_EXTRA_MODULES", At("theirs")},        {"QT_PLUGIN_PATH", At("own")},
        {"QT_QPA_PLATFORMTHEME", "gtk3"},           {"QT_QPA_PLATFORM_PLUGIN_PATH", At("own")},
        {"LOCPATH", At("theirs")},                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
        {"XDG_CURRENT_DESKTOP", "theirs"},          {"LD_AUDIT", "libaudit.so"},
        {"LANG", "C.UTF-8"},                        {"LC_ALL", "C.UTF-8"},
        {"TERM", "xterm"},                          {"DISPLAY", ":7"},
        {"XAUTHORITY", At("theirs/.Xauthority")},   {"TESSALY_TIME_SCALE", "0.5"},
        {"QT_QPA_PLATFORM", "xcb"},                 {"DPKG_ROOT", "/"},
    };
    EnvironmentScope scope(given);
    const EnvironmentAllowList::Outcome outcome = EnvironmentAllowList::Apply();
    for (const char* kept : {"LANG", "LC_ALL", "TERM", "DISPLAY", "XAUTHORITY", "TESSALY_TIME_SCALE", "QT_QPA_PLATFORM",
                             "DPKG_ROOT"})
        EXPECT_EQ(EnvironmentScope::Get(kept), given.at(kept)) << kept;
    const std::vector<std::string> cleared = {
        "DBUS_SESSION_BUS_ADDRESS", "GCONV_PATH",      "GIO_EXTRA_MODULES", "GTK_MODULES",
        "GTK_PATH",                 "LD_AUDIT",        "LOCPATH",           "OPENSSL_CONF",
        "OPENSSL_ENGINES",          "OPENSSL_MODULES", "QT_PLUGIN_PATH",    "QT_QPA_PLATFORMTHEME",
        "QT_QPA_PLATFORM_PLUGIN_PATH", "XDG_CURRENT_DESKTOP"};
    for (const std::string& name : cleared) EXPECT_EQ(EnvironmentScope::Get(name), std::nullopt) << name;
    EXPECT_EQ(outcome.Cleared, cleared);
    EXPECT_TRUE(outcome.Ignored.empty());
    EXPECT_EQ(LineStarting(outcome, "Cleared"),
              "Cleared from the environment, as a program run as root needs none of it: DBUS_SESSION_BUS_ADDRESS, "
              "GCONV_PATH, GIO_EXTRA_MODULES, GTK_MODULES, GTK_PATH, LD_AUDIT, LOCPATH, OPENSSL_CONF, OPENSSL_ENGINES, "
              "OPENSSL_MODULES, QT_PLUGIN_PATH, QT_QPA_PLATFORMTHEME, QT_QPA_PLATFORM_PLUGIN_PATH, XDG_CURRENT_DESKTOP");
}

// The service manager's variables reach a service it started (its parent is
// process 1) and nothing a caller runs: a caller's NOTIFY_SOCKET would have
// root tell its status to a socket of the caller's choosing.
TEST_F(EnvironmentAllowListTest, TheServiceManagersVariablesAreKeptOnlyFromProcessOne) {
    const std::map<std::string, std::string> given = {{"NOTIFY_SOCKET", At("theirs/notify")},
                                                      {"WATCHDOG_USEC", "100000"},
                                                      {"WATCHDOG_PID", "77"},
                                                      {"INVOCATION_ID", "0123456789abcdef0123456789abcdef"},
                                                      {"JOURNAL_STREAM", "8:1234"}};
    const auto allKept = [&] {
        for (const auto& [name, value] : given)
            if (EnvironmentScope::Get(name) != value) return false;
        return true;
    };
    {
        EnvironmentScope scope(given);
        EnvironmentAllowList::Apply();
        for (const auto& [name, value] : given) EXPECT_EQ(EnvironmentScope::Get(name), std::nullopt) << name;
    }
    // Process 1 of a pid namespace of the test's own starts the one that applies the list.
    EnvironmentScope scope(given);
    const pid_t outer = ::fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        if (::unshare(CLONE_NEWPID) != 0) ::_exit(3);
        const pid_t first = ::fork();
        if (first < 0) ::_exit(3);
        if (first == 0) {
            const pid_t started = ::fork();
            if (started == 0) {
                EnvironmentAllowList::Apply();
                ::_exit(::getppid() == 1 && allKept() ? 0 : 1);
            }
            int status = 0;
            ::waitpid(started, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
        }
        int status = 0;
        ::waitpid(first, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a variable was cleared; 3: no pid namespace";
}

// A platform that is no display of the machine's (vnc serves the windows to
// the network, with no password) and a locale read from a folder are not
// taken; the platforms root shows windows on are.
TEST_F(EnvironmentAllowListTest, OnlyTheDisplaysPlatformsAndLocalesWithoutAFolderAreTaken) {
    const struct {
        const char* name;
        std::string value;
        bool kept;
    } cases[] = {
        {"QT_QPA_PLATFORM", "xcb", true},
        {"QT_QPA_PLATFORM", "wayland", true},
        {"QT_QPA_PLATFORM", "offscreen", true},
        {"QT_QPA_PLATFORM", "vnc:port=5901", false},
        {"QT_QPA_PLATFORM", "vnc", false},
        {"QT_QPA_PLATFORM", "linuxfb", false},
        {"QT_QPA_PLATFORM", "xcb:vnc", false},
        {"LANG", "de_DE.UTF-8", true},
        {"LANG", At("theirs/locale"), false},
        {"LC_MESSAGES", "./theirs", false},
        {"TERM", "../../home/u/terminfo", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EnvironmentScope scope({{c.name, c.value}});
        const EnvironmentAllowList::Outcome outcome = EnvironmentAllowList::Apply();
        EXPECT_EQ(EnvironmentScope::Get(c.name), c.kept ? std::optional<std::string>(c.value) : std::nullopt);
        EXPECT_EQ(outcome.Ignored, c.kept ? std::vector<std::string>{} : std::vector<std::string>{c.name});
    }
}

TEST_F(EnvironmentAllowListTest, FoldersAreKeptWhereNobodyElseMayChangeThem) {
    ASSERT_EQ(::symlink(At("theirs/bin").c_str(), At("own/link").c_str()), 0);
    ASSERT_EQ(::symlink(At("own/bin").c_str(), At("own/roots-link").c_str()), 0);
    const struct {
        std::string path;
        bool kept;
    } cases[] = {
        {At("own/bin"), true},
        {At("own/missing/folder"), true},
        // Anybody may add an entry to it.
        {At("sticky"), false},
        // Root's own below it: nobody else may rename or replace it.
        {At("sticky/inner"), true},
        {At("theirs"), false},
        {At("open"), false},
        // A link is judged by where it leads.
        {At("own/link"), false},
        {At("own/roots-link"), true},
        {"relative/bin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EnvironmentScope scope({{"XDG_DATA_DIRS", c.path}});
        EnvironmentAllowList::Apply();
        EXPECT_EQ(EnvironmentScope::Get("XDG_DATA_DIRS"), c.kept ? std::optional<std::string>(c.path) : std::nullopt);
    }
}

TEST_F(EnvironmentAllowListTest, EntriesOfOtherUsersAreIgnoredWithOneLine) {
    const std::string ownBin = At("own/bin");
    EnvironmentScope scope({
        {"PATH", At("theirs/bin") + ":" + ownBin + "::/usr/bin:" + At("open")},
        {"XDG_CONFIG_HOME", At("theirs")},
        {"XDG_DATA_DIRS", At("theirs") + ":/usr/share"},
        {"XDG_RUNTIME_DIR", At("own")},
        {"BROWSER", "viewer %s"},
    });
    const EnvironmentAllowList::Outcome outcome = EnvironmentAllowList::Apply();
    EXPECT_TRUE(outcome.Refused.empty());
    EXPECT_TRUE(outcome.Cleared.empty());
    EXPECT_EQ(EnvironmentScope::Get("PATH"), ownBin + ":/usr/bin");
    EXPECT_EQ(EnvironmentScope::Get("XDG_CONFIG_HOME"), std::nullopt);
    EXPECT_EQ(EnvironmentScope::Get("XDG_DATA_DIRS"), "/usr/share");
    EXPECT_EQ(EnvironmentScope::Get("XDG_RUNTIME_DIR"), At("own"));
    // Found in a trusted folder of PATH and root's own: kept.
    EXPECT_EQ(EnvironmentScope::Get("BROWSER"), "viewer %s");
    EXPECT_EQ(EnvironmentAllowList::LogLines(outcome),
              std::vector<std::string>{"Ignored from the environment, as another user may change it: PATH entry " +
                                       At("theirs/bin") + ", PATH entry \"\", PATH entry " + At("open") +
                                       ", XDG_CONFIG_HOME entry " + At("theirs") + ", XDG_DATA_DIRS entry " +
                                       At("theirs")});
}

// A sticky folder open to all in PATH (/tmp), another user's home and
// temporary folder: root runs nothing from the first and keeps nothing in the
// others, taking its own home instead.
TEST_F(EnvironmentAllowListTest, PathHomeAndTemporaryFolderAreRootsOwn) {
    const std::string ownBin = At("own/bin");
    {
        EnvironmentScope scope({{"PATH", At("sticky") + ":" + ownBin + ":/usr/bin"},
                                {"HOME", At("theirs")},
                                {"TMPDIR", At("theirs/bin")}});
        const EnvironmentAllowList::Outcome outcome = EnvironmentAllowList::Apply();
        EXPECT_EQ(EnvironmentScope::Get("PATH"), ownBin + ":/usr/bin");
        EXPECT_EQ(EnvironmentScope::Get("HOME"), std::string(::getpwuid(0)->pw_dir));
        EXPECT_EQ(EnvironmentScope::Get("TMPDIR"), std::nullopt);
        EXPECT_EQ(EnvironmentAllowList::LogLines(outcome),
                  std::vector<std::string>{"Ignored from the environment, as another user may change it: PATH entry " +
                                           At("sticky") + ", HOME, TMPDIR"});
    }
    // Root's own are kept; a PATH of nothing trusted becomes the system's.
    EnvironmentScope own({{"HOME", At("own")}, {"TMPDIR", ownBin}, {"PATH", At("theirs/bin")}});
    const EnvironmentAllowList::Outcome outcome = EnvironmentAllowList::Apply();
    EXPECT_EQ(outcome.Ignored, std::vector<std::string>{"PATH entry " + At("theirs/bin")});
    EXPECT_EQ(EnvironmentScope::Get("HOME"), At("own"));
    EXPECT_EQ(EnvironmentScope::Get("TMPDIR"), ownBin);
    EXPECT_EQ(EnvironmentScope::Get("PATH"), "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
}

TEST_F(EnvironmentAllowListTest, ABrowserOfAnotherUserIsDropped) {
    const std::string browsers[] = {At("theirs/bin/viewer") + " %s", At("own/bin/theirs-viewer"),
                                    "firefox:" + At("theirs/bin/viewer"), "no-such-browser-anywhere"};
    for (const std::string& browser : browsers) {
        SCOPED_TRACE(browser);
        EnvironmentScope scope({{"PATH", At("theirs/bin") + ":/usr/bin"}, {"BROWSER", browser}});
        const EnvironmentAllowList::Outcome outcome = EnvironmentAllowList::Apply();
        EXPECT_EQ(EnvironmentScope::Get("BROWSER"), std::nullopt);
        EXPECT_NE(LineStarting(outcome, "Ignored").find("BROWSER"), std::string::npos);
    }
    // A bare name found only in another user's folder of PATH is theirs too.
    EnvironmentScope scope({{"PATH", At("theirs/bin")}, {"BROWSER", "viewer"}});
    EnvironmentAllowList::Apply();
    EXPECT_EQ(EnvironmentScope::Get("BROWSER"), std::nullopt);
    EXPECT_NE(EnvironmentScope::Get("PATH"), At("theirs/bin"));
}

TEST_F(EnvironmentAllowListTest, ALoaderVariableOfAnotherUserRefusesTheStart) {
    const struct {
        const char* name;
        std::string value;
        bool refused;
    } cases[] = {
        {"LD_PRELOAD", At("theirs/bin/viewer"), true},
        {"LD_PRELOAD", "libnss_wrapper.so " + At("theirs/bin/viewer"), true},
        {"LD_LIBRARY_PATH", "/usr/lib:" + At("theirs"), true},
        {"LD_AUDIT", At("open") + "/audit.so", true},
        {"LD_LIBRARY_PATH", "/usr/lib:" + At("own/bin"), false},
        {"LD_PRELOAD", "libnss_wrapper.so", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EnvironmentScope scope({{c.name, c.value}});
        const EnvironmentAllowList::Outcome outcome = EnvironmentAllowList::Apply();
        EXPECT_EQ(!outcome.Refused.empty(), c.refused);
        const std::vector<std::string> lines = EnvironmentAllowList::LogLines(outcome);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().rfind("Refusing to start as root", 0) == 0, c.refused);
    }
}

// The accounts and loader a test gives its programs are kept on a machine
// root of the test's own, and nowhere else.
TEST_F(EnvironmentAllowListTest, TheTestsLoaderAndAccountsAreKeptOnlyOnATestsMachineRoot) {
    const std::map<std::string, std::string> plumbing = {
        {"LD_PRELOAD", "libnss_wrapper.so"},
        {"NSS_WRAPPER_PASSWD", At("own/passwd")},
        {"NSS_WRAPPER_GROUP", At("own/group")},
    };
    const struct {
        std::optional<std::string> root;
        bool kept;
    } cases[] = {
        {At("own"), true},
        {std::nullopt, false},
        {"/", false},
        {At("theirs"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root.value_or("(none)"));
        std::map<std::string, std::string> given = plumbing;
        if (c.root) given["TESSALY_ROOT"] = *c.root;
        EnvironmentScope scope(given);
        EnvironmentAllowList::Apply();
        for (const auto& [name, value] : plumbing)
            EXPECT_EQ(EnvironmentScope::Get(name), c.kept ? std::optional<std::string>(value) : std::nullopt) << name;
    }
}

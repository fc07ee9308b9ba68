// What a program running as root takes from an environment another user may
// have set: entries in folders of another user, or writable by anyone, are
// ignored, a browser of another user is dropped, and a loader variable that
// names such a file makes the program refuse to start.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "ForeignEnvironment.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace {
// Passed to chown as a bare number, so no account with this id has to exist.
constexpr uid_t Other = 65534;

// Sets variables for one case and puts back what was there before.
class EnvironmentScope {
public:
    // In the argument as in the stored values, nullopt means that the variable is not set.
    explicit EnvironmentScope(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* former = std::getenv(name.c_str());
            // Copied into a string before Set runs, because setenv may invalidate the pointer that
            // getenv returned.
            m_former[name] = former ? std::optional<std::string>(former) : std::nullopt;
            Set(name, value);
        }
    }
    // Restores only the names given to the constructor, so a case has to list each variable that
    // it wants back after Clean has changed it.
    ~EnvironmentScope() {
        for (const auto& [name, value] : m_former) Set(name, value);
    }
    // Keeps a variable that is unset apart from one that is set but empty.
    static std::optional<std::string> Get(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

private:
    static void Set(const std::string& name, const std::optional<std::string>& value) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> m_former;
};

class ForeignEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so without root none of these cases runs.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
        ::chmod(m_dir.Path().c_str(), 0755);
        // The folders are created under the umask, so the modes that open two of them to everyone
        // are set by chmod afterwards.
        for (const char* folder : {"own", "own/bin", "theirs", "theirs/bin", "open", "sticky", "sticky/inner"})
            std::filesystem::create_directories(m_dir / folder);
        ::chmod((m_dir / "open").c_str(), 0777);
        ::chmod((m_dir / "sticky").c_str(), 01777);
        // Only the folders change owner. The viewer written into theirs/bin below stays root's
        // file, so when it is turned down, the reason is the folder above it.
        for (const char* folder : {"theirs", "theirs/bin"}) ASSERT_EQ(::chown((m_dir / folder).c_str(), Other, Other), 0);
        for (const char* program : {"own/bin/viewer", "theirs/bin/viewer", "own/bin/theirs-viewer"}) {
            WriteFileText(m_dir / program, "#!/bin/sh\n");
            ::chmod((m_dir / program).c_str(), 0755);
        }
        // The reverse arrangement: another user's file in a folder of root's.
        ASSERT_EQ(::chown((m_dir / "own/bin/theirs-viewer").c_str(), Other, Other), 0);
    }
    std::string At(const std::string& relative) const { return m_dir / relative; }
    TempDir m_dir;
};
}  // namespace

TEST_F(ForeignEnvironmentTest, TrustedPathsBelongToRootAndAreNotWritableByAnyone) {
    // A path is judged with the folders above it, and one that does not exist by the part that
    // does. A relative path is turned down whatever it names.
    const struct {
        std::string path;
        bool trusted;
    } cases[] = {
        {At("own/bin"), true},
        {At("own/bin/viewer"), true},
        {At("own/missing/folder"), true},
        // Anybody may add a program to it.
        {At("sticky"), false},
        // Root's own below it: nobody else may rename or replace it.
        {At("sticky/inner"), true},
        {At("theirs"), false},
        {At("theirs/bin/viewer"), false},
        {At("own/bin/theirs-viewer"), false},
        {At("open"), false},
        {"relative/bin", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ForeignEnvironment::IsTrusted(c.path), c.trusted) << c.path;
    // A link into another user's folder is judged by where it leads.
    ASSERT_EQ(::symlink(At("theirs/bin").c_str(), At("own/link").c_str()), 0);
    // Root made the link, in its own folder, so only the target can make the answer false.
    EXPECT_FALSE(ForeignEnvironment::IsTrusted(At("own/link")));
}

TEST_F(ForeignEnvironmentTest, EntriesOfOtherUsersAreIgnoredWithOneLine) {
    const std::string ownBin = At("own/bin");
    // The "::" in PATH forms an empty entry, which is conventionally read as the current folder.
    // Both loader variables are unset so that values from the test run's own environment cannot
    // fill Refused.
    EnvironmentScope scope({
        {"PATH", At("theirs/bin") + ":" + ownBin + "::/usr/bin:" + At("open")},
        {"QT_PLUGIN_PATH", At("theirs")},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", ownBin + ":" + At("theirs/bin")},
        {"XDG_CONFIG_HOME", At("theirs")},
        {"XDG_DATA_DIRS", At("theirs") + ":/usr/share"},
        {"XDG_RUNTIME_DIR", At("own")},
        {"XDG_CURRENT_DESKTOP", "theirs"},
        {"BROWSER", "viewer %s"},
        {"LD_PRELOAD", std::nullopt},
        {"LD_LIBRARY_PATH", std::nullopt},
    });
    // Clean changes the environment of this process directly; the outcome holds what the log line
    // needs and any reason to refuse.
    const ForeignEnvironment::Outcome outcome = ForeignEnvironment::Clean();
    EXPECT_TRUE(outcome.Refused.empty());
    EXPECT_EQ(EnvironmentScope::Get("PATH"), ownBin + ":/usr/bin");
    // When no entry is left, the variable is removed and not kept as an empty one.
    EXPECT_EQ(EnvironmentScope::Get("QT_PLUGIN_PATH"), std::nullopt);
    EXPECT_EQ(EnvironmentScope::Get("QT_QPA_PLATFORM_PLUGIN_PATH"), ownBin);
    EXPECT_EQ(EnvironmentScope::Get("XDG_CONFIG_HOME"), std::nullopt);
    EXPECT_EQ(EnvironmentScope::Get("XDG_DATA_DIRS"), "/usr/share");
    EXPECT_EQ(EnvironmentScope::Get("XDG_RUNTIME_DIR"), At("own"));
    // This one holds a name and not a path, so it stays as it was.
    EXPECT_EQ(EnvironmentScope::Get("XDG_CURRENT_DESKTOP"), "theirs");
    // Found in a trusted folder of PATH and root's own: kept.
    EXPECT_EQ(EnvironmentScope::Get("BROWSER"), "viewer %s");
    // The line follows the order of the variables, and within PATH the order of its entries; the
    // dropped empty entry appears as "".
    EXPECT_EQ(ForeignEnvironment::LogLine(outcome),
              "Ignored from the environment, as another user may change it: PATH entry " + At("theirs/bin") +
                  ", PATH entry \"\", PATH entry " + At("open") + ", QT_PLUGIN_PATH entry " + At("theirs") +
                  ", QT_QPA_PLATFORM_PLUGIN_PATH entry " + At("theirs/bin") + ", XDG_CONFIG_HOME entry " +
                  At("theirs") + ", XDG_DATA_DIRS entry " + At("theirs"));
}

// A sticky folder open to all in PATH (/tmp), another user's home and
// temporary folder: root runs nothing from the first and keeps nothing in the
// others, taking its own home instead.
TEST_F(ForeignEnvironmentTest, PathHomeAndTemporaryFolderAreRootsOwn) {
    const std::string ownBin = At("own/bin");
    EnvironmentScope scope({{"PATH", At("sticky") + ":" + ownBin + ":/usr/bin"},
                            {"HOME", At("theirs")},
                            {"TMPDIR", At("theirs/bin")}});
    const ForeignEnvironment::Outcome outcome = ForeignEnvironment::Clean();
    EXPECT_EQ(EnvironmentScope::Get("PATH"), ownBin + ":/usr/bin");
    // HOME is replaced by the home folder that the user database gives for uid 0, whereas TMPDIR
    // is simply removed.
    EXPECT_EQ(EnvironmentScope::Get("HOME"), std::string(::getpwuid(0)->pw_dir));
    EXPECT_EQ(EnvironmentScope::Get("TMPDIR"), std::nullopt);
    EXPECT_EQ(ForeignEnvironment::LogLine(outcome),
              "Ignored from the environment, as another user may change it: PATH entry " + At("sticky") +
                  ", HOME, TMPDIR");
    // Root's own are kept.
    EnvironmentScope own({{"HOME", At("own")}, {"TMPDIR", ownBin}});
    // The first scope is still alive, so PATH already holds its cleaned value and nothing is left
    // to name. The inner scope is destroyed first, which puts the values back in reverse order.
    EXPECT_EQ(ForeignEnvironment::LogLine(ForeignEnvironment::Clean()), "");
    EXPECT_EQ(EnvironmentScope::Get("HOME"), At("own"));
}

TEST_F(ForeignEnvironmentTest, ABrowserOfAnotherUserIsDropped) {
    // In turn: a command with an argument, another user's program in root's folder, a
    // colon-separated list with one such program in it, and a name that is found nowhere. Each
    // time the whole variable goes, even in the list case where only one entry is at fault.
    const std::string browsers[] = {At("theirs/bin/viewer") + " %s", At("own/bin/theirs-viewer"),
                                    "firefox:" + At("theirs/bin/viewer"), "no-such-browser-anywhere"};
    for (const std::string& browser : browsers) {
        SCOPED_TRACE(browser);
        // A new scope for each round, because Clean has changed both variables in the round
        // before.
        EnvironmentScope scope({{"PATH", At("theirs/bin") + ":/usr/bin"}, {"BROWSER", browser}});
        const ForeignEnvironment::Outcome outcome = ForeignEnvironment::Clean();
        EXPECT_EQ(EnvironmentScope::Get("BROWSER"), std::nullopt);
        EXPECT_NE(ForeignEnvironment::LogLine(outcome).find("BROWSER"), std::string::npos);
    }
    // A bare name found only in another user's folder of PATH is theirs too.
    EnvironmentScope scope({{"PATH", At("theirs/bin")}, {"BROWSER", "viewer"}});
    ForeignEnvironment::Clean();
    EXPECT_EQ(EnvironmentScope::Get("BROWSER"), std::nullopt);
    // Only the loss of the sole entry is checked, not what PATH holds instead.
    EXPECT_NE(EnvironmentScope::Get("PATH"), At("theirs/bin"));
}

TEST_F(ForeignEnvironmentTest, ALoaderVariableOfAnotherUserRefusesTheStart) {
    // One entry of another user is enough to refuse, wherever it stands in a list separated by
    // spaces or colons. A bare library name has no folder to judge and is accepted. The audit.so
    // case needs no such file: the folder open to everyone decides.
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
        // The dynamic loader read these variables when the process started, so setting them now
        // loads nothing here, and the values may name files that are not libraries.
        EnvironmentScope scope({{c.name, c.value}});
        const ForeignEnvironment::Outcome outcome = ForeignEnvironment::Clean();
        EXPECT_EQ(!outcome.Refused.empty(), c.refused);
        // The log line has to agree with Refused in both directions: it starts with the refusal
        // exactly when the start is refused.
        EXPECT_EQ(ForeignEnvironment::LogLine(outcome).rfind("Refusing to start as root", 0) == 0, c.refused);
    }
}

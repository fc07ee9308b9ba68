/*
 * Exercises the self-update helpers: the stored updating flag and temporary program path, the
 * replacement of an executable, and the clean-up after an upgrade. The temporary path lives in two
 * places, a stored value behind SetTempBinaryPath and a process-wide variable behind
 * TempBinaryPath(), and the clean-up has to leave both empty. The fixture points TESSALY_ROOT at a
 * fresh directory for each test, while the files for the clean-up are made beside the test
 * program. Results are read back from disk and from the log text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "GlobalsUpdate.h"
#include "LogFixture.h"
#include "UtilPaths.h"

namespace {

class SelfUpdateTest : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        ::setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        // The variable outlives a test, so a path left by an earlier one must not reach this one.
        Globals::TempBinaryPath().clear();
    }
    void TearDown() override {
        // The results are ignored because many of these paths were deleted by the test or never
        // made. For a link, unlink removes the link and not its target.
        for (const std::string& path : m_created) ::unlink(path.c_str());
        Globals::TempBinaryPath().clear();
        LogFixture::TearDown();
    }
    // A file beside the test program (the folder the clean-up accepts), removed after the test.
    std::string Beside(const std::string& name) {
        // The process id keeps test programs running at the same time in this folder off each
        // other's files.
        const std::string path = Util::AppPath() + name + "-" + std::to_string(::getpid());
        m_created.push_back(path);
        // The log name is noted even if the test never writes one.
        m_created.push_back(path + ".log");
        return path;
    }
    static bool Exists(const std::string& path) {
        // lstat looks at the link itself, so a link counts as present whatever its target is.
        struct stat info{};
        return ::lstat(path.c_str(), &info) == 0;
    }

    TempDir m_root;
    std::vector<std::string> m_created;
};

}  // namespace

TEST_F(SelfUpdateTest, RegistryValuesComeAndGo) {
    EXPECT_FALSE(Globals::IsUpdating());
    Globals::SetUpdating(true);
    EXPECT_TRUE(Globals::IsUpdating());
    Globals::SetUpdating(false);
    EXPECT_FALSE(Globals::IsUpdating());
    Globals::SetUpdating(false);  // absent stays absent

    EXPECT_EQ(Globals::GetTempBinaryPath(), "");
    Globals::SetTempBinaryPath("/opt/x/QAVClient-new");
    EXPECT_EQ(Globals::GetTempBinaryPath(), "/opt/x/QAVClient-new");
    Globals::SetTempBinaryPath("");
    EXPECT_EQ(Globals::GetTempBinaryPath(), "");
}

TEST_F(SelfUpdateTest, ReplacementIsCompleteOrNothing) {
    const std::string installed = m_root / "QAVClient";
    const std::string source = m_root / "QAVClient-new";
    std::string payload;
    // 7 is odd, so the bytes run through all 256 values, zero first. A copy that stopped at a zero
    // byte or translated line ends would not match.
    for (int i = 0; i < 200000; ++i) payload += static_cast<char>(i * 7);
    WriteFileText(installed, "old program");
    WriteFileText(source, payload);

    // A source that cannot be read leaves the installed file as it was.
    EXPECT_EQ(Globals::ReplaceExecutable(m_root / "missing", installed), 2);
    EXPECT_EQ(ReadFileText(installed), "old program");
    // So does a target folder that is not there.
    EXPECT_NE(Globals::ReplaceExecutable(source, m_root / "no-folder/QAVClient"), 0);
    // The failed attempt must not create the missing folder either.
    EXPECT_FALSE(Exists(m_root / "no-folder"));

    ASSERT_EQ(Globals::ReplaceExecutable(source, installed), 0);
    EXPECT_EQ(ReadFileText(installed), payload);
    EXPECT_FALSE(Exists(installed + ".copying"));
    struct stat info{};
    ASSERT_EQ(::stat(installed.c_str(), &info), 0);
    // Mode 0755 passes; 0750 would give 0 here and fail.
    EXPECT_EQ(info.st_mode & 0005, 0005u);  // read and execute for everyone
    EXPECT_EQ(info.st_mode & 0700, 0700u);
}

TEST_F(SelfUpdateTest, CleanupDeletesTheTemporaryProgramAndImportsItsLog) {
    const std::string temp = Beside("QAVTest-new");
    WriteFileText(temp, "program");
    WriteFileText(temp + ".log", "2026-01-01 10:00:00 [Client 42] Copying new version over\r\n\r\n");
    Globals::SetTempBinaryPath(temp);
    Globals::TempBinaryPath() = temp;
    Globals::UpgradeCleanup();
    EXPECT_FALSE(Exists(temp));
    EXPECT_FALSE(Exists(temp + ".log"));
    EXPECT_EQ(Globals::GetTempBinaryPath(), "");
    EXPECT_EQ(Globals::TempBinaryPath(), "");
    const std::string log = LogText();
    EXPECT_NE(log.find("Temporary upgrade file deleted: " + temp + "\r\n"), std::string::npos);
    // Heading and entry are searched as one string: the imported line must follow directly and
    // keep its own time stamp.
    EXPECT_NE(log.find("Importing log entries from " + temp + ".log\r\n2026-01-01 10:00:00 [Client 42] Copying new "
                       "version over\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("Import from " + temp + ".log complete"), std::string::npos);
}

TEST_F(SelfUpdateTest, CleanupCases) {
    // Gone already: logged, and the registry value still goes.
    const std::string gone = Beside("QAVTest-gone");
    Globals::SetTempBinaryPath(gone);
    Globals::TempBinaryPath() = gone;
    Globals::UpgradeCleanup();
    EXPECT_NE(LogText().find("Temporary upgrade does not exist: " + gone), std::string::npos);
    EXPECT_EQ(Globals::GetTempBinaryPath(), "");

    // A name with an extension is deleted, but there is no log to import.
    const std::string dotted = Beside("QAVTest.new");
    WriteFileText(dotted, "program");
    WriteFileText(dotted + ".log", "not imported");
    // Only the variable is set here, which shows that the clean-up takes its path from there and
    // not from the stored value.
    Globals::TempBinaryPath() = dotted;
    Globals::UpgradeCleanup();
    EXPECT_FALSE(Exists(dotted));
    EXPECT_TRUE(Exists(dotted + ".log"));
    EXPECT_EQ(LogText().find("not imported"), std::string::npos);

    // Outside the program's folder, or a link: nothing is deleted.
    const std::string victim = m_root / "precious";
    WriteFileText(victim, "keep me");
    const std::string link = Beside("QAVTest-link");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    // In turn: a file in another folder, a link in the right folder, a path that climbs out with
    // "..", and the running program itself. Each is refused, yet both copies of the path are still
    // cleared.
    for (const std::string& path : {victim, link, Util::AppPath() + "../tests/" + "QAVTest", Util::Self()}) {
        Globals::SetTempBinaryPath(path);
        Globals::TempBinaryPath() = path;
        Globals::UpgradeCleanup();
        EXPECT_EQ(Globals::GetTempBinaryPath(), "") << path;
        EXPECT_EQ(Globals::TempBinaryPath(), "") << path;
    }
    EXPECT_EQ(ReadFileText(victim), "keep me");
    EXPECT_TRUE(Exists(link));
    EXPECT_TRUE(Exists(Util::Self()));
    EXPECT_EQ(LogText().find("Temporary upgrade file deleted: " + victim), std::string::npos);
    EXPECT_EQ(LogText().find("Temporary upgrade file deleted: " + link), std::string::npos);
}

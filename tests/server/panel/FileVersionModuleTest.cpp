// File version numbers: comparison and text, the programs' own versions, and
// the list of files a client installation is made of.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "FileVersionModule.h"
#include "RemoteServiceModule.h"
#include "UtilIdentity.h"

namespace {
// Packs the four parts into 16 bits each, the major part on top: V(1, 2, 3, 4) is
// 0x0001000200030004. Each part must stay within 65535, or it spills into the part above it.
uint64_t V(uint64_t major, uint64_t minor, uint64_t build, uint64_t revision) {
    return (major << 48) | (minor << 32) | (build << 16) | revision;
}
// The environment variable must be set, because a std::string cannot be built from a null pointer.
std::string BinDir() { return std::string(std::getenv("TESSALY_BIN_DIR")) + "/"; }
}  // namespace

TEST(FileVersionModuleTest, ComparesAndWritesVersionNumbers) {
    struct Case {
        uint64_t A;
        uint64_t B;
        int32_t Comparison;
        const char* TextOfA;
    };
    const Case cases[] = {
        {V(2, 0, 0, 0), V(1, 99, 99, 99), 1, "2.0.0.0"},
        {V(1, 2, 40000, 1), V(1, 2, 30000, 9), 1, "1.2.40000.1"},
        {V(1, 2, 3, 4), V(1, 2, 3, 5), -1, "1.2.3.4"},
        {V(5, 1, 2600, 2180), V(5, 1, 2600, 2180), 0, "5.1.2600.2180"},
        {V(65535, 0, 0, 0), V(1, 0, 0, 0), 1, "65535.0.0.0"},
        {V(1, 0, 65535, 65535), V(1, 1, 0, 0), -1, "1.0.65535.65535"},
        {0, V(0, 0, 0, 1), -1, "0.0.0.0"},
        {0, 0, 0, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileVersionModule::CompareFileVersionNumber(c.A, c.B), c.Comparison) << c.TextOfA;
        // Swapping the operands must flip the sign, so each row covers both directions and equal
        // versions give 0 either way.
        EXPECT_EQ(FileVersionModule::CompareFileVersionNumber(c.B, c.A), -c.Comparison) << c.TextOfA;
        EXPECT_EQ(FileVersionModule::FileVersionNumberToString(c.A), c.TextOfA);
    }
}

TEST(FileVersionModuleTest, ThePanelReadsTheProgramsVersionsFromTheirNotes) {
    const uint64_t version = FileVersionModule::GetFileVersionNumber(BinDir() + "QAVClient");
    // The project's version, whose three parts the programs also report as text.
    EXPECT_EQ(FileVersionModule::FileVersionNumberToString(version), Util::AppVersion() + ".0");
    const FileVersionModule::VS_FIXEDFILEINFO data = FileVersionModule::GetFileVersionData(BinDir() + "QAVServer");
    // The MS half carries major and minor, the LS half build and revision. Joined, they must equal
    // the packed number of the client, so both programs carry one version.
    EXPECT_EQ((static_cast<uint64_t>(data.dwFileVersionMS) << 32) | data.dwFileVersionLS, version);
    EXPECT_EQ(data.dwProductVersionMS, 0u);
    EXPECT_EQ(data.dwSignature, 0u);
    // A file without a version gives 0 and raises nothing.
    EXPECT_EQ(FileVersionModule::GetFileVersionNumber(BinDir() + "QAVClientTemplate.mdb"), 0u);
}

TEST(FileVersionModuleTest, TheRequiredFilesAreOneListOfWhatTheBuildMakes) {
    const StringVector& first = RemoteServiceModule::RemoteService_RequiredFiles();
    const StringVector& second = RemoteServiceModule::RemoteService_RequiredFiles();
    // The same address twice: callers share one list and get no copy of it.
    EXPECT_EQ(&first, &second);
    // Stops the test on a wrong count, since the checks below index up to 10.
    ASSERT_EQ(first.Count(), 11);
    EXPECT_EQ(first[0], "libTessalyTools.so");
    EXPECT_EQ(first[1], "QAVClient");
    EXPECT_EQ(first[2], "TessalyAsUser");
    EXPECT_EQ(first[3], "QAVClientTemplate.mdb");
    EXPECT_EQ(first[4], "icons/AAA.png");
    EXPECT_EQ(first[10], "icons/DEFAULT_ICON_SML.png");
    // Each is found where a deployment takes its sources: beside the programs.
    for (int32_t i = 0; i < first.Count(); ++i)
        EXPECT_TRUE(std::filesystem::is_regular_file(BinDir() + first[i])) << first[i];
}

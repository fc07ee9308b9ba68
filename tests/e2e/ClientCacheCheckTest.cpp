// The workstation's check of its cached versions: each fault of a cached
// file named on its own line, users' copies left alone (their frontends
// change them), a file still arriving no stray; --repair forgets the files
// at fault, so the server sends them again, and tells the running service to
// report what it holds at once. Strays stay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ClientMachine.h"
#include "Md5Digest.h"
#include "support/FileText.h"

namespace {
namespace fs = std::filesystem;

// One file of the cached version. Its bytes are both written to disk and used for the size and
// digest in its row, so the two agree until the test damages the file.
struct CachedFile {
    std::string name;
    std::string bytes;
};
}  // namespace

TEST(ClientCacheCheck, NamesEachFaultAndForgetsWhatTheServerSendsAgain) {
    ClientMachine client;
    // The frontends lie beside the client's database. Both folder strings end in a slash because
    // file names are appended to them directly and they go into FrontendLocation as they are.
    const std::string frontends = fs::path(client.DatabaseFile()).parent_path().string() + "/Frontends/";
    const std::string folder = frontends + "7/_template/9/";
    const std::string copy = frontends + "7/9/_1/";
    // The sizes add up to 300000 + 7000 + 4 = 307004 bytes, about 299.8 KiB, which the check
    // reports as 300 KiB.
    const std::vector<CachedFile> files = {{"App.mdb", std::string(300000, 'a')},
                                           {"Reports/Header.bmp", std::string(7000, 'h')},
                                           {"icon.png", "icon"}};
    // Row 1 has no Username and stands for the cached version; row 2 is a user's copy of it,
    // recorded with the original size and digest of App.mdb.
    std::vector<std::string> statements = {
        "INSERT INTO DeployedFrontends (DeployedFrontendID, FrontendID, FrontendVersionID, FrontendName, "
        "FrontendLocation, FrontendFilename, FileCount) VALUES (1, 7, 9, 'Orders', '" + folder + "', 'App.mdb', 3)",
        "INSERT INTO DeployedFrontends (DeployedFrontendID, FrontendID, FrontendVersionID, Username, FrontendName, "
        "FrontendLocation, FrontendFilename, FileCount) VALUES (2, 7, 9, 'VM\\user', 'Orders', '" + copy +
            "', 'App.mdb', 1)",
        "INSERT INTO DeployedFrontendFiles VALUES (2, 'App.mdb', 300000, '" + Md5Digest::HexOf(files[0].bytes) + "')"};
    for (const CachedFile& file : files) {
        fs::create_directories(fs::path(folder + file.name).parent_path());
        WriteFileText(folder + file.name, file.bytes);
        statements.push_back("INSERT INTO DeployedFrontendFiles VALUES (1, '" + file.name + "', " +
                             std::to_string(file.bytes.size()) + ", '" + Md5Digest::HexOf(file.bytes) + "')");
    }
    fs::create_directories(copy);
    // These bytes match neither the size nor the digest recorded for row 2, so a check that looked
    // at users' copies would fail the clean run below.
    WriteFileText(copy + "App.mdb", "the user's copy, changed as the frontend ran");
    client.PrepareDatabase(statements);
    auto run = [&](const std::vector<std::string>& args) { return client.Machine().Run("QAVClient", args, client.Env()); };
    const ProgramResult whole = run({"-check"});
    EXPECT_EQ(whole.ExitCode, 0) << whole.Stdout << whole.Stderr;
    EXPECT_EQ(whole.Stdout, "The cached versions are whole: 3 files, 300 KiB.\n");

    fs::resize_file(folder + "App.mdb", 1000);
    fs::remove(folder + "icon.png");
    {
        // Opening for both reading and writing keeps the existing content. One byte changes from
        // 'h' to 'H' while the size stays 7000, so only the digest can reveal it.
        std::fstream file(folder + "Reports/Header.bmp", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(10);
        file.put('H');
    }
    WriteFileText(folder + "notes.txt", "mine");
    // Files still arriving are no strays: whole, or encoded and being made.
    for (const std::string arriving : {".more.mdb.qavpart", ".more.mdb.0123abcd.qavwire", ".more.mdb.qavmade"})
        WriteFileText(folder + arriving, "arriving");
    // Version 8 has a folder under the same frontend but no row at all, unlike notes.txt, which
    // lies within a recorded version.
    fs::create_directories(frontends + "7/_template/8");
    WriteFileText(frontends + "7/_template/8/old.mdb", "a version no row names");
    std::string damaged = files[1].bytes;
    damaged[10] = 'H';
    // The order counts, as the output is compared whole: faults of recorded files first, then
    // strays, with folder 8 before folder 9.
    const std::vector<std::string> faults = {
        "truncated: " + folder + "App.mdb (1000 of 300000 bytes)",
        "missing: " + folder + "icon.png",
        "damaged: " + folder + "Reports/Header.bmp (digest " + Md5Digest::HexOf(damaged) +
            ", recorded " + Md5Digest::HexOf(files[1].bytes) + ")",
        "stray: " + frontends + "7/_template/8/old.mdb (no row names it)",
        "stray: " + folder + "notes.txt (no row names it)"};
    const ProgramResult found = run({"-check"});
    EXPECT_EQ(found.ExitCode, 1);
    std::string expected;
    for (const std::string& fault : faults) expected += fault + "\n";
    EXPECT_EQ(found.Stdout, expected);
    // The five are three faulty files and two strays; neither the user's copy nor the three
    // arriving files add to them.
    EXPECT_EQ(found.Stderr, "-check: 5 faults in the cached versions\n");

    // With the service running: it hears of the repair and reports again.
    ASSERT_EQ(run({"-install"}).ExitCode, 0);
    ASSERT_EQ(run({"-start"}).ExitCode, 0) << client.Log();
    const ProgramResult repaired = run({"-check", "--repair"});
    // The exit code is still 1 after a repair, and only the three recorded files get the
    // "repaired: " prefix.
    EXPECT_EQ(repaired.ExitCode, 1);
    EXPECT_EQ(repaired.Stdout, "repaired: " + faults[0] + "\nrepaired: " + faults[1] + "\nrepaired: " + faults[2] +
                                   "\n" + faults[3] + "\n" + faults[4] + "\n");
    EXPECT_FALSE(fs::exists(folder + "App.mdb"));
    EXPECT_FALSE(fs::exists(folder + "Reports/Header.bmp"));
    // Each of the version's three files had a fault, so no row of it is left, not even that of
    // icon.png, which was already gone from disk.
    EXPECT_EQ(client.Single("SELECT count(*) FROM DeployedFrontendFiles WHERE DeployedFrontendID = 1"), "0");
    EXPECT_EQ(client.Single("SELECT count(*) FROM DeployedFrontendFiles WHERE DeployedFrontendID = 2"), "1");
    EXPECT_TRUE(client.WaitLog("Got service control event: 129")) << client.Log();
    EXPECT_TRUE(fs::exists(folder + "notes.txt"));
}

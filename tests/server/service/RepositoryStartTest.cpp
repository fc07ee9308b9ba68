// What the service and the panel do about the repository before they open
// it: a database made only at a first start, a lost one reported with where
// the repository was last seen, and a move found under way finished (all of
// it had moved) or undone (it had not), with the stored paths to match.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "RegistryKeys.h"
#include "RepositoryFixture.h"
#include "RepositoryMoveRecord.h"
#include "RepositoryMoveRecovery.h"
#include "RepositoryStart.h"
#include "support/FileText.h"

namespace {
namespace fs = std::filesystem;

class RepositoryStartTest : public RepositoryFixture {
protected:
    // The repository opened once, with a frontend whose source and icon
    // lie inside it, then let go of (as before a move).
    void MakeRepository() {
        OpenNewRepository();
        Globals::ExecuteSQL("INSERT INTO Frontends (FrontendName, SourcePath, IconFile) VALUES ('Orders', ?, ?)",
                            {repository + "src/", repository + "1/2/icon.png"});
        fs::create_directories(repository + "1/2");
        WriteFileText(repository + "1/2/icon.png", "icon");
        GlobalsServer::CloseRecordsets();
        Globals::CloseDatabase();
    }
    std::string StoredSource() { return Jet::ToText(Single("SELECT SourcePath FROM Frontends")); }
};

TEST_F(RepositoryStartTest, OnlyAFirstStartMakesARepository) {
    std::string refusal;
    EXPECT_EQ(RepositoryStart::LastSeen(), "");
    EXPECT_TRUE(RepositoryStart::Prepare(refusal));
    EXPECT_EQ(RepositoryStart::NewDatabaseRefusal(DatabaseFile()), "");
    MakeRepository();
    EXPECT_EQ(RepositoryStart::LastSeen(), repository);
    EXPECT_TRUE(RepositoryStart::Prepare(refusal));

    fs::rename(repository, root / "elsewhere");
    EXPECT_FALSE(RepositoryStart::Prepare(refusal));
    const std::string expected = "The repository database \"" + DatabaseFile() +
                                 "\" is missing. No new repository is made in its place: the repository was last "
                                 "seen in \"" + repository + "\".";
    EXPECT_EQ(refusal, expected);
    EXPECT_EQ(RepositoryStart::NewDatabaseRefusal(DatabaseFile()), expected);
    EXPECT_EQ(LogMessages().back(), expected);
    EXPECT_FALSE(fs::exists(DatabaseFile()));
}

TEST_F(RepositoryStartTest, AMoveThatHadNotMovedEverythingIsUndone) {
    MakeRepository();
    const std::string moved = root / "moved/";
    fs::create_directories(moved);
    // Killed after the database and one folder moved, the rest still in place.
    for (const char* entry : {"Frontends.mdb", "1"}) fs::rename(repository + entry, moved + entry);
    ASSERT_TRUE(RepositoryMoveRecord::Write({repository, moved, RepositoryMoveRecord::Step::Moving}));

    EXPECT_EQ(RepositoryMoveRecovery::Resume(), RepositoryMoveRecovery::Outcome::Undone);
    EXPECT_TRUE(fs::exists(DatabaseFile()));
    EXPECT_TRUE(fs::exists(repository + "1/2/icon.png"));
    EXPECT_TRUE(fs::is_empty(moved));
    EXPECT_EQ(GlobalsServer::RepositoryPath(), repository);
    EXPECT_EQ(StoredSource(), repository + "src/");
    EXPECT_FALSE(fs::exists(RepositoryMoveRecord::Path()));
    EXPECT_EQ(LogMessages().back(), "The move of the repository from \"" + repository + "\" to \"" + moved +
                                        "\" (step moving) was undone: the repository is in \"" + repository + "\"");
    EXPECT_EQ(RepositoryMoveRecovery::Resume(), RepositoryMoveRecovery::Outcome::NoneFound);
}

TEST_F(RepositoryStartTest, AMoveThatHadMovedEverythingIsFinished) {
    MakeRepository();
    const std::string moved = root / "moved/";
    fs::create_directories(moved);
    for (const auto& entry : fs::directory_iterator(repository)) fs::rename(entry.path(), moved / entry.path().filename());
    ASSERT_TRUE(RepositoryMoveRecord::Write({repository, moved, RepositoryMoveRecord::Step::Moved}));

    EXPECT_EQ(RepositoryMoveRecovery::Resume(), RepositoryMoveRecovery::Outcome::Finished);
    EXPECT_EQ(GlobalsServer::RepositoryPath(), moved);
    EXPECT_EQ(RepositoryStart::LastSeen(), moved);
    EXPECT_EQ(StoredSource(), moved + "src/");
    EXPECT_FALSE(fs::exists(repository));
    EXPECT_FALSE(fs::exists(RepositoryMoveRecord::Path()));
    EXPECT_EQ(LogMessages().back(), "The move of the repository from \"" + repository + "\" to \"" + moved +
                                        "\" (step moved) was finished: the repository is in \"" + moved + "\"");
}

TEST_F(RepositoryStartTest, AMoveStillRunningIsLeftAloneAndTheStartRefused) {
    MakeRepository();
    const std::string moved = root / "moved/";
    fs::create_directories(moved);
    ASSERT_TRUE(RepositoryMoveRecord::Write({repository, moved, RepositoryMoveRecord::Step::Moving}));
    RepositoryMoveRecord mover;
    ASSERT_TRUE(mover.TryLock());
    std::string refusal;
    EXPECT_EQ(RepositoryMoveRecovery::Resume(), RepositoryMoveRecovery::Outcome::Running);
    EXPECT_FALSE(RepositoryStart::Prepare(refusal));
    EXPECT_NE(refusal.find("A move of the repository is under way"), std::string::npos) << refusal;
    EXPECT_TRUE(fs::exists(RepositoryMoveRecord::Path()));
    // A record that cannot be read stops the start rather than guessing.
    mover.Unlock();
    WriteFileText(RepositoryMoveRecord::Path(), "something else\n");
    EXPECT_EQ(RepositoryMoveRecovery::Resume(), RepositoryMoveRecovery::Outcome::Failed);
    EXPECT_TRUE(fs::exists(DatabaseFile()));
}
}  // namespace

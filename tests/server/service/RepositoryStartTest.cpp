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
    // What the new folder held went to the Trash before the move began.
    const std::string trash = root / "Trash/";
    fs::create_directories(trash + "files");
    fs::create_directories(trash + "info");
    WriteFileText(trash + "files/notes.txt", "held before");
    WriteFileText(trash + "info/notes.txt.trashinfo", "[Trash Info]\n");
    // Killed after the database and one folder moved, the rest still in place;
    // an entry the record does not list came into the new folder meanwhile.
    for (const char* entry : {"Frontends.mdb", "1"}) fs::rename(repository + entry, moved + entry);
    WriteFileText(moved + "unlisted", "not the move's");
    RepositoryMoveRecord::Content record{repository, moved, RepositoryMoveRecord::Step::Moving,
                                         {"Frontends.mdb", "1"}, {}, {{"notes.txt", trash + "files/notes.txt"}}};
    ASSERT_TRUE(RepositoryMoveRecord::Write(record));

    EXPECT_EQ(RepositoryMoveRecovery::Resume(), RepositoryMoveRecovery::Outcome::Undone);
    EXPECT_TRUE(fs::exists(DatabaseFile()));
    EXPECT_TRUE(fs::exists(repository + "1/2/icon.png"));
    EXPECT_EQ(ReadFileText(moved + "notes.txt"), "held before");
    EXPECT_FALSE(fs::exists(trash + "info/notes.txt.trashinfo"));
    EXPECT_EQ(ReadFileText(moved + "unlisted"), "not the move's");
    EXPECT_FALSE(fs::exists(moved + "Frontends.mdb"));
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
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(repository)) {
        names.push_back(entry.path().filename());
        fs::rename(entry.path(), moved / entry.path().filename());
    }
    ASSERT_TRUE(RepositoryMoveRecord::Write({repository, moved, RepositoryMoveRecord::Step::Moved, names, {}, {}}));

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
    ASSERT_TRUE(RepositoryMoveRecord::Write({repository, moved, RepositoryMoveRecord::Step::Moving, {}, {}, {}}));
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
// A record is acted on only when this program's user wrote it, nobody else
// may change it, it names the repository in force, and both its folders are
// root's own: a record planted to move root's files to a user, or a user's
// files into root's folders, moves nothing.
TEST_F(RepositoryStartTest, ARecordOfAnotherUserOrOfAnotherRepositoryIsNotActedOn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the record and a folder to another user";
    MakeRepository();
    const std::string moved = root / "moved/";
    const std::string theirs = root / "theirs/";
    const std::string elsewhere = root / "elsewhere/";
    for (const std::string& folder : {moved, theirs, elsewhere}) fs::create_directories(folder);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    fs::rename(repository + "1", moved + "1");
    const RepositoryMoveRecord::Content undo{repository, moved, RepositoryMoveRecord::Step::Moving, {"1"}, {}, {}};
    const struct {
        std::string name;
        RepositoryMoveRecord::Content content;
        uid_t owner;
        mode_t mode;
        std::string why;
    } cases[] = {
        {"another user's", undo, 65534, 0600, "is not used: it belongs to uid 65534"},
        {"writable by others", undo, 0, 0666, "is not used: others may write to it"},
        {"of another repository", {elsewhere, moved, RepositoryMoveRecord::Step::Moving, {"1"}, {}, {}}, 0, 0600,
         "is not acted on: the setting \"Repository Path\" names \"" + repository + "\""},
        {"into a user's folder", {repository, theirs, RepositoryMoveRecord::Step::Moved, {"1"}, {}, {}}, 0, 0600,
         "cannot be finished: \"" + theirs.substr(0, theirs.size() - 1) + "\" belongs to uid 65534"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(RepositoryMoveRecord::Write(c.content));
        ASSERT_EQ(::chown(RepositoryMoveRecord::Path().c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(RepositoryMoveRecord::Path().c_str(), c.mode), 0);
        EXPECT_EQ(RepositoryMoveRecovery::Resume(), RepositoryMoveRecovery::Outcome::Failed);
        std::string found;
        for (const std::string& message : LogMessages())
            if (message.find(c.why) != std::string::npos) found = message;
        EXPECT_FALSE(found.empty()) << ReadFileText(root / "server.log");
        EXPECT_TRUE(fs::exists(moved + "1/2/icon.png"));
        EXPECT_FALSE(fs::exists(repository + "1"));
        EXPECT_EQ(GlobalsServer::RepositoryPath(), repository);
        EXPECT_TRUE(fs::exists(RepositoryMoveRecord::Path()));
        std::string refusal;
        EXPECT_FALSE(RepositoryStart::Prepare(refusal));
        ::unlink(RepositoryMoveRecord::Path().c_str());
    }
}
}  // namespace

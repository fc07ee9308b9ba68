// Deleting a frontend: every row of it in one transaction, then its version
// folders, and nothing that another frontend or the developer keeps.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

#include "FrontendDeletion.h"
#include "FrontendRecordFixture.h"

namespace {
namespace fs = std::filesystem;

class FrontendDeletionTest : public FrontendRecordFixture {
protected:
    // A frontend with two versions, each with a file row and a folder, an
    // extra file, permissions of every kind and a deployment row.
    int32_t MakeFrontend(const std::string& name) {
        clsServerMainFrontend record = ValidRecord(name);
        record.SelectedUsers = Versions("4");
        record.SelectedWorkstations = Versions("5");
        record.SourceFiles.Add("extra.dat");
        for (const char* number : {"1.0.0", "1.0.1"}) {
            clsServerMainFrontendVersion version;
            version.FriendlyVersionNumber = number;
            record.Versions.push_back(version);
        }
        const int32_t id = SaveNew(record);
        for (const auto& version : record.Versions) {
            Globals::ExecuteSQL("INSERT INTO FrontendVersionFiles (FrontendVersionID, Filename) VALUES (?, 'App.mdb')",
                                {int64_t{version.FrontendVersionID}});
            WriteFile(VersionFolder(id, version.FrontendVersionID) + "Reports/App.mdb", "copy");
        }
        Globals::ExecuteSQL(
            "INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, WorkstationID) VALUES (?, ?, 5)",
            {int64_t{id}, int64_t{record.Versions.back().FrontendVersionID}});
        Globals::ExecuteSQL("INSERT INTO ActivityLog (LogEntryTypeID, LogText, FrontendID) VALUES (6, 'x', ?)",
                            {int64_t{id}});
        return id;
    }
    std::string FrontendFolder(int32_t id) const { return repository + std::to_string(id) + "/"; }
    std::string VersionFolder(int32_t id, int32_t versionID) const {
        return FrontendFolder(id) + std::to_string(versionID) + "/";
    }
    std::vector<int32_t> VersionIDsOf(int32_t id) {
        return Globals::GetRecordsetAsLongVector("SELECT FrontendVersionID FROM FrontendVersions WHERE FrontendID = ?",
                                                 {int64_t{id}});
    }
    // The rows that belong to a frontend, table by table.
    std::vector<int64_t> RowsOf(int32_t id, const std::vector<int32_t>& versionIDs) {
        std::vector<int64_t> counts;
        for (const char* table : {"Frontends", "FrontendVersions", "FrontendFiles", "FrontendGroups", "FrontendUsers",
                                  "FrontendWorkstations", "DeployedFrontends"})
            counts.push_back(Count(std::string("SELECT count(*) FROM ") + table + " WHERE FrontendID = ?",
                                   {int64_t{id}}));
        int64_t files = 0;
        for (int32_t versionID : versionIDs)
            files += Count("SELECT count(*) FROM FrontendVersionFiles WHERE FrontendVersionID = ?",
                           {int64_t{versionID}});
        counts.push_back(files);
        return counts;
    }
};

const std::vector<int64_t> kNoRows(8, 0);

TEST_F(FrontendDeletionTest, DeletesEveryRowAndTheVersionFolders) {
    const int32_t doomed = MakeFrontend("Orders");
    const int32_t kept = MakeFrontend("Invoices");
    const auto doomedVersions = VersionIDsOf(doomed);
    const auto keptVersions = VersionIDsOf(kept);
    const auto keptRows = RowsOf(kept, keptVersions);

    EXPECT_TRUE(FrontendDeletion::DeleteFrontend(doomed, repository));
    EXPECT_EQ(RowsOf(doomed, doomedVersions), kNoRows);
    EXPECT_EQ(Count("SELECT count(*) FROM ActivityLog WHERE FrontendID = ?", {int64_t{doomed}}), 1);
    EXPECT_FALSE(fs::exists(FrontendFolder(doomed)));
    // The other frontend keeps everything.
    EXPECT_EQ(RowsOf(kept, keptVersions), keptRows);
    for (int32_t versionID : keptVersions) EXPECT_TRUE(fs::exists(VersionFolder(kept, versionID) + "Reports/App.mdb"));
    // Deleting again finds no row and changes nothing.
    EXPECT_FALSE(FrontendDeletion::DeleteFrontend(doomed, repository));
    EXPECT_EQ(RowsOf(kept, keptVersions), keptRows);
}

TEST_F(FrontendDeletionTest, TheSourceAndAnotherFrontendsIconStayItsOwnIconGoes) {
    const int32_t id = MakeFrontend("Orders");
    const auto versions = VersionIDsOf(id);
    // The developer keeps the source in the repository and an icon in the
    // frontend's folder; another frontend's icon lies in one version folder.
    const std::string source = repository + "sources/Orders/";
    WriteFile(source + "App.mdb", "source");
    const std::string icon = FrontendFolder(id) + "orders.png";
    WriteFile(icon, "icon");
    const std::string otherIcon = VersionFolder(id, versions[0]) + "shared.png";
    WriteFile(otherIcon, "icon");
    Globals::ExecuteSQL("UPDATE Frontends SET SourcePath = ?, IconFile = ? WHERE FrontendID = ?",
                        {source, icon, int64_t{id}});
    clsServerMainFrontend other = ValidRecord("Invoices");
    other.IconFile = otherIcon;
    SaveNew(other);

    const size_t logged = LogMessages().size();
    EXPECT_TRUE(FrontendDeletion::DeleteFrontend(id, repository));
    EXPECT_EQ(RowsOf(id, versions), kNoRows);
    EXPECT_TRUE(fs::exists(source + "App.mdb"));
    EXPECT_FALSE(fs::exists(icon));
    EXPECT_TRUE(fs::exists(otherIcon));
    EXPECT_FALSE(fs::exists(VersionFolder(id, versions[1])));
    const auto lines = LogMessagesSince(logged);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Unable to remove the folder \"" + VersionFolder(id, versions[0]) +
                            "\" of a deleted frontend: a frontend's source, icon or extra file lies in it");
}

// The frontend's own icon and extra files lie in its version folder: they
// go with it, and so does the whole frontend folder.
TEST_F(FrontendDeletionTest, ItsOwnIconAndExtraFilesGoWithIt) {
    const int32_t id = MakeFrontend("Orders");
    const auto versions = VersionIDsOf(id);
    const std::string icon = VersionFolder(id, versions[0]) + "orders.png";
    const std::string extra = VersionFolder(id, versions[1]) + "extra.txt";
    WriteFile(icon, "icon");
    WriteFile(extra, "extra");
    Globals::ExecuteSQL("UPDATE Frontends SET IconFile = ? WHERE FrontendID = ?", {icon, int64_t{id}});
    Globals::ExecuteSQL("INSERT INTO FrontendFiles (FrontendID, Filename) VALUES (?, ?)", {int64_t{id}, extra});
    EXPECT_TRUE(FrontendDeletion::DeleteFrontend(id, repository));
    EXPECT_FALSE(fs::exists(FrontendFolder(id)));
}

// A delete killed after its commit left folders without rows: the next
// delete (of another frontend) removes them, keeping what a frontend names.
TEST_F(FrontendDeletionTest, FoldersThatNoRowNamesGoAtTheNextDelete) {
    const int32_t kept = MakeFrontend("Invoices");
    const int32_t other = MakeFrontend("Orders");
    // Frontends up to 80 were added once: 77 and 78 were deleted by a killed delete.
    Globals::ExecuteSQL("UPDATE sqlite_sequence SET seq = 80 WHERE name = 'Frontends'");
    const std::string orphan = repository + "77/";
    WriteFile(orphan + "5/App.mdb", "left by a killed delete");
    const std::string holding = repository + "78/";
    WriteFile(holding + "6/App.mdb", "left by a killed delete");
    const std::string keptIcon = holding + "7/invoices.png";
    WriteFile(keptIcon, "icon");
    Globals::ExecuteSQL("UPDATE Frontends SET IconFile = ? WHERE FrontendID = ?", {keptIcon, int64_t{kept}});
    // Not a frontend's folder: the repository writes ids without leading zeros.
    WriteFile(repository + "077/notes.txt", "not ours");
    EXPECT_TRUE(FrontendDeletion::DeleteFrontend(other, repository));
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_FALSE(fs::exists(holding + "6"));
    EXPECT_TRUE(fs::exists(keptIcon));
    EXPECT_TRUE(fs::exists(repository + "077/notes.txt"));
    EXPECT_TRUE(fs::exists(FrontendFolder(kept)));
}

// The sweep at every start of the panel removes only folders of frontends the
// database handed out, or marked by a delete before its rows went: folders
// an administrator named like an id ("2024", "20241231") stay.
TEST_F(FrontendDeletionTest, OnlyFoldersOfIdsTheDatabaseHandedOutOrMarkedByADeleteGo) {
    MakeFrontend("Invoices");
    WriteFile(repository + "2/App.mdb", "left by a killed delete of the id after it");
    Globals::ExecuteSQL("UPDATE sqlite_sequence SET seq = 2 WHERE name = 'Frontends'");
    for (const char* name : {"2024", "20241231"}) WriteFile(repository + name + "/notes.txt", "the administrator's");
    WriteFile(repository + "90/App.mdb", "marked before the rows went");
    WriteFile(repository + "90/.frontend-deleted", "");
    FrontendDeletion::RemoveOrphanFolders(repository);
    EXPECT_TRUE(fs::exists(repository + "2024/notes.txt"));
    EXPECT_TRUE(fs::exists(repository + "20241231/notes.txt"));
    EXPECT_FALSE(fs::exists(repository + "2"));
    EXPECT_FALSE(fs::exists(repository + "90"));
}

TEST_F(FrontendDeletionTest, AFolderReachedThroughALinkIsNotFollowed) {
    const int32_t id = MakeFrontend("Orders");
    const auto versions = VersionIDsOf(id);
    const std::string elsewhere = root / "elsewhere/";
    WriteFile(elsewhere + "keep.txt", "keep");
    fs::remove_all(VersionFolder(id, versions[0]));
    fs::create_directory_symlink(elsewhere, FrontendFolder(id) + std::to_string(versions[0]));
    EXPECT_TRUE(FrontendDeletion::DeleteFrontend(id, repository));
    EXPECT_TRUE(fs::exists(elsewhere + "keep.txt"));
    EXPECT_FALSE(fs::exists(VersionFolder(id, versions[1])));
}

// A file the kernel refuses to let anyone remove (the immutable attribute),
// cleared again when the test ends.
class ImmutableFile {
public:
    explicit ImmutableFile(const std::string& path) : m_path(path) { m_set = SetFlag(true); }
    ~ImmutableFile() {
        if (m_set) SetFlag(false);
    }
    bool IsSet() const { return m_set; }

private:
    bool SetFlag(bool on) {
        const int fd = ::open(m_path.c_str(), O_RDONLY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }
    std::string m_path;
    bool m_set = false;
};

TEST_F(FrontendDeletionTest, AFailedRemovalIsLoggedAndTheDeleteStands) {
    const int32_t id = MakeFrontend("Orders");
    const auto versions = VersionIDsOf(id);
    const std::string stuck = VersionFolder(id, versions[0]) + "Reports/App.mdb";
    ImmutableFile immutable(stuck);
    if (!immutable.IsSet()) GTEST_SKIP() << "needs root and a file system with the immutable attribute";
    const size_t logged = LogMessages().size();
    EXPECT_TRUE(FrontendDeletion::DeleteFrontend(id, repository));
    EXPECT_EQ(RowsOf(id, versions), kNoRows);
    EXPECT_TRUE(fs::exists(stuck));
    EXPECT_FALSE(fs::exists(VersionFolder(id, versions[1])));
    const auto lines = LogMessagesSince(logged);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Unable to remove the folder \"" + VersionFolder(id, versions[0]) +
                                 "\" of a deleted frontend: ",
                             0),
              0u);
}

TEST_F(FrontendDeletionTest, AFailureOfTheRowsKeepsEveryRowAndEveryFolder) {
    const int32_t id = MakeFrontend("Orders");
    const auto versions = VersionIDsOf(id);
    const auto rows = RowsOf(id, versions);
    // A trigger that refuses the last delete stands in for a failing database.
    Globals::ExecuteSQL("CREATE TRIGGER refuse BEFORE DELETE ON Frontends BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_NE(ErrorOf([&] { FrontendDeletion::DeleteFrontend(id, repository); }), 0);
    EXPECT_EQ(RowsOf(id, versions), rows);
    EXPECT_EQ(Globals::Database()->TransactionLevel(), 0);
    for (int32_t versionID : versions) EXPECT_TRUE(fs::exists(VersionFolder(id, versionID) + "Reports/App.mdb"));
}
}  // namespace

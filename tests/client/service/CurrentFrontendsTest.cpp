// The report of what the workstation holds, over small fixtures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ClientFixture.h"
#include "CurrentFrontends.h"
#include "UtilIdentity.h"
#include "support/NssWrapper.h"

namespace fs = std::filesystem;

namespace {
// Fills a fresh workstation database with rows about deployed copies, runs the report once and
// compares the messages it sends. The rows are matched against files on disk, so each test decides
// what exists, what has another length and what is missing. Besides the messages, the tests check
// which rows the report deletes, because reporting also tidies the database. Some checks need
// root, since shortcuts are deleted under the identity of the user who owns the copy.
class Report : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        // The template must be in place before the database is initialised, and the base SetUp
        // must come before both because it sets the root and the path hook.
        PlaceTemplate();
        Globals::InitializeDatabase();
    }
    std::vector<Sent> Run() {
        std::vector<Sent> sent;
        // The callback stores each message in the order of sending, so whole reports can be
        // compared with one list.
        CurrentFrontends::Report(
            [&](const std::string& cmd, const std::vector<std::string>& params) { sent.push_back({cmd, params}); });
        return sent;
    }
    // A row of DeployedFrontends; its key.
    int64_t AddRow(int fe, int version, const Jet::Value& user, const std::string& location, const std::string& file,
                   int fileCount, const Jet::Value& desktop = Jet::Null{}, const Jet::Value& menu = Jet::Null{}) {
        Globals::ExecuteSQL(
            "INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, Username, FrontendName, FrontendLocation, "
            "FrontendFilename, FriendlyVersionNumber, DesktopIconPath, MenuIconPath, DestinationLocation, FileCount) "
            "VALUES (?, ?, ?, 'App', ?, ?, '1.0.0', ?, ?, 1, ?)",
            {int64_t{fe}, int64_t{version}, user, location, file, desktop, menu, int64_t{fileCount}});
        // The highest key is that of the row just added, as long as nothing else inserts in
        // between.
        return Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT MAX(DeployedFrontendID) FROM DeployedFrontends", {}));
    }
    void AddFile(int64_t key, const std::string& name, int64_t size) {
        Globals::ExecuteSQL("INSERT INTO DeployedFrontendFiles (DeployedFrontendID, Filename, FileSize, MD5Hash) "
                            "VALUES (?, ?, ?, '')",
                            {key, name, size});
    }
    int64_t Count(const std::string& sql) { return Jet::ToLong(Globals::GetSingleValueFromQuery(sql, {})); }
    static Sent Begin() { return {"CURRENT_FRONTENDS_BEGIN", {}}; }
    static Sent End() { return {"CURRENT_FRONTENDS_END", {}}; }
};
}  // namespace

TEST_F(Report, NoRows) { EXPECT_EQ(Run(), (std::vector<Sent>{Begin(), End()})); }

TEST_F(Report, TemplateFileOfAnotherLengthIsNotCounted) {
    const std::string folder = root / "tpl/";
    fs::create_directories(folder);
    for (const char* name : {"a.mdb", "b.txt", "c.txt"}) WriteFileText(folder + name, "1234");
    WriteFileText(folder + "c.txt", "123");  // changed on disk
    // A null user marks a template row; it is reported with an empty user name.
    const int64_t key = AddRow(7, 12, Jet::Null{}, folder, "a.mdb", 3);
    for (const char* name : {"a.mdb", "b.txt", "c.txt"}) AddFile(key, name, 4);
    // The last two values are the file count stored in the row and the number of files found with
    // their recorded length: c.txt has 3 bytes instead of 4, so 2 of 3.
    EXPECT_EQ(Run(), (std::vector<Sent>{Begin(), {"CURRENT_FRONTEND", {"7", "12", "", "3", "2"}}, End()}));
    // A file of the wrong length lowers the count but keeps its row.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontendFiles"), 3);
}

TEST_F(Report, UserCopyWhoseFolderIsGone) {
    const std::string user = Util::FullUsernameOf("carol");
    const std::string folder = root / "gone/";
    const int64_t key = AddRow(7, 12, user, folder, "a.mdb", 2);
    AddFile(key, "a.mdb", 4);
    AddFile(key, "b.txt", 4);
    // The folder was never created. The copy is still reported, with 0 of 2 files, and its own row
    // stays, while its file rows are deleted.
    EXPECT_EQ(Run(), (std::vector<Sent>{Begin(), {"CURRENT_FRONTEND", {"7", "12", user, "2", "0"}}, End()}));
    EXPECT_TRUE(Logged(folder + " is missing, forgetting about deployed version"));
    EXPECT_TRUE(Logged(folder + "a.mdb is missing, forgetting about deployed version"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontendFiles"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends"), 1);
}

TEST_F(Report, UserCopyWithoutItsDesktopShortcutIsForgottenAndItsMenuShortcutDeletedAsTheUser) {
    const std::string user = Util::FullUsernameOf("carol");
    const std::string home = NssWrapperFolder() + "/home/carol/";
    const std::string folder = home + "copy/";
    fs::create_directories(folder);
    fs::create_directories(home + "menu");
    WriteFileText(folder + "a.mdb", "1234");
    const std::string menu = home + "menu/App.desktop";
    WriteFileText(menu, "[Desktop Entry]\n");
    if (::geteuid() == 0) {
        // The menu shortcut is deleted as the user, who therefore has to own the folder and the
        // file. Only root can hand them over.
        for (const std::string& path : {home + "copy", folder + "a.mdb", home + "menu", menu})
            ASSERT_EQ(::chown(path.c_str(), 5003, 5003), 0);
    }
    // The desktop shortcut is named in the row but never created; the menu shortcut exists.
    const int64_t key = AddRow(7, 12, user, folder, "a.mdb", 1, home + "Desktop/App.desktop", menu);
    AddFile(key, "a.mdb", 4);
    // Unlike a missing folder, a missing desktop shortcut removes the whole copy from the report
    // and its row from the database.
    EXPECT_EQ(Run(), (std::vector<Sent>{Begin(), End()}));
    EXPECT_TRUE(Logged(home + "Desktop/App.desktop is missing, forgetting about deployed version"));
    EXPECT_TRUE(Logged("Missing critical files for version #12, username \"" + user + "\""));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends"), 0);
    // The copy's files stay.
    EXPECT_TRUE(fs::exists(folder + "a.mdb"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontendFiles"), 1);
    // Skipping leaves the test here, after the checks that do not depend on root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to delete the shortcut as its user";
    EXPECT_FALSE(fs::exists(menu));
    // The home folder lies outside this test's temporary folder, so what was made there has to be
    // removed by hand.
    fs::remove_all(folder);
    fs::remove_all(home + "menu");
}

TEST_F(Report, ForgottenCopysShortcutThatIsALinkIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the user";
    const std::string user = Util::FullUsernameOf("carol");
    const std::string home = NssWrapperFolder() + "/home/carol/";
    const std::string precious = root / "precious.desktop";
    WriteFileText(precious, "root's");
    fs::create_directories(home + "links");
    ASSERT_EQ(::chown((home + "links").c_str(), 5003, 5003), 0);
    fs::create_symlink(root.Path(), home + "links/dir");  // the path's folder is a planted link
    // The missing desktop shortcut makes the report forget the copy and try to delete its menu
    // shortcut, whose path reaches the root-owned file only through the link.
    AddRow(7, 12, user, home + "none/", "a.mdb", 1, home + "Desktop/App.desktop", home + "links/dir/precious.desktop");
    EXPECT_EQ(Run(), (std::vector<Sent>{Begin(), End()}));
    EXPECT_TRUE(fs::exists(precious));
    // The refusal must be logged; a file that merely survived would not show that the deletion was
    // tried.
    EXPECT_TRUE(LoggedPrefix("Cannot delete \"" + home + "links/dir/precious.desktop\""));
    fs::remove_all(home + "links");
}

TEST_F(Report, DatabaseFailureHalfWayStillEndsTheReport) {
    AddRow(7, 12, Jet::Null{}, root / "tpl/", "a.mdb", 0);
    // The row above can still be read, but looking up its files now fails in the middle of the
    // report.
    Globals::ExecuteSQL("ALTER TABLE DeployedFrontendFiles RENAME TO Elsewhere");
    const auto sent = Run();
    // front and back are undefined on an empty list, so the test must stop here if nothing was
    // sent.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), Begin());
    EXPECT_EQ(sent.back(), End());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), End()), 1);
    // One call sends the opening message five times here but the closing one once, at the very
    // end. A receiver must therefore take a repeated opening as a fresh start.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Begin()), 5);
    EXPECT_TRUE(LoggedPrefix("Error 0x800427E0 from frmClientService.SendCurrentFrontends"));
}

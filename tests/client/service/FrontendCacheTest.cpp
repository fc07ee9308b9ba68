// The cache of frontend versions: template rows, file rows and removals, over
// a machine root of the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "ClientFixture.h"
#include "FrontendCache.h"
#include "UtilClient.h"
#include "UtilDigest.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"
#include "support/NssWrapper.h"
#include "support/MachineRootPlaces.h"

namespace fs = std::filesystem;

namespace {
// Sends orders through FrontendCache::Dispatch and checks three places: the rows in the database,
// the files below folder, and what the events report. The event handlers just record, so an
// unexpected reply, invalid order or removal shows up in sent, invalid or removed.
class Cache : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        PlaceTemplate();
        Globals::InitializeDatabase();
        folder = MachineRootPlaces::Workstation(root.Path()) + "Frontends/12/_template/";
        fs::create_directories(folder);
        // The handlers capture this and append to the fields below. Nothing resets those between
        // orders, so a test that looks at one reply at a time clears sent itself.
        events.Reply = [this](const std::string& cmd, const std::vector<std::string>& params) {
            sent.push_back({cmd, params});
        };
        events.Invalid = [this] { ++invalid; };
        events.Removed = [this](int32_t id) { removed.push_back(id); };
    }
    // The fourteen fields of FRONTEND_ADD, in order. The first is the frontend, the second the
    // version, the last the file count; the two empty ones in between end up as Null.
    std::vector<std::string> AddFields(const std::string& version, const std::string& destination = "PROGRAM_FILES") {
        return {"12", version, "Orders", folder, "orders.mdb", "9,10", "", "1.2.0", "orders.ico", "Orders",
                "Shop/Orders", destination, "", "3"};
    }
    void Send(const std::string& cmd, const std::vector<std::string>& fields) {
        // Dispatch returns true for a command it knows, even when the fields are malformed; that
        // case is reported through events.Invalid.
        EXPECT_TRUE(FrontendCache::Dispatch(cmd, Util::JoinParams(fields), events)) << cmd;
    }
    // Reads the first value of any query as a number, so it also serves to fetch a single key.
    int64_t Count(const std::string& sql) { return Jet::ToLong(Globals::GetSingleValueFromQuery(sql, {})); }
    Jet::Value Single(const std::string& sql) { return Globals::GetSingleValueFromQuery(sql, Jet::Null{}); }
    // Writes a file below the template folder, with the folders it needs, and replaces an earlier
    // one of the same name.
    void Place(const std::string& name, const std::string& text) {
        fs::create_directories(fs::path(folder + name).parent_path());
        WriteFileText(folder + name, text);
    }

    std::string folder;
    FrontendCache::Events events;
    std::vector<Sent> sent;
    int invalid = 0;
    // Holds frontend numbers, one entry for each removed version, and not the version numbers.
    std::vector<int32_t> removed;
};
}  // namespace

TEST_F(Cache, AddingAVersionTwiceLeavesOneTemplateRowWithANewKey) {
    Send("FRONTEND_ADD", AddFields("57"));
    const int64_t first = Jet::ToLong(Single("SELECT DeployedFrontendID FROM DeployedFrontends"));
    Send("FRONTEND_ADD", AddFields("57"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends"), 1);
    // A new key shows that the old row was replaced and not updated in place.
    EXPECT_NE(Jet::ToLong(Single("SELECT DeployedFrontendID FROM DeployedFrontends")), first);
    auto row = Globals::OpenRecordset("SELECT * FROM DeployedFrontends");
    // A Null user name marks the cached version itself, as opposed to a copy made for a user.
    EXPECT_TRUE(Jet::IsNull(row->Field("Username")));
    EXPECT_EQ(Jet::ToText(row->Field("FrontendLocation")), folder);
    EXPECT_EQ(Jet::ToText(row->Field("AllowedAccessVersions")), "9,10");
    // An empty field is stored as Null, not as an empty string.
    EXPECT_TRUE(Jet::IsNull(row->Field("MDWPath")));
    EXPECT_TRUE(Jet::IsNull(row->Field("CustomDestinationLocation")));
    EXPECT_EQ(Jet::ToText(row->Field("MenuIconPath")), "Shop/Orders");
    // The word PROGRAM_FILES from the order is stored as the number 2.
    EXPECT_EQ(Jet::ToLong(row->Field("DestinationLocation")), 2);
    EXPECT_EQ(Jet::ToLong(row->Field("FileCount")), 3);
    row->Close();
    // A successful add sends no reply.
    EXPECT_TRUE(sent.empty());
}

TEST_F(Cache, MalformedOrdersAreInvalidAndChangeNothing) {
    std::vector<std::string> thirteen = AddFields("57");
    // Thirteen fields instead of fourteen, the first of five malformed orders. The others lack a
    // file name, lack the user field, or give a version that is 0 or not a number.
    thirteen.pop_back();
    Send("FRONTEND_ADD", thirteen);
    Send("FRONTEND_FILE_ADD", {"12", "57"});
    Send("FRONTEND_REMOVE", {"57"});
    Send("FRONTEND_REMOVE", {"0", ""});
    Send("FRONTEND_REMOVE", {"x", ""});
    EXPECT_EQ(invalid, 5);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends"), 0);
    // An unknown command returns false and leaves the invalid counter alone.
    EXPECT_FALSE(FrontendCache::Dispatch("FRONTEND_DEPLOY", "", events));
}

TEST_F(Cache, AnUnknownDestinationIsAnAssertionAndStoredAsZero) {
    // An unknown destination does not stop the add: the assertion is logged, the row is written
    // with 0 and the order does not count as invalid.
    Send("FRONTEND_ADD", AddFields("57", "DESKTOP"));
    EXPECT_NE(ReadFileText(root / "client.log").find("Assert failed: StringToDestinationLocation: Invalid location \"DESKTOP\""),
              std::string::npos);
    EXPECT_EQ(Jet::ToLong(Single("SELECT DestinationLocation FROM DeployedFrontends")), 0);
    EXPECT_EQ(invalid, 0);
}

TEST_F(Cache, FilesAreRecordedOnlyForACachedVersionAndWhenPresent) {
    // No version 57 is cached yet, so the file is refused before it is looked for; after the add
    // below the same kind of order fails on the missing file.
    Send("FRONTEND_FILE_ADD", {"12", "57", "orders.mdb"});
    EXPECT_EQ(sent, (std::vector<Sent>{{"GENERAL_ERROR", {"87", "Unable to locate frontend version #57"}}}));
    sent.clear();
    Send("FRONTEND_ADD", AddFields("57"));
    Send("FRONTEND_FILE_ADD", {"12", "57", "lib/missing.dll"});
    EXPECT_EQ(sent, (std::vector<Sent>{{"GENERAL_ERROR", {"87", "Unable to locate file \"" + folder + "lib/missing.dll\""}}}));
    // Outside the frontend roots, or through a link: not located either.
    fs::create_symlink("/etc/hostname", folder + "link");
    sent.clear();
    // The first name climbs out of the folder and the second is a link inside it that leads out.
    // Both are answered like a missing file, and no row is written.
    for (const char* name : {"../../../../../../../../etc/hostname", "link"}) Send("FRONTEND_FILE_ADD", {"12", "57", name});
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontendFiles"), 0);
}

TEST_F(Cache, AFileThatArrivesTwiceHasOneRowWithWhatIsNowOnDisk) {
    Send("FRONTEND_ADD", AddFields("57"));
    Place("lib/a.txt", "first");
    Send("FRONTEND_FILE_ADD", {"12", "57", "lib/a.txt"});
    Place("lib/a.txt", "second text");
    Send("FRONTEND_FILE_ADD", {"12", "57", "lib/a.txt"});
    EXPECT_TRUE(sent.empty());
    auto row = Globals::OpenRecordset("SELECT * FROM DeployedFrontendFiles");
    ASSERT_FALSE(row->IsEOF());
    EXPECT_EQ(Jet::ToText(row->Field("Filename")), "lib/a.txt");
    // "second text" has 11 characters and "first" has 5, so the size alone shows that the row
    // describes the later file.
    EXPECT_EQ(Jet::ToLong(row->Field("FileSize")), 11);
    EXPECT_EQ(Jet::ToText(row->Field("MD5Hash")), Util::MD5SumAsHex("second text"));
    row->MoveNext();
    // The end of the records right after the first row proves that the second arrival did not add
    // another.
    EXPECT_TRUE(row->IsEOF());
    row->Close();
}

TEST_F(Cache, RemovingAnUnknownVersionOnlyLogs) {
    Send("FRONTEND_REMOVE", {"57", ""});
    Send("FRONTEND_REMOVE", {"58", "CORP\\ann"});
    EXPECT_TRUE(Logged("Cannot find frontend version #57 to remove"));
    EXPECT_TRUE(Logged("Cannot find frontend version #58 to remove for user CORP\\ann"));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(removed.empty());
    // Removing all versions of a frontend that has none is no error and logs nothing of the kind,
    // unlike the removal of one named version.
    FrontendCache::RemoveAllFrontendVersions(12, "", true, events);
    EXPECT_FALSE(LoggedPrefix("Cannot find frontend version #12"));
}

TEST_F(Cache, RemovingATemplateDeletesItsListedFilesAndEmptiedSubfoldersButKeepsTheFolder) {
    Send("FRONTEND_ADD", AddFields("57"));
    // The two files below lib empty it from two depths: lib/deep goes with its file, and lib once
    // b.dll is gone too.
    for (const char* name : {"orders.mdb", "lib/deep/a.dll", "lib/b.dll"}) {
        Place(name, name);
        Send("FRONTEND_FILE_ADD", {"12", "57", name});
    }
    // On disk but without a file row, so the removal has no reason to delete it, and its folder
    // and the folders above stay with it.
    Place("other/keep.txt", "not listed");
    Send("FRONTEND_REMOVE", {"57", ""});
    EXPECT_TRUE(Logged("Removing frontend version template #57"));
    EXPECT_TRUE(Logged("Orders is installed to " + folder));
    EXPECT_TRUE(Logged("Removing " + folder + "lib/deep/a.dll"));
    EXPECT_FALSE(fs::exists(folder + "orders.mdb"));
    EXPECT_FALSE(fs::exists(folder + "lib"));
    EXPECT_TRUE(fs::exists(folder + "other/keep.txt"));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontendFiles"), 0);
    // The event carries frontend 12, not version 57.
    EXPECT_EQ(removed, (std::vector<int32_t>{12}));
}

TEST_F(Cache, RemovingAllVersionsOfAFrontendLeavesOtherFrontendsAndUsers) {
    Send("FRONTEND_ADD", AddFields("57"));
    Send("FRONTEND_ADD", AddFields("58"));
    std::vector<std::string> other = AddFields("70");
    // The first field is the frontend, so version 70 belongs to frontend 13 and has to survive the
    // removal for 12.
    other[0] = "13";
    Send("FRONTEND_ADD", other);
    FrontendCache::RemoveAllFrontendVersions(12, "", true, events);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends"), 1);
    EXPECT_EQ(Count("SELECT FrontendVersionID FROM DeployedFrontends"), 70);
    // The event is raised once per version, hence 12 twice for versions 57 and 58.
    EXPECT_EQ(removed, (std::vector<int32_t>{12, 12}));
}

// A copy's folder goes with its files, and so do the version and frontend
// folders above it that this leaves empty: a site's folders do not fill with
// one empty folder per version. The folder that holds the frontend folders,
// anything that still holds a file, and a folder laid out otherwise stay.
TEST_F(Cache, RemovingACopyRemovesItsFolderAndTheFoldersItLeavesEmpty) {
    // The folder ends in a slash, so the first parent_path just drops it:
    // ".../Frontends/12/_template/" becomes ".../12/_template", then ".../12", then
    // ".../Frontends".
    const std::string base = fs::path(folder).parent_path().parent_path().parent_path().string() + "/";
    struct Case {
        const char* what;
        std::string username;  // "" for the cached version
        std::string location;  // below base
        std::vector<std::string> others;  // files of others, below base
        std::vector<std::string> gone;
        std::vector<std::string> kept;
    };
    const std::string ann = "CORP\\ann";  // no account here: removed as root, in the frontend root
    // The empty path in kept is base itself. The rows differ in what lies beside the copy: with
    // nothing there the removal climbs to 12, while another version, a first copy or a foreign
    // file stops it at the folder that holds it. A folder outside the 12/57 layout loses its files
    // but stays.
    const std::vector<Case> cases = {
        {"the only cached version", "", "12/_template/57/", {}, {"12"}, {""}},
        {"a cached version beside another", "", "12/_template/57/", {"12/_template/58/orders.mdb"},
         {"12/_template/57"}, {"12/_template/58/orders.mdb"}},
        {"a user's copy", ann, "12/57/", {}, {"12"}, {""}},
        {"a further copy beside the first", ann, "12/57/_1/", {"12/57/orders.mdb"}, {"12/57/_1"},
         {"12/57/orders.mdb"}},
        {"a copy whose folder holds another file", ann, "12/57/", {"12/57/notes.txt"}, {"12/57/orders.mdb"},
         {"12/57/notes.txt"}},
        {"a folder laid out otherwise", ann, "elsewhere/", {}, {"elsewhere/orders.mdb"}, {"elsewhere"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts every row from an empty tree, so what an earlier row kept cannot hold a folder
        // open.
        fs::remove_all(base);
        const std::string location = base + c.location;
        for (const char* name : {"orders.mdb", "lib/a.dll"}) {
            fs::create_directories(fs::path(location + name).parent_path());
            WriteFileText(location + name, name);
        }
        for (const std::string& other : c.others) {
            fs::create_directories(fs::path(base + other).parent_path());
            WriteFileText(base + other, "another's");
        }
        // The row is written directly because FRONTEND_ADD takes no user name, and the copies of a
        // user are needed here as well.
        Globals::ExecuteSQL(
            "INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, Username, FrontendName, FrontendLocation, "
            "FrontendFilename, DestinationLocation, FileCount) VALUES (12, 57, ?, 'Orders', ?, 'orders.mdb', 2, 2)",
            {c.username.empty() ? Jet::Value(Jet::Null{}) : Jet::Value(c.username), location});
        // Just lib/a.dll gets a file row; orders.mdb is known from FrontendFilename and has to go
        // all the same. The select finds one key, since the table is empty again after each row.
        Globals::ExecuteSQL("INSERT INTO DeployedFrontendFiles (DeployedFrontendID, Filename) "
                            "SELECT DeployedFrontendID, 'lib/a.dll' FROM DeployedFrontends");
        Send("FRONTEND_REMOVE", {"57", c.username});
        EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends"), 0);
        for (const std::string& path : c.gone) EXPECT_FALSE(fs::exists(base + path)) << path;
        for (const std::string& path : c.kept) EXPECT_TRUE(fs::exists(base + path)) << path;
    }
}

// A user's copy in the home is removed as the user: a link planted there
// turns nothing of root's, and emptied folders go up to the copy's folder and
// the user's desktop, which stay.
TEST_F(Cache, RemovingAUserCopyInTheHomeWorksAsTheUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the user";
    const std::string user = Util::FullUsernameOf("carol");
    const std::string home = NssWrapperFolder() + "/home/carol/";
    const std::string copy = home + "cache-copy/";
    const std::string desktop = home + "cache-desktop/";
    for (const std::string& dir : {copy + "lib/deep", desktop + "Shop"}) fs::create_directories(dir);
    for (const std::string& file : {copy + "orders.mdb", copy + "lib/deep/a.dll", desktop + "Shop/Orders.desktop"})
        WriteFileText(file, "x");
    const std::string precious = root / "precious/file";
    fs::create_directories(root / "precious");
    WriteFileText(precious, "root's");
    // The link points from the user's copy to a folder of root's outside the home.
    fs::create_directory_symlink(root / "precious", copy + "evil");
    // The iterator does not descend into links to folders, and lchown changes the link and not its
    // target, so the file behind evil keeps its owner.
    for (const auto& entry : fs::recursive_directory_iterator(home + "cache-copy"))
        ASSERT_EQ(::lchown(entry.path().c_str(), 5003, 5003), 0);
    // The iterator does not yield its own starting folder, so the copy's folder is handed over
    // here, together with the desktop's.
    for (const std::string& path : {copy, desktop, desktop + "Shop", desktop + "Shop/Orders.desktop"})
        ASSERT_EQ(::chown(path.c_str(), 5003, 5003), 0);
    // Tells the removal where the user's desktop is, the bound at which the clearing of emptied
    // folders stops.
    Globals::ExecuteSQL("INSERT INTO UserPaths (FullUsername, DesktopPath) VALUES (?, ?)", {user, desktop});
    Globals::ExecuteSQL(
        "INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, Username, FrontendName, FrontendLocation, "
        "FrontendFilename, DesktopIconPath, DestinationLocation, FileCount) "
        "VALUES (12, 57, ?, 'Orders', ?, 'orders.mdb', ?, 1, 3)",
        {user, copy, desktop + "Shop/Orders.desktop"});
    const Jet::Value key = Single("SELECT DeployedFrontendID FROM DeployedFrontends");
    // The last name leads through the link to the precious file. Followed with root's rights it
    // would delete that file; as the user it must not.
    for (const char* name : {"orders.mdb", "lib/deep/a.dll", "evil/file"})
        Globals::ExecuteSQL("INSERT INTO DeployedFrontendFiles (DeployedFrontendID, Filename) VALUES (?, ?)",
                            {key, std::string(name)});
    Send("FRONTEND_REMOVE", {"57", user});
    EXPECT_TRUE(Logged("Removing frontend version #57 for user " + user));
    EXPECT_TRUE(Logged("Removing " + desktop + "Shop/Orders.desktop"));
    EXPECT_TRUE(fs::exists(precious));
    EXPECT_FALSE(fs::exists(copy + "orders.mdb"));
    EXPECT_FALSE(fs::exists(copy + "lib"));
    // The copy's folder still holds the link, so it is not empty and remains.
    EXPECT_TRUE(fs::is_directory(copy));
    EXPECT_FALSE(fs::exists(desktop + "Shop"));
    EXPECT_TRUE(fs::is_directory(desktop));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontendFiles"), 0);
    EXPECT_EQ(removed, (std::vector<int32_t>{12}));
    // The home lies outside the test's own root, so both folders are removed by hand. remove_all
    // deletes the link itself and does not follow it.
    fs::remove_all(copy);
    fs::remove_all(desktop);
}

// In the home too the copy's folder goes, as the user, with the version and
// frontend folders it leaves empty; the user's Frontends folder stays.
TEST_F(Cache, RemovingAUserCopyInTheHomeRemovesItsFoldersAsTheUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the user";
    const std::string user = Util::FullUsernameOf("carol");
    const std::string frontends = NssWrapperFolder() + "/home/carol/cache-home/Access Tessaly/Client/Frontends/";
    const std::string copy = frontends + "12/57/";
    fs::create_directories(copy + "lib");
    for (const std::string& file : {copy + "orders.mdb", copy + "lib/a.dll"}) WriteFileText(file, "x");
    const std::string top = NssWrapperFolder() + "/home/carol/cache-home";
    // The top folder is handed over separately, as the iterator below yields just what lies
    // beneath it. The user needs to own the folders to remove entries from them.
    ASSERT_EQ(::lchown(top.c_str(), 5003, 5003), 0);
    for (const auto& entry : fs::recursive_directory_iterator(top))
        ASSERT_EQ(::lchown(entry.path().c_str(), 5003, 5003), 0);
    Globals::ExecuteSQL(
        "INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, Username, FrontendName, FrontendLocation, "
        "FrontendFilename, DestinationLocation, FileCount) VALUES (12, 57, ?, 'Orders', ?, 'orders.mdb', 1, 2)",
        {user, copy});
    Globals::ExecuteSQL("INSERT INTO DeployedFrontendFiles (DeployedFrontendID, Filename) "
                        "SELECT DeployedFrontendID, 'lib/a.dll' FROM DeployedFrontends");
    Send("FRONTEND_REMOVE", {"57", user});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends"), 0);
    // Both 12/57 and 12 are gone, while Frontends stays although it is now empty too.
    EXPECT_FALSE(fs::exists(frontends + "12"));
    EXPECT_TRUE(fs::is_directory(frontends));
    fs::remove_all(top);
}

TEST(UtilFolders, BackOneDir) {
    // The result keeps its trailing slash, and a path with or without one gives the same parent.
    // One trailing slash is dropped at a time, so "a/b//" gives "a/b/" and not "a/". Where no
    // parent is left the result is empty.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/", "/a/"}, {"/a/b", "/a/"}, {"/a", "/"}, {"/", ""}, {"a", ""}, {"", ""}, {"a/b//", "a/b/"},
    };
    for (const auto& [path, parent] : cases) EXPECT_EQ(Util::BackOneDir(path), parent) << path;
}

TEST(UtilFolders, RemoveEmptyDirectoriesStopsAtAFileAndAtTheBound) {
    TempDir dir;
    const std::string bound = dir / "copy/";
    fs::create_directories(bound + "a/b/c");
    fs::create_directories(bound + "a/d/e");
    fs::create_directories(bound + "kept/x");
    WriteFileText(bound + "kept/file", "1");
    // The climb starts at c and reaches a, which holds d/e besides. A folder that contains nothing
    // but empty folders counts as empty, so that branch goes as well, and the bound itself stays.
    Util::RemoveEmptyDirectories(bound + "a/b/c/", bound);
    EXPECT_FALSE(fs::exists(bound + "a"));  // its other empty branch too
    EXPECT_TRUE(fs::is_directory(bound));
    // Given without a trailing slash this time. The climb ends at kept because of the file in it.
    Util::RemoveEmptyDirectories(bound + "kept/x", bound);
    EXPECT_FALSE(fs::exists(bound + "kept/x"));
    EXPECT_TRUE(fs::exists(bound + "kept/file"));
    // A link counts as a file; a folder outside the bound is left alone.
    fs::create_directories(dir / "outside/empty");
    fs::create_directories(bound + "l");
    fs::create_directory_symlink(dir / "outside", bound + "l/link");
    // The folder behind the link is neither entered nor emptied, and the link keeps l from
    // counting as empty.
    Util::RemoveEmptyDirectories(bound + "l", bound);
    EXPECT_TRUE(fs::exists(dir / "outside/empty"));
    EXPECT_TRUE(fs::is_symlink(bound + "l/link"));
    Util::RemoveEmptyDirectories(dir / "outside/empty", bound);
    EXPECT_TRUE(fs::exists(dir / "outside/empty"));
    // A folder of the copy swapped for a link: the empty folder it leads to stays.
    fs::create_directory_symlink(dir / "outside", bound + "swapped");
    // The path begins with the bound as text, but swapped is a link, so the folder it names really
    // lies outside.
    Util::RemoveEmptyDirectories(bound + "swapped/empty/", bound);
    EXPECT_TRUE(fs::exists(dir / "outside/empty"));
    EXPECT_TRUE(fs::is_symlink(bound + "swapped"));
}

// A user's own copy of a cached version: where it goes, whose it is, its
// rows and shortcuts, and what a failure or a planted link leaves behind.
// The copies in a home are made by a child with the user's identity, so most
// cases need root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ClientFixture.h"
#include "DesktopExec.h"
#include "DesktopFile.h"
#include "FrontendCache.h"
#include "FrontendDeploy.h"
#include "Registry.h"
#include "UtilDigest.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"
#include "UtilPaths.h"
#include "support/NssWrapper.h"
#include "support/MachineRootPlaces.h"

namespace fs = std::filesystem;

namespace {
// Serves as both uid and gid when the home folder is handed over, and as the owner expected on
// what a deployment puts there, so it has to match the ids that the account "carol" resolves to.
constexpr uint32_t kCarol = 5003;

// Every test starts with version 57 of frontend 12 already cached. Orders go in through Send, and
// their outcome is read back from four places: the rows in the database, the files on disk, the
// log, and the events that SetUp records in sent, invalid, removed and deployed.
class UserCopy : public ClientFixture {
protected:
    // The order matters: the base class comes first because the paths are built from root, the
    // database has to be ready before Cache sends its orders, and the event handlers are set
    // before Cache because Send passes them on.
    void SetUp() override {
        ClientFixture::SetUp();
        PlaceTemplate();
        Globals::InitializeDatabase();
        // The cached template and the PROGRAM_FILES copies share the folder of frontend 12 but not
        // a branch: the template lies under _template/57, the copies under 57.
        folder = MachineRootPlaces::Workstation(root.Path()) + "Frontends/12/_template/57/";
        programFiles = MachineRootPlaces::Workstation(root.Path()) + "Frontends/12/57/";
        carol = Util::FullUsernameOf("carol");
        // A folder of the user's own for this test, inside the home.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder carries the test's name, so tests don't see each other's files, and it is
        // emptied first in case an aborted run never reached TearDown.
        mine = NssWrapperFolder() + "/home/carol/" + info->name() + "/";
        fs::remove_all(mine);
        fs::create_directories(mine);
        ::chmod(root.Path().c_str(), 0755);
        // Root has just created the folder, so it must be handed over, or a child running as carol
        // could not write in it. Without root the chown would fail; the tests that write to the
        // home skip themselves in that case.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(mine.c_str(), kCarol, kCarol), 0);
        }
        // None of these folders is created here, so a deployment has to make whichever it needs.
        // They lie inside carol's home, which is what lets them count as her own; copy is where
        // the first USER_PROFILE copy is expected.
        appData = mine + ".local/share/";
        desktop = mine + "Desktop/";
        startMenu = mine + ".local/share/applications/";
        copy = appData + "Access Tessaly/Client/Frontends/12/57/";
        // The handlers capture this, so events must not be used after the fixture is gone. The two
        // id lists hold different things: Deployed reports the version (57), Removed the frontend
        // (12).
        events.Reply = [this](const std::string& cmd, const std::vector<std::string>& params) {
            sent.push_back({cmd, params});
        };
        events.Invalid = [this] { ++invalid; };
        events.Removed = [this](int32_t id) { removed.push_back(id); };
        events.Deployed = [this](int32_t id) { deployed.push_back(id); };
        // The double quote in the name makes the default case exercise the quoting in shortcuts. A
        // test that wants another name or destination calls Cache again with the same ids.
        Cache("Or\"ders", "USER_PROFILE");
    }
    void TearDown() override {
        fs::remove_all(mine);
        ClientFixture::TearDown();
    }
    static bool Root() { return ::geteuid() == 0; }
    // One more account in the wrapper's passwd file, which is read again once its time has changed.
    static bool AddAccount(const std::string& line) {
        const std::string passwd = NssWrapperFolder() + "/passwd";
        // The stream is a temporary that closes at the end of this condition, so the line has
        // reached the file before utimes runs. A write after that would set the time back to the
        // present.
        if (!(std::ofstream(passwd, std::ios::app) << line << "\n")) return false;
        // Five seconds ahead, so that the time differs from the old one even if the file was last
        // written within this same second.
        const timeval later[2] = {{::time(nullptr) + 5, 0}, {::time(nullptr) + 5, 0}};
        return ::utimes(passwd.c_str(), later) == 0;
    }

    // The version in the cache: three files, the icon among them.
    void Cache(const std::string& name, const std::string& destination, const std::string& custom = "") {
        // The fields are positional. Several come back in the tests: "Orders" and "Shop/Orders" as
        // the desktop and menu shortcuts, "9,10" as the allowed versions. The closing "3" equals
        // the size of kFiles, so change them together.
        Send("FRONTEND_ADD", {"12", "57", name, folder, "orders.mdb", "9,10", "", "1.2.0", "orders.png", "Orders",
                              "Shop/Orders", destination, custom, "3"});
        // Each file is written before its row is ordered. Tests that need a mismatch rely on this
        // and rewrite a file afterwards, leaving the row with the old content's values.
        for (const auto& [file, text] : kFiles) {
            fs::create_directories(fs::path(folder + file).parent_path());
            WriteFileText(folder + file, text);
            Send("FRONTEND_FILE_ADD", {"12", "57", file});
        }
    }
    void Send(const std::string& cmd, const std::vector<std::string>& fields) {
        // The rfind from position 0 tests for a prefix, and the conditional binds more loosely
        // than ||, so both comparisons together pick the dispatcher. FRONTEND_ADD,
        // FRONTEND_FILE_ADD and FRONTEND_REMOVE go to the cache. An order with too few fields
        // still counts as handled; it shows in invalid instead.
        const bool handled = cmd.rfind("FRONTEND_DEPLOY", 0) == 0 || cmd == "FRONTEND_MAKE_AVAILABLE"
                                 ? FrontendDeploy::Dispatch(cmd, Util::JoinParams(fields), events)
                                 : FrontendCache::Dispatch(cmd, Util::JoinParams(fields), events);
        EXPECT_TRUE(handled) << cmd;
    }
    // The name and folders are stored unchecked, so a test can plant a row under another spelling
    // of the name or with folders outside the home.
    void UserPaths(const std::string& name, const std::string& data, const std::string& desk, const std::string& menu) {
        Globals::ExecuteSQL(
            "INSERT INTO UserPaths (FullUsername, LocalSettingsAppDataPath, DesktopPath, StartMenuPath) "
            "VALUES (?, ?, ?, ?)",
            {name, data, desk, menu});
    }
    void CarolsPaths() { UserPaths(carol, appData, desktop, startMenu); }
    int64_t Count(const std::string& sql, const Jet::Params& params = {}) {
        return Jet::ToLong(Globals::GetSingleValueFromQuery(sql, int64_t{0}, params));
    }
    // Null turns into a visible text, so that a failed comparison tells a missing value from an
    // empty one.
    std::string Single(const std::string& sql, const Jet::Params& params = {}) {
        const Jet::Value value = Globals::GetSingleValueFromQuery(sql, Jet::Null{}, params);
        return Jet::IsNull(value) ? "<null>" : Jet::ToText(value);
    }
    // With --numeric the entries show ids such as 5001 instead of names, and without the header
    // neither path nor owner appears. The output closes with an empty line, hence the double
    // newline at the end of each expected text.
    static std::string Acl(const std::string& path) {
        return RunCommand("getfacl --omit-header --absolute-names --numeric " + ShellQuote(path));
    }
    // Uses lstat, so a link is judged itself and not its target. If the path is missing the struct
    // stays zeroed and st_uid reads as 0, so a check for root as owner needs a mode or content
    // check beside it.
    static struct stat Stat(const std::string& path) {
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info;
    }
    // Also true for a link whose target is missing, so a check that nothing was left behind
    // notices dangling links too.
    static bool Exists(const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    }
    // Gives an empty list when the file can't be loaded or its Exec line can't be split, so a
    // half-parsed command never reaches a comparison.
    static std::vector<std::string> ExecOf(const std::string& shortcut) {
        DesktopFile entry;
        std::vector<std::string> argv;
        if (entry.Load(shortcut) != 0 || !DesktopExec::Split(entry.Value("Exec"), argv)) argv.clear();
        return argv;
    }
    static std::string IconOf(const std::string& shortcut) {
        DesktopFile entry;
        return entry.Load(shortcut) == 0 ? entry.Value("Icon") : std::string();
    }

    // One file at the top, one two folders deep so that subfolders and their rights are tested,
    // and the icon. The text "a library" is 9 bytes long, a size that a later check spells out.
    const std::vector<std::pair<std::string, std::string>> kFiles = {
        {"orders.mdb", "the database"}, {"lib/deep/a.dll", "a library"}, {"orders.png", "an icon"}};
    std::string folder, programFiles, carol, mine, appData, desktop, startMenu, copy;
    FrontendCache::Events events;
    std::vector<Sent> sent;
    int invalid = 0;
    std::vector<int32_t> removed, deployed;
};
}  // namespace

TEST_F(UserCopy, OrdersAndAccountsAreChecked) {
    // One field where two are needed, then none at all: both end in the Invalid event and send no
    // reply.
    Send("FRONTEND_DEPLOY", {"57"});
    Send("FRONTEND_MAKE_AVAILABLE", {});
    EXPECT_EQ(invalid, 2);
    Send("FRONTEND_DEPLOY", {"99", carol});
    Send("FRONTEND_DEPLOY", {"57", "NOWHERE\\nobody-here"});
    // The database finds names without case; the row of another account
    // whose name differs only in case is not this user's.
    static const bool added = AddAccount("CAROL:x:5004:5004::/nonexistent:/bin/sh");
    // The static initialiser runs once per process, so repeating the test does not append the
    // account a second time.
    ASSERT_TRUE(added);
    // The part up to and including the backslash is kept and only the account name changes. Carol
    // has no row of her own here, so a lookup without case finds just this one, and the order must
    // end with 1332 instead of using its folders.
    UserPaths(carol.substr(0, carol.find('\\') + 1) + "CAROL", appData, desktop, startMenu);
    Send("FRONTEND_MAKE_AVAILABLE", {"57", carol});
    const std::string unmapped = "No mapping between account names and security IDs was done.";
    EXPECT_EQ(sent, (std::vector<Sent>{{"GENERAL_ERROR", {"87", "Unable to locate template frontend version #99"}},
                                       {"GENERAL_ERROR", {"1332", unmapped, "FRONTEND_DEPLOY"}},
                                       {"GENERAL_ERROR", {"1332", unmapped, "FRONTEND_MAKE_AVAILABLE"}}}));
    // The filter leaves out rows that belong to no user, so the count covers users' copies only.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends WHERE Username Is Not Null"), 0);
    EXPECT_TRUE(deployed.empty());
}

TEST_F(UserCopy, AUserProfileCopyIsTheUsersWithRowsAndShortcuts) {
    if (!Root()) GTEST_SKIP() << "needs root to act as the user";
    CarolsPaths();
    Send("FRONTEND_DEPLOY", {"57", carol});
    // The streamed text is evaluated only when the assertion fails, which means sent has an entry,
    // so sent[0] is not touched on an empty list. Errors from caching in SetUp would also show up
    // here.
    ASSERT_TRUE(sent.empty()) << sent[0].params[1];
    for (const auto& [file, text] : kFiles) {
        EXPECT_EQ(ReadFileText(copy + file), text) << file;
        EXPECT_EQ(Stat(copy + file).st_uid, kCarol) << file;
        // Carol reads and writes as the owner, her own group gets nothing, and group 0 gets in
        // through a named entry, which takes effect only because the mask allows rw.
        EXPECT_EQ(Acl(copy + file), "user::rw-\ngroup::---\ngroup:0:rw-\nmask::rw-\nother::---\n\n") << file;
    }
    EXPECT_EQ(Stat(copy).st_uid, kCarol);
    // Folders also carry default entries, which files and folders created in them later inherit.
    EXPECT_EQ(Acl(copy + "lib/deep"),
              "user::rwx\ngroup::---\ngroup:0:rwx\nmask::rwx\nother::---\ndefault:user::rwx\ndefault:group::---\n"
              "default:group:0:rwx\ndefault:mask::rwx\ndefault:other::---\n\n");
    EXPECT_TRUE(Logged("Copying \"" + folder + "lib/deep/a.dll\" to \"" + copy + "lib/deep/a.dll\""));

    const std::string user = "Username = '" + carol + "'";
    EXPECT_EQ(Single("SELECT FrontendLocation FROM DeployedFrontends WHERE " + user), copy);
    EXPECT_EQ(Single("SELECT DesktopIconPath FROM DeployedFrontends WHERE " + user), desktop + "Orders.desktop");
    EXPECT_EQ(Single("SELECT MenuIconPath FROM DeployedFrontends WHERE " + user), startMenu + "Shop/Orders.desktop");
    // The final 1 is how USER_PROFILE is stored; the row that the removal test inserts for a
    // program files copy has 2.
    EXPECT_EQ(Single("SELECT AllowedAccessVersions || '|' || FileCount || '|' || DestinationLocation FROM "
                     "DeployedFrontends WHERE " + user),
              "9,10|3|1");
    const std::string key = Single("SELECT DeployedFrontendID FROM DeployedFrontends WHERE " + user);
    // The query joins size and hash into one text: "a library" has 9 bytes, so the result is "9"
    // followed by its MD5 in hex.
    EXPECT_EQ(Single("SELECT FileSize || MD5Hash FROM DeployedFrontendFiles WHERE DeployedFrontendID = " + key +
                     " AND Filename = 'lib/deep/a.dll'"),
              "9" + Util::MD5SumAsHex("a library"));
    // These three rows hang on the copy's own key and exist beside those of the template.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontendFiles WHERE DeployedFrontendID = " + key), 3);

    for (const std::string& shortcut : {desktop + "Orders.desktop", startMenu + "Shop/Orders.desktop"}) {
        // Starts at -1, so a command that never sets the status fails the check.
        int status = -1;
        const std::string complaints = RunCommand("desktop-file-validate " + ShellQuote(shortcut) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << complaints;
        EXPECT_EQ(Stat(shortcut).st_uid, kCarol);
        EXPECT_EQ(Stat(shortcut).st_mode & 0777, 0770u);
        // The launcher with the id and the name, its double quote as two single ones.
        EXPECT_EQ(ExecOf(shortcut), (std::vector<std::string>{Util::Self(), "-start_frontend", "12", "Or''ders"}));
        // The icon is the one in the user's copy, not the one in the template folder.
        EXPECT_EQ(IconOf(shortcut), copy + "orders.png");
    }
    EXPECT_EQ(deployed, (std::vector<int32_t>{57}));
}

TEST_F(UserCopy, ProgramFilesCopiesOfTwoUsersLieApart) {
    if (!Root()) GTEST_SKIP() << "needs root to give the copies to the admin group";
    Cache("Orders", "PROGRAM_FILES");
    const std::string alice = Util::FullUsernameOf("alice");
    const std::string bob = Util::FullUsernameOf("bob");
    Send("FRONTEND_DEPLOY", {"57", alice});
    Send("FRONTEND_DEPLOY", {"57", bob});
    ASSERT_TRUE(sent.empty()) << sent[0].params[1];
    // Copies here share one version folder, so each gets a numbered subfolder in order of
    // deployment, starting with _1. In a home the first copy lies directly in the version folder
    // instead.
    EXPECT_EQ(Single("SELECT FrontendLocation FROM DeployedFrontends WHERE Username = ?", {alice}), programFiles + "_1/");
    EXPECT_EQ(Single("SELECT FrontendLocation FROM DeployedFrontends WHERE Username = ?", {bob}), programFiles + "_2/");
    // The version folder is root's; each copy the admin group's with its user.
    EXPECT_EQ(Stat(programFiles).st_uid, 0u);
    // With 0755 users can pass through the version folder to their copy but can't create anything
    // beside it.
    EXPECT_EQ(Stat(programFiles).st_mode & 07777, 0755u);
    EXPECT_EQ(Stat(programFiles + "_1").st_mode & 07777, 0770u);
    // Each copy names only its own user, 5001 for alice and 5002 for bob. Since others get
    // nothing, a user outside the admin group can't enter the other's copy.
    EXPECT_EQ(Acl(programFiles + "_1"),
              "user::rwx\nuser:5001:rwx\ngroup::rwx\nmask::rwx\nother::---\ndefault:user::rwx\n"
              "default:user:5001:rwx\ndefault:group::rwx\ndefault:mask::rwx\ndefault:other::---\n\n");
    EXPECT_EQ(Acl(programFiles + "_2/lib/deep/a.dll"), "user::rw-\nuser:5002:rw-\ngroup::rw-\nmask::rw-\nother::---\n\n");
    EXPECT_EQ(Stat(programFiles + "_2/orders.mdb").st_uid, 0u);
    EXPECT_EQ(ReadFileText(programFiles + "_2/orders.mdb"), "the database");
    // Without folders of the user's there is no shortcut.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends WHERE DesktopIconPath Is Not Null AND Username Is Not Null"), 0);
}

TEST_F(UserCopy, WithoutItsOwnFoldersAUserProfileCopyGoesToProgramFiles) {
    if (!Root()) GTEST_SKIP() << "needs root to give the copies to the admin group";
    // Folders outside the home are not the user's to report.
    const std::string elsewhere = root / "elsewhere/";
    // Carol has a row with unusable folders and alice has no row at all. Both must end up in the
    // numbered program files folders, without shortcuts.
    UserPaths(carol, elsewhere, elsewhere, elsewhere);
    Send("FRONTEND_DEPLOY", {"57", carol});
    const std::string alice = Util::FullUsernameOf("alice");
    Send("FRONTEND_DEPLOY", {"57", alice});
    ASSERT_TRUE(sent.empty()) << sent[0].params[1];
    EXPECT_EQ(Single("SELECT FrontendLocation FROM DeployedFrontends WHERE Username = ?", {carol}), programFiles + "_1/");
    EXPECT_EQ(Single("SELECT FrontendLocation FROM DeployedFrontends WHERE Username = ?", {alice}), programFiles + "_2/");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends WHERE MenuIconPath Is Not Null AND Username Is Not Null"), 0);
    EXPECT_FALSE(Exists(elsewhere));
}

// A link the user planted at the shortcut, or in place of the desktop,
// turns the user's write on nothing of root's: the deployment fails and
// leaves nothing of itself.
TEST_F(UserCopy, PlantedLinksTurnNothingOfRoots) {
    if (!Root()) GTEST_SKIP() << "needs root to act as the user";
    CarolsPaths();
    const std::string precious = root / "precious/";
    fs::create_directories(precious);
    WriteFileText(precious + "file", "root's");
    struct Case {
        const char* What;
        std::function<void()> Plant;
    };
    const Case cases[] = {
        {"a link at the shortcut",
         [&] {
             fs::create_directories(desktop);
             // Root made the desktop, so it is handed to carol; otherwise the deployment could
             // fail for want of write permission and prove nothing about the link. An ASSERT in a
             // lambda leaves only the lambda, not the test.
             ASSERT_EQ(::chown(desktop.c_str(), kCarol, kCarol), 0);
             fs::create_symlink(precious + "file", desktop + "Orders.desktop");
         }},
        {"the desktop a link", [&] { fs::create_directory_symlink(precious, mine + "Desktop"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // This clears the previous round's desktop; a link inside it is deleted itself, not its
        // target. With its closing slash, desktop would name the folder behind a link, so keep the
        // case that makes Desktop a link last.
        fs::remove_all(desktop);
        c.Plant();
        sent.clear();
        Send("FRONTEND_DEPLOY", {"57", carol});
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].params.at(0), "1921");
        EXPECT_EQ(sent[0].params.at(2), "FRONTEND_DEPLOY");
        EXPECT_EQ(ReadFileText(precious + "file"), "root's");
        EXPECT_EQ(fs::directory_iterator(precious)->path().filename(), "file");
        EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends WHERE Username Is Not Null"), 0);
        // The three rows are the template's; the failed copy must leave none of its own.
        EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontendFiles"), 3);
        EXPECT_FALSE(Exists(copy + "orders.mdb"));
        EXPECT_FALSE(Exists(startMenu + "Shop/Orders.desktop"));
    }
    EXPECT_TRUE(deployed.empty());
}

TEST_F(UserCopy, MakingAvailableCopiesOnlyTheIcon) {
    if (!Root()) GTEST_SKIP() << "needs root to act as the user";
    CarolsPaths();
    Send("FRONTEND_MAKE_AVAILABLE", {"57", carol});
    ASSERT_TRUE(sent.empty()) << sent[0].params[1];
    EXPECT_TRUE(Logged("Not copying files for this deployment"));
    EXPECT_EQ(ReadFileText(copy + "orders.png"), "an icon");
    EXPECT_FALSE(Exists(copy + "orders.mdb"));
    EXPECT_FALSE(Exists(copy + "lib"));
    // The user still gets a row and both shortcuts; only the file rows and the files other than
    // the icon are left out.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends WHERE Username = ?", {carol}), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontendFiles"), 3);  // the template's
    EXPECT_TRUE(Exists(desktop + "Orders.desktop"));
    EXPECT_TRUE(Exists(startMenu + "Shop/Orders.desktop"));
}

TEST_F(UserCopy, AWashedIconStandsInForAMissingOrEmptyOne) {
    if (!Root()) GTEST_SKIP() << "needs root to act as the user";
    CarolsPaths();
    // The file is emptied after its row was made. For an icon this is not reported as an error:
    // the shortcut points to an icon beside the program instead.
    WriteFileText(folder + "orders.png", "");
    Send("FRONTEND_MAKE_AVAILABLE", {"57", carol});
    ASSERT_TRUE(sent.empty()) << sent[0].params[1];
    EXPECT_EQ(IconOf(desktop + "Orders.desktop"), Util::GetDirectory(Util::Self()) + "icons/ACCESS_WASHED.png");
}

// A template file that changed after its row: the previous copy and its row
// stay, the half-made copy and its row go, the server hears why.
TEST_F(UserCopy, AChangedTemplateKeepsThePreviousCopy) {
    if (!Root()) GTEST_SKIP() << "needs root to act as the user";
    CarolsPaths();
    Send("FRONTEND_DEPLOY", {"57", carol});
    ASSERT_TRUE(sent.empty()) << sent[0].params[1];
    // The key is kept to prove later that the row is the very same one, not an equal one written
    // anew.
    const std::string key = Single("SELECT DeployedFrontendID FROM DeployedFrontends WHERE Username = ?", {carol});
    // "a librarx" has 9 bytes like "a library", so only the hash can give it away, while the 16
    // bytes of "a longer library" differ in size already.
    for (const char* content : {"a librarx", "a longer library"}) {  // the same size, then another
        SCOPED_TRACE(content);
        WriteFileText(folder + "lib/deep/a.dll", content);
        sent.clear();
        Send("FRONTEND_DEPLOY", {"57", carol});
        const std::string source = folder + "lib/deep/a.dll";
        // The previous copy occupies the version folder itself, so the new one is built in _1. The
        // second round expects _1 again, which shows that the first failure freed it.
        const std::string target = copy + "_1/lib/deep/a.dll";
        EXPECT_EQ(sent, (std::vector<Sent>{{"GENERAL_ERROR",
                                            {"13", "The data is invalid. while copying \"" + source + "\" to \"" +
                                                       target + "\"",
                                             "FRONTEND_DEPLOY"}}}));
        EXPECT_EQ(Single("SELECT DeployedFrontendID FROM DeployedFrontends WHERE Username = ?", {carol}), key);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends WHERE Username = ?", {carol}), 1);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontendFiles WHERE DeployedFrontendID = " + key), 3);
        EXPECT_EQ(ReadFileText(copy + "lib/deep/a.dll"), "a library");
        EXPECT_TRUE(Exists(desktop + "Orders.desktop"));
        EXPECT_FALSE(Exists(copy + "_1/orders.mdb"));
        EXPECT_FALSE(Exists(target));
    }
    // Only the first deployment succeeded, so it alone was announced.
    EXPECT_EQ(deployed, (std::vector<int32_t>{57}));
}

// Removal takes files, shortcuts and rows, the copy's folder and the folders
// it empties up to the user's Frontends folder; redeploying piles up no
// folders (each replaced copy's folder goes with it).
TEST_F(UserCopy, RemovalAndRedeploymentLeaveNoHeaps) {
    if (!Root()) GTEST_SKIP() << "needs root to act as the user";
    CarolsPaths();
    for (int round = 0; round < 4; ++round) Send("FRONTEND_DEPLOY", {"57", carol});
    ASSERT_TRUE(sent.empty()) << sent[0].params[1];
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends WHERE Username = ?", {carol}), 1);
    std::vector<std::string> subfolders;
    // The first copy lay directly in this folder, so a "lib" in the list would mean that its files
    // were not fully removed.
    for (const auto& entry : fs::directory_iterator(copy))
        if (entry.is_directory()) subfolders.push_back(entry.path().filename());
    std::sort(subfolders.begin(), subfolders.end());
    // The copies take turns between two subfolders of the version folder,
    // the one left behind removed each time.
    EXPECT_EQ(subfolders, (std::vector<std::string>{"_1"}));
    // The first of the four deployments replaces nothing and the other three each replace one
    // copy, which makes three reports of frontend 12.
    EXPECT_EQ(removed, (std::vector<int32_t>{12, 12, 12}));

    // Read before the removal, because the row that holds the location goes with it.
    const std::string location = Single("SELECT FrontendLocation FROM DeployedFrontends WHERE Username = ?", {carol});
    Send("FRONTEND_REMOVE", {"57", carol});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends WHERE Username Is Not Null"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontendFiles"), 3);
    EXPECT_FALSE(Exists(location + "orders.mdb"));
    EXPECT_FALSE(Exists(location + "orders.png"));
    EXPECT_FALSE(Exists(location + "lib"));
    EXPECT_FALSE(Exists(location));
    // Clearing empty folders stops at Frontends: 57 and 12 go, Frontends stays. It is the same for
    // shortcuts, where Shop goes but the desktop and menu folders that the user reported stay.
    EXPECT_FALSE(Exists(appData + "Access Tessaly/Client/Frontends/12"));
    EXPECT_TRUE(Exists(appData + "Access Tessaly/Client/Frontends"));
    EXPECT_FALSE(Exists(desktop + "Orders.desktop"));
    EXPECT_FALSE(Exists(startMenu + "Shop"));
    EXPECT_TRUE(Exists(desktop));
    EXPECT_TRUE(Exists(startMenu));
}

// Names that differ only in case are different accounts: removing one
// user's copies leaves the other's row alone.
TEST_F(UserCopy, RemovalsTakeOnlyTheNamedAccountsRows) {
    const std::string other = carol.substr(0, carol.find('\\') + 1) + "CAROL";
    // The row is inserted directly, so the test needs neither root nor an account or files behind
    // it.
    Globals::ExecuteSQL(
        "INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, Username, FrontendName, FrontendLocation, "
        "FrontendFilename, DestinationLocation, FileCount) VALUES (12, 57, ?, 'Orders', ?, 'orders.mdb', 2, 3)",
        {other, programFiles + "_1/"});
    // Removal by version and removal of all versions are both tried with carol's name, and each
    // has to compare it with case. Neither may report a removal, as she has no copy.
    Send("FRONTEND_REMOVE", {"57", carol});
    FrontendCache::RemoveAllFrontendVersions(12, carol, true, events);
    EXPECT_EQ(Single("SELECT Username FROM DeployedFrontends WHERE Username Is Not Null"), other);
    EXPECT_TRUE(Logged("Cannot find frontend version #57 to remove for user " + carol));
    EXPECT_TRUE(removed.empty());
}

// A CUSTOM base serves only when the machine setting lists it: without it the
// order is refused with 5 and one log line naming the setting.
TEST_F(UserCopy, CustomCopiesNeedTheSetting) {
    if (!Root()) GTEST_SKIP() << "needs root to give the copies to the admin group";
    const std::string base = root / "srv/apps/";
    Cache("Orders", "CUSTOM", base);
    const std::string alice = Util::FullUsernameOf("alice");
    Send("FRONTEND_DEPLOY", {"57", alice});
    EXPECT_EQ(sent, (std::vector<Sent>{{"GENERAL_ERROR", {"5", "Access is denied.", "FRONTEND_DEPLOY"}}}));
    EXPECT_TRUE(Logged("Refused FRONTEND_DEPLOY of version 57 to \"" + base +
                       "\": it lies outside the frontend roots, and custom bases need the machine setting \"Custom "
                       "Frontend Roots\""));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends WHERE Username Is Not Null"), 0);
    // The refusal comes before any folder is made, so not even the parent of the base exists.
    EXPECT_FALSE(Exists(root / "srv"));

    // The setting is a list of texts, here with the base as its only entry. The same order then
    // succeeds, and the copy is numbered below 12/57 as in program files; the refused attempt used
    // up no number.
    ASSERT_EQ(Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Access Tessaly\\Client",
                                              "Custom Frontend Roots", Reg::RegValue::MultiString({base})),
              0);
    sent.clear();
    Send("FRONTEND_DEPLOY", {"57", alice});
    ASSERT_TRUE(sent.empty()) << sent[0].params[1];
    EXPECT_EQ(ReadFileText(base + "12/57/_1/orders.mdb"), "the database");
}

// A failed deployment leaves no copy folder that no row names, its own or
// one an earlier kill left behind.
TEST_F(UserCopy, AFailedDeploymentSweepsUnnamedCopyFolders) {
    if (!Root()) GTEST_SKIP() << "needs root to give the copies to the admin group";
    Cache("Orders", "PROGRAM_FILES");
    // No row names _7. It holds a nested file, so the sweep has to remove a filled folder and not
    // just an empty one.
    const std::string leftover = programFiles + "_7/";
    fs::create_directories(leftover + "lib");
    WriteFileText(leftover + "lib/.a.dll.qavpart", "half");
    // The length stays at 9 bytes, so the deployment fails on the content. That failure is what
    // sets off the sweep.
    WriteFileText(folder + "lib/deep/a.dll", "a librarx");  // no longer what its row says
    Send("FRONTEND_DEPLOY", {"57", Util::FullUsernameOf("alice")});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params.at(0), "13");
    EXPECT_FALSE(Exists(leftover));
    // The failed deployment's own folder must go along with the leftover.
    EXPECT_FALSE(Exists(programFiles + "_1"));
    EXPECT_TRUE(Logged("Removing copy folder \"" + leftover + "\": no deployed frontend names it"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DeployedFrontends WHERE Username Is Not Null"), 0);
}

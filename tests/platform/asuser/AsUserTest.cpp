/*
 * Runs batches of file work under one account through AsUser::Run and checks both the result of
 * each item and what is left on disk. The fixture looks the account up, narrows its home to a
 * folder per test and puts a second folder beside it; the cases build items with It and send them
 * through Run or RunOne. The work is done by a child process that stays for the next run, so it is
 * state shared between tests: cases that expect exactly one child call EndIdleHelpers first. The
 * /proc readers further down find that child and inspect its identity and descriptors. Cases that
 * depend on a real change of identity need root and are skipped without it.
 */
#include "AsUser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "Md5Digest.h"
#include "support/FileText.h"
#include "support/NssWrapper.h"
#include "support/TestProcess.h"

namespace fs = std::filesystem;
using AsUser::Action;
using AsUser::Item;

namespace {
// Has to match the uid and gid that the test program's main writes into its passwd file; the chown
// calls below use it as owner and group alike.
constexpr uint32_t kCarol = 5003;

// The defaults fit an item without text or descriptor. Folder items that must be entered
// afterwards pass 0700, as 0600 has no search bit.
Item It(Action what, const std::string& path, const std::string& data = {}, int fd = -1, unsigned mode = 0600) {
    Item item;
    item.What = what;
    item.Path = path;
    item.Data = data;
    item.SourceFd = fd;
    item.Mode = mode;
    return item;
}

// lstat reports the owner of a link itself, not of what it points to. A path that cannot be
// examined gives -1, which is no valid uid and so equals no account.
uid_t OwnerOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// One test account and a folder outside its home that a planted link points
// into. Run as root the account is carol (the nss_wrapper user whose home is
// in the test folder); otherwise the caller's own account with a home in the
// test folder, which exercises the walk but not the change of identity.
class AsUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string root = NssWrapperFolder();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        outside = root + "/outside-" + name;
        fs::create_directories(outside);
        if (::geteuid() == 0) {
            // The lookup fills the whole account first; its Home is then replaced, so uid, gid and
            // groups stay those of the database.
            ASSERT_EQ(AsUser::AccountOfUid(kCarol, account), 0);
            home = account.Home + "/" + name;
            fs::create_directories(home);
            // The folder was just made by root. Without this the account could create nothing in
            // its own home.
            ASSERT_EQ(::chown(home.c_str(), kCarol, kCarol), 0);
            // From here the test's folder is the home that items are resolved against, which
            // leaves the outside folder beyond it and keeps tests apart.
            account.Home = home;
        } else {
            ASSERT_EQ(AsUser::AccountOfUid(::geteuid(), account), 0);
            home = root + "/self-" + name;
            fs::create_directories(home);
            account.Home = home;
        }
        // The one entry in the outside folder. The planted-link test relies on both its text and
        // its being alone there.
        WriteFileText(outside + "/target", "precious");
    }
    void TearDown() override {
        // The error code keeps a failed cleanup from throwing. remove_all deletes a link itself
        // without following it, so links left in the home do not lead it elsewhere.
        std::error_code ignored;
        fs::remove_all(home, ignored);
        fs::remove_all(outside, ignored);
    }
    std::vector<AsUser::Result> Run(const std::vector<Item>& items) { return AsUser::Run(account, items); }
    // at() throws when no result came back, so a missing answer fails the test instead of being
    // read past the end.
    AsUser::Result RunOne(const Item& item) { return Run({item}).at(0); }

    AsUser::Account account;
    std::string home;
    std::string outside;
};
}  // namespace

TEST_F(AsUserTest, AccountComesFromTheAccountDatabase) {
    AsUser::Account carol;
    ASSERT_EQ(AsUser::AccountOfUid(kCarol, carol), 0);
    EXPECT_EQ(carol.Login, "carol");
    EXPECT_EQ(carol.Gid, 5003u);
    EXPECT_EQ(carol.Home, std::string(NssWrapperFolder()) + "/home/carol");
    // Group 5200 lists carol as a member in the group file and is not her primary group, so
    // finding it shows that supplementary groups are collected too.
    EXPECT_NE(std::find(carol.Groups.begin(), carol.Groups.end(), 5200u), carol.Groups.end());
    AsUser::Account nobody;
    EXPECT_EQ(AsUser::AccountOfUid(4242, nobody), 1332);
}

TEST_F(AsUserTest, WritesFoldersAndFilesAsTheAccount) {
    // The order is part of the test: each item needs what the earlier ones left. Absolute and
    // home-relative paths are mixed to show that both name the same file.
    const auto results = Run({
        It(Action::MakeFolders, home + "/Desktop/Sub", "", -1, 0700),
        It(Action::WriteFile, "Desktop/Sub/App.desktop", "[Desktop Entry]\n", -1, 0644),
        It(Action::FileMd5, "Desktop/Sub/App.desktop"),
        It(Action::FileInfo, home + "/Desktop/Sub/App.desktop"),
        It(Action::DeleteFile, "Desktop/Sub/App.desktop"),
        It(Action::FileInfo, "Desktop/Sub/App.desktop"),
    });
    ASSERT_EQ(results.size(), 6u);
    // The sixth item is left out because it asks about the file the fifth has deleted; its error 2
    // is checked below.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(results[i].Error, 0) << i;
    const std::string digest = Md5Digest::HexOf("[Desktop Entry]\n");
    EXPECT_EQ(results[1].Md5, digest);
    // "[Desktop Entry]" is 15 bytes and the newline makes 16.
    EXPECT_EQ(results[1].Size, 16);
    EXPECT_EQ(results[2].Md5, digest);
    EXPECT_EQ(results[3].Size, 16);
    EXPECT_GT(results[3].Modified.tv_sec, 0);
    EXPECT_EQ(results[5].Error, 2);
    EXPECT_TRUE(fs::is_directory(home + "/Desktop/Sub"));
    EXPECT_EQ(OwnerOf(home + "/Desktop/Sub"), account.Uid);
    // Nothing but the folders is left, no temporary file either.
    EXPECT_TRUE(fs::is_empty(home + "/Desktop/Sub"));
}

TEST_F(AsUserTest, FileWrittenIsTheAccountsOwnWithUmask077) {
    ASSERT_EQ(RunOne(It(Action::WriteFile, "own.txt", "data", -1, 0666)).Error, 0);
    struct stat info {};
    ASSERT_EQ(::stat((home + "/own.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, account.Uid);
    EXPECT_EQ(info.st_gid, account.Gid);
    // 0666 was asked for; taking away the umask bits 077 leaves 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFileText(home + "/own.txt"), "data");
    // A second write replaces the content.
    ASSERT_EQ(RunOne(It(Action::WriteFile, "own.txt", "new", -1, 0600)).Error, 0);
    EXPECT_EQ(ReadFileText(home + "/own.txt"), "new");
}

TEST_F(AsUserTest, PlantedLinksFailTheWorkAndLeaveTheirTargetsAlone) {
    // Links are planted at three places: as the last part of a path, as its first folder, and
    // below a real folder.
    fs::create_symlink(outside + "/target", home + "/link.desktop");
    fs::create_directories(home + "/real");
    fs::create_symlink(outside, home + "/Desktop");
    fs::create_symlink(outside, home + "/real/deeper");
    if (::geteuid() == 0) {
        // lchown changes the link itself. chown would follow it and hand the outside folder or its
        // target to carol.
        for (const char* link : {"/link.desktop", "/Desktop", "/real/deeper"})
            ASSERT_EQ(::lchown((home + link).c_str(), kCarol, kCarol), 0);
        ASSERT_EQ(::chown((home + "/real").c_str(), kCarol, kCarol), 0);
    }
    struct Case {
        Item item;
        int32_t error;
    };
    // A link anywhere on the path gives 1921: in "real/deeper/new" the first part is a true folder
    // and the second is the link. A path with ".." or an empty one gives 87, an absolute path
    // outside the home 5, and a missing parent folder 3.
    const Case cases[] = {
        {It(Action::WriteFile, "link.desktop", "overwritten"), 1921},
        {It(Action::DeleteFile, "link.desktop"), 1921},
        {It(Action::FileMd5, "link.desktop"), 1921},
        {It(Action::WriteFile, "Desktop/target", "overwritten"), 1921},
        {It(Action::WriteFile, "Desktop/new", "planted"), 1921},
        {It(Action::DeleteFile, "Desktop/target"), 1921},
        {It(Action::MakeFolders, "Desktop/Sub", "", -1, 0700), 1921},
        {It(Action::WriteFile, "real/deeper/new", "planted"), 1921},
        {It(Action::MakeFolders, "real/deeper/x", "", -1, 0700), 1921},
        {It(Action::WriteFile, "../escape", "x"), 87},
        {It(Action::WriteFile, outside + "/target", "x"), 5},
        {It(Action::WriteFile, "", "x"), 87},
        {It(Action::WriteFile, "missing/file", "x"), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item.Path);
        EXPECT_EQ(RunOne(c.item).Error, c.error);
    }
    EXPECT_EQ(ReadFileText(outside + "/target"), "precious");
    // The refused delete must not have removed the link either.
    EXPECT_TRUE(fs::is_symlink(home + "/link.desktop"));
    // Counts the entries of the outside folder. One means that "target" is still alone, so no
    // "new", "Sub" or "x" was made through a link.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

TEST_F(AsUserTest, HandedOverDescriptorIsReadAlthoughTheFileIsNotReadableToTheAccount) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
    const std::string secret = outside + "/template.mdb";
    WriteFileText(secret, "template content");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    // Opened by root, since the account could not open a root-owned 0600 file itself. The
    // descriptor has to stay open until Run returns.
    const int fd = ::open(secret.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto results = Run({It(Action::CopyFile, "copy.mdb", "", fd, 0600), It(Action::FileMd5, secret)});
    ::close(fd);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].Error, 0);
    EXPECT_EQ(results[0].Size, 16);
    EXPECT_EQ(results[0].Md5, Md5Digest::HexOf("template content"));
    EXPECT_EQ(ReadFileText(home + "/copy.mdb"), "template content");
    EXPECT_EQ(OwnerOf(home + "/copy.mdb"), kCarol);
    // By its path the same file is outside the home, refused before any work.
    EXPECT_EQ(results[1].Error, 5);
}

TEST_F(AsUserTest, AccountCannotReachWhatItMayNotRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
    // Made by root and, unlike the home, not handed to carol, so with mode 0700 she can neither
    // enter it nor create in it.
    fs::create_directories(home + "/locked");
    WriteFileText(home + "/locked/file", "root's");
    ASSERT_EQ(::chmod((home + "/locked").c_str(), 0700), 0);  // root's, inside carol's home
    const auto results = Run({It(Action::FileMd5, "locked/file"), It(Action::WriteFile, "locked/new", "x")});
    EXPECT_EQ(results[0].Error, 5);
    EXPECT_EQ(results[1].Error, 5);
    // The test itself runs as root and can see into the folder, so a missing file here is truly
    // absent and not just hidden.
    EXPECT_FALSE(fs::exists(home + "/locked/new"));
}

namespace {
// The children of this process, found in /proc.
std::vector<pid_t> OwnChildren() {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Process folders have names of digits alone; others such as "self" are passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string status = ReadFileText(entry.path().string() + "/status");
        const size_t ppid = status.find("\nPPid:\t");
        // "\nPPid:\t" is 7 characters long, so the number starts at ppid + 7, and stol stops at
        // the end of the line. A child that ended but was not reaped still has its entry and is
        // counted, which lets an empty list prove reaping.
        if (ppid != std::string::npos && std::stol(status.substr(ppid + 7)) == ::getpid())
            children.push_back(std::stoi(name));
    }
    return children;
}
}  // namespace

TEST(AsUserWait, GrowsWithTheBytesToWrite) {
    const std::string folder = NssWrapperFolder();
    const std::string source = folder + "/wait-source";
    {
        // The stream lives in its own block so that it is flushed and closed before the file is
        // opened for reading.
        std::ofstream out(source, std::ios::binary);
        // Seeking to the last byte and writing it gives a file of 48 MiB without writing the rest.
        out.seekp((int64_t{48} << 20) - 1);
        out.put('\0');
    }
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The expected waits add 62.5 ms per MiB to the minimum of 30000: 8 MiB of text adds 500, and
    // two copies of 48 MiB add 6000. A folder item has no bytes and adds nothing.
    struct Case {
        std::vector<Item> items;
        int64_t expected;
    } cases[] = {
        {{It(Action::MakeFolders, "a")}, 30000},
        {{It(Action::WriteFile, "a", std::string(8 << 20, 'x'))}, 30500},
        {{It(Action::CopyFile, "a", {}, fd), It(Action::CopyFile, "b", {}, fd)}, 36000},
    };
    for (const Case& c : cases) EXPECT_EQ(AsUser::WaitFor(c.items, 30000), c.expected);
    ::close(fd);
    fs::remove(source);
}

// The account's helper can be stopped by the account: past its deadline it is
// killed and what it had not done fails with 1460. The helper kept idle from
// a first run is stopped before the task comes, so that it is caught however
// fast the machine would have done the work.
TEST_F(AsUserTest, StoppedChildFailsAtItsDeadline) {
    // A helper kept from an earlier test would break the count of one below.
    AsUser::EndIdleHelpers();
    ASSERT_EQ(RunOne(It(Action::MakeFolders, "first")).Error, 0);
    const std::vector<pid_t> helpers = OwnChildren();
    ASSERT_EQ(helpers.size(), 1u);
    ASSERT_EQ(::kill(helpers[0], SIGSTOP), 0);
    std::vector<Item> items;
    for (int i = 0; i < 40000; ++i) items.push_back(It(Action::MakeFolders, "made/" + std::to_string(i), {}, -1, 0700));
    AsUser::Limits limits;
    // Folder items add nothing to the wait, so 500 ms is the whole deadline despite the 40000
    // items.
    limits.MinimumWaitMs = 500;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<AsUser::Result> results = AsUser::Run(account, items, limits);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_EQ(results.size(), items.size());
    EXPECT_EQ(results.front().Error, AsUser::TimedOut);
    EXPECT_EQ(results.back().Error, AsUser::TimedOut);
    EXPECT_FALSE(fs::exists(home + "/made"));
    // The killed helper must also have been reaped by the time Run returned.
    EXPECT_TRUE(OwnChildren().empty());
    // The next run works.
    EXPECT_EQ(RunOne(It(Action::WriteFile, "after", "fine")).Error, 0);
}

// Cancelled in the middle of a copy: the part file goes too.
TEST_F(AsUserTest, CancelledCopyLeavesNoPartFile) {
    const std::string source = outside + "/large";
    {
        std::ofstream out(source, std::ios::binary);
        // A sparse file of 1 GiB, large enough that the copy can be caught while it is under way.
        out.seekp((int64_t{1} << 30) - 1);
        out.put('\0');
    }
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<bool> cancel{false};
    AsUser::Limits limits;
    limits.Cancel = &cancel;
    std::vector<AsUser::Result> results;
    // Run blocks until the work ends, so it gets a thread while this one watches the part file.
    // The results are read after join, which makes that access free of a race.
    std::thread run([&] { results = AsUser::Run(account, {It(Action::CopyFile, "large", {}, fd)}, limits); });
    const std::string part = home + "/.large.qavpart";
    bool stopped = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stopped && std::chrono::steady_clock::now() < until) {
        std::error_code missing;
        // On an error file_size returns the largest value, not 0, so the error code has to be
        // tested as well. The loop goes on until the part file exists and holds bytes.
        if (fs::file_size(part, missing) == 0 || missing) continue;
        // Stopping the child freezes the copy halfway, so the cancel meets unfinished work. kill
        // stands before the "||" so that it is sent to each child even after one success.
        for (const pid_t child : OwnChildren()) stopped = ::kill(child, SIGSTOP) == 0 || stopped;
    }
    // Set even when the loop ran out of time, so that Run is told to give up before the join.
    cancel = true;
    run.join();
    ::close(fd);
    fs::remove(source);
    // Asserted after the join: a failed ASSERT returns at once, and destroying a thread that is
    // still joinable would end the program.
    ASSERT_TRUE(stopped) << "the copy ended before it could be stopped";
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Error, AsUser::Cancelled);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(home + "/large"));
    EXPECT_TRUE(OwnChildren().empty());
}

namespace {
// A line of /proc/<pid>/status ("Uid", "Groups"...), after its tab.
std::string StatusLine(pid_t pid, const std::string& field) {
    const std::string status = ReadFileText("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("\n" + field + ":\t");
    if (at == std::string::npos) return {};
    // The 3 covers the newline, the colon and the tab: for "Uid" the value starts 6 characters
    // after the match.
    const size_t from = at + field.size() + 3;
    return status.substr(from, status.find('\n', from) - from);
}

// The errno of opening path in a child with the uid and gid, 0 when it opens.
int OpenErrorAs(uint32_t uid, const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The gid goes first, because once the uid is given up the process may no longer change
        // its gid. 255 marks a failed switch apart from the errno of the open.
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(255);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit status and gives -1, which matches no errno.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the process's descriptors name.
std::vector<std::string> DescriptorTargets(pid_t pid) {
    std::vector<std::string> targets;
    std::error_code ignored;
    // With the error code, a process that is gone or may not be read gives an empty list instead
    // of an exception.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored))
        targets.push_back(fs::read_symlink(entry.path(), ignored).string());
    return targets;
}
}  // namespace

// The helper kept after a copy has the account's identity and nothing of the
// service's: not the source it was handed (closed once the item was done),
// not a descriptor the service left open without close-on-exec.
TEST_F(AsUserTest, KeptHelperHasTheAccountsIdentityAndNoDescriptorOfTheService) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
    AsUser::EndIdleHelpers();
    const std::string secret = outside + "/template.mdb";
    WriteFileText(secret, "template content");
    const int source = ::open(secret.c_str(), O_RDONLY | O_CLOEXEC);
    // Left without O_CLOEXEC on purpose, so that it would pass through an exec unless it is
    // closed. Its path lies in the outside folder, which the search through the targets looks for.
    const int inheritable = ::open((outside + "/target").c_str(), O_RDONLY);
    ASSERT_GE(source, 0);
    ASSERT_GE(inheritable, 0);
    ASSERT_EQ(RunOne(It(Action::CopyFile, "copy.mdb", "", source)).Error, 0);
    ::close(source);
    ::close(inheritable);
    const std::vector<pid_t> helpers = OwnChildren();
    ASSERT_EQ(helpers.size(), 1u);
    const pid_t helper = helpers[0];
    // The four values are the real, effective, saved and file system ids. A saved id still at 0
    // would let the process become root again.
    EXPECT_EQ(StatusLine(helper, "Uid"), "5003\t5003\t5003\t5003");
    EXPECT_EQ(StatusLine(helper, "Gid"), "5003\t5003\t5003\t5003");
    std::vector<uint32_t> sorted = account.Groups;  // the kernel keeps them sorted
    std::sort(sorted.begin(), sorted.end());
    std::istringstream listed(StatusLine(helper, "Groups"));
    EXPECT_EQ(std::vector<uint32_t>(std::istream_iterator<uint32_t>(listed), {}), sorted);
    // Sixteen hexadecimal zeros: no effective capability is left.
    EXPECT_EQ(StatusLine(helper, "CapEff"), "0000000000000000");
    const std::vector<std::string> targets = DescriptorTargets(helper);
    EXPECT_EQ(targets.size(), 4u);  // /dev/null three times and its link
    for (const std::string& target : targets) {
        EXPECT_EQ(target.find(outside), std::string::npos) << target;
        EXPECT_TRUE(target == "/dev/null" || target.rfind("socket:", 0) == 0) << target;
    }
    // Its user cannot reach what it holds through /proc (it is not dumpable).
    EXPECT_EQ(OpenErrorAs(kCarol, "/proc/" + std::to_string(helper) + "/fd/3"), EACCES);
    EXPECT_EQ(OpenErrorAs(kCarol, "/proc/" + std::to_string(helper) + "/environ"), EACCES);
    AsUser::EndIdleHelpers();
    EXPECT_TRUE(OwnChildren().empty());
}

// The user ends the helper kept for the account: the next run starts another.
TEST_F(AsUserTest, HelperEndedWhileIdleIsReplaced) {
    AsUser::EndIdleHelpers();
    ASSERT_EQ(RunOne(It(Action::WriteFile, "first", "1")).Error, 0);
    const std::vector<pid_t> helpers = OwnChildren();
    ASSERT_EQ(helpers.size(), 1u);
    // Nothing tells the service of this end; the next run has to cope with a helper that is
    // already dead.
    ASSERT_EQ(::kill(helpers[0], SIGKILL), 0);
    EXPECT_EQ(RunOne(It(Action::WriteFile, "second", "2")).Error, 0);
    EXPECT_EQ(ReadFileText(home + "/second"), "2");
    AsUser::EndIdleHelpers();
}

// Left idle, the helper ends by itself and is reaped: no zombie stays.
TEST_F(AsUserTest, IdleHelperEndsAndIsReaped) {
    AsUser::EndIdleHelpers();
    ASSERT_EQ(RunOne(It(Action::MakeFolders, "made")).Error, 0);
    EXPECT_EQ(OwnChildren().size(), 1u);
    // Zombies count as children here, so the list becomes empty once the helper has both ended and
    // been reaped.
    EXPECT_TRUE(WaitUntil([] { return OwnChildren().empty(); }, std::chrono::seconds(30)));
}

// Without its helper program nothing is done, as root or otherwise, and
// every item says why.
TEST_F(AsUserTest, MissingOrUnrunnableHelperFailsEveryItem) {
    // With a helper still idle, the runs below could be served by it and would not need to start
    // the program.
    AsUser::EndIdleHelpers();
    const std::string notAProgram = outside + "/TessalyAsUser";
    WriteFileText(notAProgram, "#!/bin/sh\n");
    // Without any execute bit not even root can run the file.
    ASSERT_EQ(::chmod(notAProgram.c_str(), 0644), 0);
    // The three programs are a path that does not exist, a file that is not executable and a
    // folder.
    for (const std::string& program : {outside + "/missing", notAProgram, outside}) {
        SCOPED_TRACE(program);
        AsUser::SetHelperProgram(program);
        const auto results = Run({It(Action::MakeFolders, "never"), It(Action::WriteFile, "never.txt", "x")});
        // Put back before the checks, so that a failure among them cannot leave later tests with
        // an unusable program.
        AsUser::SetHelperProgram(std::string(TESSALY_BUILD_BIN_DIR) + "/TessalyAsUser");
        for (const AsUser::Result& result : results) EXPECT_EQ(result.Error, AsUser::HelperUnavailable);
        EXPECT_FALSE(fs::exists(home + "/never"));
        EXPECT_FALSE(fs::exists(home + "/never.txt"));
    }
    EXPECT_EQ(RunOne(It(Action::WriteFile, "after", "fine")).Error, 0);
}

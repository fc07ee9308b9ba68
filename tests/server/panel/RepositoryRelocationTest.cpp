// Changing the repository's folder through the options dialog: the checks of
// the chosen folder, and on the real road (the real service, the window
// logged in, a published frontend) the move across volumes and within one,
// using an existing repository, creating a new one, a second program holding
// the database, and the failures that must leave the old repository in force.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <functional>

#include "BoundGrid.h"
#include "GridControl.h"
#include "RelocationRoadFixture.h"
#include "NoRelocationHost.h"
#include "RepositoryRelocation.h"
#include "ServiceLock.h"
#include "ServiceManager.h"
#include "ServicePaths.h"
#include "Registry.h"
#include "support/NssWrapper.h"
#include "support/TestProcess.h"

namespace {
namespace fs = std::filesystem;

TEST(RepositoryRelocationCheckTest, TheChosenFolderIsCheckedInOrder) {
    TempDir root;
    fs::create_directories(root / "repo/inner");
    fs::create_directories(root / "Repo");
    fs::create_directories(root / "other");
    fs::create_symlink(root / "repo", root / "link");
    NoRelocationHost host;
    RepositoryRelocation relocation(host);
    const std::string old = root / "repo/";
    struct Case {
        std::string chosen;
        std::string refusal;
    } cases[] = {
        {"", RepositoryRelocation::NoLocationText},
        {"relative/folder", RepositoryRelocation::NotLocalText},
        {root / "missing", RepositoryRelocation::MissingText},
        {root / "repo/inner", RepositoryRelocation::NestedText},
        {root.Path(), RepositoryRelocation::NestedText},
        {root / "other", ""},
        {root / "Repo", ""},
        {root / "repo", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(relocation.Check(old, c.chosen), c.refusal) << c.chosen;
    // The same folder with or without "/", through a link or "..": no change.
    for (const std::string& same : {root / "repo", root / "repo/", root / "link/", root / "other/../repo"})
        EXPECT_TRUE(RepositoryRelocation::SameFolder(old, same)) << same;
    // Folders differing in letter case are two folders.
    EXPECT_FALSE(RepositoryRelocation::SameFolder(old, root / "Repo/"));
    // A network file system is refused through the rule's seam.
    relocation.FileSystemRule().SetStatFs([](const std::string&, int64_t& type, dev_t& device) {
        type = 0xFF534D42;
        device = 0;
        return true;
    });
    EXPECT_EQ(relocation.Check(old, root / "other"), RepositoryRelocation::NotLocalText);
}

TEST(RepositoryRelocationCheckTest, TheStateOfAFolder) {
    TempDir root;
    fs::create_directories(root / "empty");
    fs::create_directories(root / "repo");
    std::ofstream(root / "repo/Frontends.mdb") << "x";
    fs::create_directories(root / "other");
    std::ofstream(root / "other/notes.txt") << "x";
    EXPECT_EQ(RepositoryRelocation::GetRepositoryState(root / "repo"), 2);
    EXPECT_EQ(RepositoryRelocation::GetRepositoryState(root / "empty"), 1);
    EXPECT_EQ(RepositoryRelocation::GetRepositoryState(root / "other"), 0);
    EXPECT_EQ(RepositoryRelocation::GetRepositoryState(root / "missing"), 0);
}

class RepositoryRelocationTest : public RelocationRoadFixture {
protected:
    void ExpectOldInForce(const std::string& why) {
        SCOPED_TRACE(why);
        EXPECT_EQ(GlobalsServer::RepositoryPath(), m_old);
        EXPECT_EQ(Digests(m_old), m_digests);
        EXPECT_EQ(QueryAt(m_old, "SELECT SourcePath, IconFile FROM Frontends WHERE FrontendID = 1"),
                  std::vector<std::string>{m_old + "1/source/|" + m_old + "1/Sales.ico"});
        EXPECT_EQ(Globals::Database()->Name(), m_old + "Frontends.mdb");
    }
    // The folders the service's unit may write besides its own, as the drop-in names them.
    std::string WritableFolders() {
        const std::string dropIn =
            m_server.Machine().Root() + "/etc/systemd/system/QAVServer.service.d/repository.conf";
        const std::string text = fs::exists(dropIn) ? ReadFileText(dropIn) : "";
        const size_t at = text.find("\nReadWritePaths=");
        return at == std::string::npos ? "" : text.substr(at + 16, text.find('\n', at + 1) - at - 16);
    }
};

TEST_F(RepositoryRelocationTest, TheSameFolderOrARefusedOneChangesNothing) {
    OpenLoggedInWindow();
    for (const std::string& same : {m_old, m_old.substr(0, m_old.size() - 1)}) {
        auto options = OptionsFor(same, RepositoryRelocation::Move);
        EXPECT_TRUE(options->ApplyRepositoryLocation());
    }
    EXPECT_TRUE(Asked.empty());
    EXPECT_TRUE(Prompts.empty()) << Prompted();
    // Nested either way: refused before anything is asked or stopped.
    fs::create_directories(m_old + "inner");
    for (const std::string& nested : {m_old + "inner", fs::path(m_old).parent_path().parent_path().string()}) {
        Prompts.clear();
        auto options = OptionsFor(nested, RepositoryRelocation::Move);
        EXPECT_FALSE(options->ApplyRepositoryLocation());
        EXPECT_EQ(Prompts, std::vector<std::string>{RepositoryRelocation::NestedText});
    }
    EXPECT_TRUE(Asked.empty());
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 4);
    EXPECT_EQ(GlobalsServer::RepositoryPath(), m_old);
}

// A new folder below a folder another user owns: while the service stops,
// that user could swap it for a link to a tree of root's (which the move
// would clear, fill and give the repository's modes), or later put a
// database of theirs in place of the moved repository. It is refused with
// the reason before anything is asked or stopped, and the tree a link would
// lead to stays as it was.
TEST_F(RepositoryRelocationTest, ANewFolderAnotherUserCanSwapIsRefusedWithTheReason) {
    if (!IsRoot()) GTEST_SKIP() << "needs root to give a folder to another user";
    Publish();
    const std::string theirs = m_root / "theirs";
    const std::string target = theirs + "/target/";
    fs::create_directories(target);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    const std::string rootTree = m_root / "root-tree/";
    fs::create_directories(rootTree + "sub");
    std::ofstream(rootTree + "sub/file") << "root's";
    ::chmod((rootTree + "sub/file").c_str(), 0644);
    OpenLoggedInWindow();
    auto options = OptionsFor(target, RepositoryRelocation::Move);
    options->BeforeRelocationStep = [&](const std::string& step) {
        if (step != "Stopping the service") return;
        fs::remove(target);
        fs::create_directory_symlink(rootTree, theirs + "/target");
    };
    EXPECT_FALSE(options->ApplyRepositoryLocation());
    EXPECT_NE(Prompted().find("cannot be used: \"" + theirs + "\" belongs to uid 65534"), std::string::npos)
        << Prompted();
    EXPECT_TRUE(Asked.empty());
    EXPECT_EQ(GlobalsServer::RepositoryPath(), m_old);
    EXPECT_EQ(Digests(m_old), m_digests);
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 4);
    struct stat info {};
    ASSERT_EQ(::stat((rootTree + "sub/file").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat((rootTree + "sub").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(RepositoryRelocationTest, AMoveWithinOneVolumeRenamesAndRewritesThePaths) {
    Publish();
    std::map<std::string, ino_t> inodes;
    for (const auto& [name, digest] : m_digests) {
        struct stat st {};
        ::stat((m_old + name).c_str(), &st);
        inodes[name] = st.st_ino;
    }
    OpenLoggedInWindow();
    fs::create_directories(m_root / "moved");
    const std::string target = m_root / "moved/";
    auto options = OptionsFor(target, RepositoryRelocation::Move);
    // A sandboxed service writes only where its unit says: to both folders
    // while the move may still be finished or undone, then to the new one.
    std::string duringMove;
    options->BeforeRelocationStep = [&](const std::string& step) {
        if (step == "Moving the repository") duringMove = WritableFolders();
    };
    ASSERT_TRUE(options->ApplyRepositoryLocation()) << Prompted() << LogText();
    EXPECT_TRUE(Prompts.empty()) << Prompted();
    EXPECT_EQ(duringMove, "\"-" + m_old + "\" \"-" + target + "\"");
    EXPECT_EQ(WritableFolders(), "\"-" + target + "\"");
    EXPECT_EQ(GlobalsServer::RepositoryPath(), target);
    EXPECT_EQ(Digests(target), m_digests);
    for (const auto& [name, inode] : inodes) {
        struct stat st {};
        ASSERT_EQ(::stat((target + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_ino, inode) << name;
    }
    EXPECT_FALSE(fs::exists(m_old));
    EXPECT_EQ(QueryAt(target, "SELECT SourcePath, IconFile FROM Frontends ORDER BY FrontendID"),
              (std::vector<std::string>{target + "1/source/|" + target + "1/Sales.ico", "/elsewhere/src/|"}));
    EXPECT_EQ(QueryAt(target, "SELECT Filename FROM FrontendFiles ORDER BY Filename"),
              (std::vector<std::string>{target + "1/1/Extra.dat", target + "1/1/Sales.mdb"}));
    EXPECT_EQ(QueryAt(target, "SELECT RepositoryPath FROM Settings"), std::vector<std::string>{target});
    EXPECT_TRUE(Logged("Updated 4 filenames")) << LogText();
    // The service stopped and started on the new database; workstations log in again.
    EXPECT_EQ(ServiceDatabase(), target + "Frontends.mdb");
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 4);
    EXPECT_TRUE(WorkstationLogsIn());
    // The window's lists are bound at the new place, and it logs in again.
    EXPECT_EQ(Globals::Database()->Name(), target + "Frontends.mdb");
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_window->ServerConnected(); }, 15000));
}

TEST_F(RepositoryRelocationTest, AMoveToAnEmptyTmpfsCopiesVerifiesAndRemovesTheOld) {
    if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
    Publish();
    const std::string target = MountTmpfs("tmpfs", "64m");
    ASSERT_FALSE(target.empty());
    Probe::WorkstationPeer ws;
    ASSERT_TRUE(ws.Connect("127.0.0.1", m_server.Port()));
    Probe::WorkstationInfo info;
    info.computer = "WS-BEFORE";
    ASSERT_TRUE(ws.Login(info));
    OpenLoggedInWindow();
    auto options = OptionsFor(target, RepositoryRelocation::Move);
    ASSERT_TRUE(options->ApplyRepositoryLocation()) << Prompted() << LogText();
    EXPECT_EQ(GlobalsServer::RepositoryPath(), target);
    EXPECT_EQ(Digests(target), m_digests);
    EXPECT_EQ(QueryAt(target, "SELECT SourcePath, IconFile FROM Frontends WHERE FrontendID = 1"),
              std::vector<std::string>{target + "1/source/|" + target + "1/Sales.ico"});
    EXPECT_TRUE(Logged("Updated 4 filenames")) << LogText();
    EXPECT_FALSE(fs::exists(m_old));
    EXPECT_EQ(ServiceDatabase(), target + "Frontends.mdb");
    EXPECT_TRUE(WorkstationLogsIn());
}

// A destination every user may write to (a tmpfs mounted 1777) is refused
// with the reason. On another volume of root's own, the moved repository and
// everything below it belong to root and the administrators group, others get
// nothing, and folders hand nothing to others either, whatever the files'
// modes were.
TEST_F(RepositoryRelocationTest, AMoveLeavesOthersNoAccessAndAWorldWritableFolderIsRefused) {
    if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
    Publish();
    for (const auto& [name, digest] : m_digests) ::chmod((m_old + name).c_str(), 0644);
    const std::string open = MountTmpfs("open", "64m", "mode=1777");
    ASSERT_FALSE(open.empty());
    OpenLoggedInWindow();
    auto refused = OptionsFor(open, RepositoryRelocation::Move);
    EXPECT_FALSE(refused->ApplyRepositoryLocation());
    EXPECT_NE(Prompted().find("cannot be used: \"" + open.substr(0, open.size() - 1) + "\" can be written by everyone"),
              std::string::npos)
        << Prompted();
    EXPECT_EQ(GlobalsServer::RepositoryPath(), m_old);
    EXPECT_TRUE(fs::is_empty(open));
    const std::string target = MountTmpfs("closed", "64m");
    ASSERT_FALSE(target.empty());
    auto options = OptionsFor(target, RepositoryRelocation::Move);
    ASSERT_TRUE(options->ApplyRepositoryLocation()) << Prompted() << LogText();
    ASSERT_EQ(Digests(target), m_digests);
    const gid_t admins = Reg::AdminGroupId(Reg::MachineRegistry());
    std::vector<std::string> entries{target};
    for (const auto& entry : fs::recursive_directory_iterator(target))
        if (entry.path().filename().string().rfind(".Trash", 0) != 0) entries.push_back(entry.path().string());
    for (const std::string& entry : entries) {
        SCOPED_TRACE(entry);
        struct stat info {};
        ASSERT_EQ(::lstat(entry.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, admins);
        EXPECT_EQ(info.st_mode & 07, 0u);
        const std::string acl = RunCommand("getfacl --omit-header --absolute-names " + ShellQuote(entry) + " 2>&1");
        EXPECT_NE(acl.find("\nother::---\n"), std::string::npos) << acl;
        if (S_ISDIR(info.st_mode)) {
            EXPECT_NE(acl.find("\ndefault:other::---\n"), std::string::npos) << acl;
        }
    }
}

TEST_F(RepositoryRelocationTest, UsingAnExistingRepositoryRewritesNothingAndAsksAboutTheOld) {
    Publish();
    const std::string target = m_root / "existing/";
    fs::create_directories(target);
    fs::copy_file(TemplateDatabase(), target + "Frontends.mdb");
    OpenLoggedInWindow();
    BoxAnswer = Globals::MsgBoxAnswer::Cancel;
    auto options = OptionsFor(target, RepositoryRelocation::UseExisting);
    ASSERT_TRUE(options->ApplyRepositoryLocation()) << Prompted() << LogText();
    EXPECT_EQ(Prompts, std::vector<std::string>{"Would you like to delete the old repository located in \"" + m_old + "\"?"});
    EXPECT_EQ(GlobalsServer::RepositoryPath(), target);
    EXPECT_EQ(Digests(m_old), m_digests);
    EXPECT_EQ(QueryAt(m_old, "SELECT SourcePath FROM Frontends WHERE FrontendID = 1"),
              std::vector<std::string>{m_old + "1/source/"});
    EXPECT_TRUE(QueryAt(target, "SELECT * FROM Frontends").empty());
    EXPECT_FALSE(Logged("filenames"));
    EXPECT_EQ(ServiceDatabase(), target + "Frontends.mdb");
}

TEST_F(RepositoryRelocationTest, CreatingANewRepositoryLeavesAStoppedServiceStopped) {
    Publish();
    ASSERT_TRUE(m_server.Stop());
    const std::string target = m_root / "fresh/";
    fs::create_directories(target);
    OpenWindow();
    auto options = OptionsFor(target, RepositoryRelocation::CreateNew);
    ASSERT_TRUE(options->ApplyRepositoryLocation()) << Prompted() << LogText();
    EXPECT_EQ(GlobalsServer::RepositoryPath(), target);
    EXPECT_TRUE(QueryAt(target, "SELECT * FROM Frontends").empty());
    EXPECT_EQ(QueryAt(target, "SELECT RepositoryPath FROM Settings"), std::vector<std::string>{target});
    EXPECT_EQ(m_window->Binding(m_window->grdFrontends)->DatabasePath(), target + "Frontends.mdb");
    EXPECT_EQ(m_window->grdFrontends->RowCount(), 0);
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 1);
    // The old repository is kept.
    EXPECT_EQ(Digests(m_old), m_digests);
}

TEST_F(RepositoryRelocationTest, ASecondProgramHoldingTheDatabaseIsRefused) {
    Publish();
    const std::string target = m_root / "moved/";
    fs::create_directories(target);
    TestProcess holder("/bin/sh", {"-c", "exec 3<\"$0\"; exec sleep 60", m_old + "Frontends.mdb"}, {});
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists("/proc/" + std::to_string(holder.Pid()) + "/fd/3"); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return fs::read_symlink("/proc/" + std::to_string(holder.Pid()) + "/fd/3").string() == m_old + "Frontends.mdb"; }, 5000));
    OpenLoggedInWindow();
    auto options = OptionsFor(target, RepositoryRelocation::Move);
    EXPECT_FALSE(options->ApplyRepositoryLocation());
    ASSERT_EQ(Prompts.size(), 1u) << Prompted();
    EXPECT_NE(Prompts[0].find(std::string(RepositoryRelocation::InUseText) + "\n\nsleep (process " +
                              std::to_string(holder.Pid()) + ")"),
              std::string::npos)
        << Prompts[0];
    ExpectOldInForce("held");
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 4);
    EXPECT_EQ(ServiceDatabase(), m_old + "Frontends.mdb");
}

TEST_F(RepositoryRelocationTest, ACopyThatDoesNotFitIsUndone) {
    if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
    Publish();
    const std::string target = MountTmpfs("small", "256k");
    ASSERT_FALSE(target.empty());
    std::ofstream(target + "unrelated.txt") << "keep me";
    OpenLoggedInWindow();
    auto options = OptionsFor(target, RepositoryRelocation::Move);
    EXPECT_FALSE(options->ApplyRepositoryLocation());
    ASSERT_EQ(Prompts.size(), 1u) << Prompted();
    EXPECT_NE(Prompts[0].find("\"Copying the repository\""), std::string::npos) << Prompts[0];
    ExpectOldInForce("no room");
    EXPECT_EQ(ReadFileText(target + "unrelated.txt"), "keep me");
    EXPECT_FALSE(fs::exists(target + "1"));
    EXPECT_FALSE(fs::exists(target + "Frontends.mdb"));
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 4);
    EXPECT_TRUE(WorkstationLogsIn());
}

TEST_F(RepositoryRelocationTest, ADestinationTurnedReadOnlyIsUndone) {
    if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
    Publish();
    const std::string target = MountTmpfs("readonly", "64m");
    ASSERT_FALSE(target.empty());
    OpenLoggedInWindow();
    auto options = OptionsFor(target, RepositoryRelocation::Move);
    options->BeforeRelocationStep = [&](const std::string& step) {
        if (step == "Copying the repository")
            ::mount("tmpfs", target.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr);
    };
    EXPECT_FALSE(options->ApplyRepositoryLocation());
    ASSERT_EQ(Prompts.size(), 1u) << Prompted();
    EXPECT_NE(Prompts[0].find("\"Copying the repository\""), std::string::npos) << Prompts[0];
    ExpectOldInForce("read-only");
    EXPECT_EQ(WritableFolders(), "\"-" + m_old + "\"");
    EXPECT_EQ(ServiceDatabase(), m_old + "Frontends.mdb");
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 4);
}

// The copy is read back before anything else happens: a copy that no longer
// holds the bytes written (changed in place, or replaced by a link to the
// original) fails the verification, which names the file, and is undone.
TEST_F(RepositoryRelocationTest, ACopyThatReadsBackWrongIsUndone) {
    if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
    Publish();
    struct Case {
        const char* what;
        std::function<void(const std::string& copy, const std::string& original)> change;
    } cases[] = {
        {"one byte changed",
         [](const std::string& copy, const std::string&) {
             std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(1234);
             file.put('x');
         }},
        {"replaced by a link to the original",
         [](const std::string& copy, const std::string& original) {
             fs::remove(copy);
             fs::create_symlink(original, copy);
         }},
    };
    OpenLoggedInWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prompts.clear();
        const std::string target = MountTmpfs(std::string("verify-") + (c.what[0] == 'o' ? "byte" : "link"), "64m");
        ASSERT_FALSE(target.empty());
        auto options = OptionsFor(target, RepositoryRelocation::Move);
        options->BeforeRelocationStep = [&](const std::string& step) {
            if (step == "Verifying the copy") c.change(target + "1/1/Sales.mdb", m_old + "1/1/Sales.mdb");
        };
        EXPECT_FALSE(options->ApplyRepositoryLocation());
        ASSERT_EQ(Prompts.size(), 1u) << Prompted();
        EXPECT_NE(Prompts[0].find("\"Verifying the copy\""), std::string::npos) << Prompts[0];
        EXPECT_NE(Prompts[0].find(m_old + "1/1/Sales.mdb"), std::string::npos) << Prompts[0];
        ExpectOldInForce(c.what);
        EXPECT_FALSE(fs::exists(target + "1"));
        EXPECT_EQ(ServiceControl::GetServiceStatus(), 4);
    }
}

TEST_F(RepositoryRelocationTest, AStartFailingAtTheNewPlaceKeepsTheNewLocation) {
    Publish();
    const std::string target = m_root / "moved/";
    fs::create_directories(target);
    OpenLoggedInWindow();
    auto options = OptionsFor(target, RepositoryRelocation::Move);
    RepositoryRelocation::ServiceOperations failing;
    failing.Status = [] { return ServiceControl::GetServiceStatus(); };
    failing.Stop = [] { return ServiceControl::StopService(); };
    failing.Start = [] { return 1067; };
    failing.StartFailureReport = [] { return std::string("Last lines of the service's log"); };
    failing.AllowWrites = [](const std::vector<std::string>& folders) {
        return ServiceControl::SetWritableFolders("repository", folders);
    };
    failing.WithdrawStop = [] { return ServiceControl::WithdrawStop(); };
    options->Relocation().SetServiceOperations(failing);
    EXPECT_FALSE(options->ApplyRepositoryLocation());
    ASSERT_EQ(Prompts.size(), 1u) << Prompted();
    EXPECT_EQ(Prompts[0], "Unable to start the service:\n\nError 1067: " + Win32::GetErrorString(1067) +
                              "\n\nLast lines of the service's log");
    EXPECT_EQ(GlobalsServer::RepositoryPath(), target);
    EXPECT_EQ(Digests(target), m_digests);
    // The old repository is kept (its emptied folder), and OK again closes.
    EXPECT_TRUE(fs::exists(m_old));
    Prompts.clear();
    EXPECT_TRUE(options->ApplyRepositoryLocation());
    EXPECT_TRUE(Prompts.empty());
    EXPECT_EQ(Asked.size(), 1u);
}
}  // namespace

namespace {
// The service's record replaced by a program that ignores its stop, or
// takes long over it.
class StubbornServiceTest : public RepositoryRelocationTest {
protected:
    void TearDown() override {
        std::ifstream in(Svc::PidFilePath("QAVServer"));
        pid_t pid = 0;
        if (in >> pid && pid > 0 && m_stubbornStarted) ::kill(pid, SIGKILL);
        RepositoryRelocationTest::TearDown();
    }
    // The frontend published, the real service stopped and replaced by the
    // command, which runs.
    void ReplaceService(const std::string& command, const std::string& name) {
        Publish();
        ASSERT_TRUE(m_server.Stop());
        ASSERT_EQ(ServiceControl::Manager().DeleteService("QAVServer"), 0);
        Svc::ServiceConfig config;
        config.BinaryPathName = command;
        config.DisplayName = name;
        ASSERT_EQ(ServiceControl::Manager().CreateService("QAVServer", config), 0);
        ASSERT_EQ(ServiceControl::Manager().StartService("QAVServer"), 0);
        m_stubbornStarted = true;
        ASSERT_EQ(ServiceControl::GetServiceStatus(), 4);
    }
    // A move to a new folder with the service's waits at 1/20 (1.5 s): refused with one prompt.
    void ExpectMoveRefused() {
        m_env.Set("TESSALY_TIME_SCALE", "0.05");
        fs::create_directories(Target());
        OpenWindow();
        auto options = OptionsFor(Target(), RepositoryRelocation::Move);
        EXPECT_FALSE(options->ApplyRepositoryLocation());
        ASSERT_EQ(Prompts.size(), 1u) << Prompted();
    }
    std::string Target() const { return m_root / "moved/"; }
    bool m_stubbornStarted = false;
};

TEST_F(StubbornServiceTest, AServiceThatIgnoresItsStopChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(ReplaceService("/bin/sh -c \"trap '' TERM; exec sleep 120\"", "Stubborn"));
    ASSERT_NO_FATAL_FAILURE(ExpectMoveRefused());
    EXPECT_NE(Prompts[0].find("\"Stopping the service\""), std::string::npos) << Prompts[0];
    EXPECT_NE(Prompts[0].find("Unable to stop the service:\n\nError 1053: " + Win32::GetErrorString(1053)),
              std::string::npos)
        << Prompts[0];
    ExpectOldInForce("not stopped");
    EXPECT_TRUE(fs::is_empty(Target()));
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 4);
}

// A service that ends only after the wait (closing many links): the change
// is refused all the same, and the service runs again once it has ended.
TEST_F(StubbornServiceTest, AServiceThatEndsAfterTheWaitRunsAgain) {
    ASSERT_NO_FATAL_FAILURE(
        ReplaceService("/bin/sh -c \"trap 'sleep 2; exit 0' TERM; while :; do sleep 0.1; done\"", "Slow to stop"));
    pid_t slow = 0;
    std::ifstream(Svc::PidFilePath("QAVServer")) >> slow;
    ASSERT_GT(slow, 0);
    ASSERT_NO_FATAL_FAILURE(ExpectMoveRefused());
    EXPECT_NE(Prompts[0].find("Unable to stop the service"), std::string::npos) << Prompts[0];
    ExpectOldInForce("stopped late");
    ASSERT_TRUE(WaitUntil([&] { return ::kill(slow, 0) != 0; }, std::chrono::seconds(10)));
    EXPECT_TRUE(WaitUntil([] { return ServiceControl::GetServiceStatus() == 4; }, std::chrono::seconds(5)))
        << "the service stayed stopped after the refused change";
}

// A service stopped by a signal through both waits (a SIGSTOP, a machine
// that stalls): the change is refused, and once the service goes on it
// drops the stop the panel had withdrawn and serves on as the same process.
TEST_F(RepositoryRelocationTest, AServiceStoppedThroughTheWaitServesOnAsBefore) {
    Publish();
    pid_t service = 0;
    std::ifstream(Svc::PidFilePath("QAVServer")) >> service;
    ASSERT_GT(service, 0);
    ASSERT_EQ(::kill(service, SIGSTOP), 0);
    struct GoesOn {
        pid_t pid;
        ~GoesOn() { ::kill(pid, SIGCONT); }
    } goesOn{service};
    m_env.Set("TESSALY_TIME_SCALE", "0.05");
    fs::create_directories(m_root / "moved/");
    OpenWindow();
    auto options = OptionsFor(m_root / "moved/", RepositoryRelocation::Move);
    EXPECT_FALSE(options->ApplyRepositoryLocation());
    ASSERT_EQ(Prompts.size(), 1u) << Prompted();
    EXPECT_NE(Prompts[0].find("Unable to stop the service"), std::string::npos) << Prompts[0];
    ExpectOldInForce("stopped by a signal");
    ASSERT_EQ(::kill(service, SIGCONT), 0);
    EXPECT_TRUE(WaitUntil([&] { return ServiceLogged("Service stop withdrawn by the program that asked for it"); },
                          std::chrono::seconds(20)))
        << m_server.Log();
    EXPECT_FALSE(ServiceLogged("Service stopping")) << m_server.Log();
    pid_t now = 0;
    EXPECT_TRUE(Svc::ServiceLocked(Svc::PidFilePath("QAVServer"), &now));
    EXPECT_EQ(now, service) << "the service ended and another process runs it";
    EXPECT_TRUE(WorkstationLogsIn()) << m_server.Log();
}
}  // namespace

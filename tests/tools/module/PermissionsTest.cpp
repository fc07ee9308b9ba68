/*
 * Checks how Windows-style grants come out as POSIX ACLs, and how a program registers the tools
 * module on its first start. The Permissions fixture registers the module in a temporary machine
 * root, names the administrators group and builds a small tree; the tests compare getfacl's text,
 * error numbers and the log. Refusals for an ordinary user happen in a child process that a parent
 * test starts, and the ToolsCheck pair likewise starts a copy of the test program. Tests that
 * change owners or ACLs skip themselves without root.
 */
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "GlobalsDependencies.h"
#include "GlobalsLog.h"
#include "NTFSPermissions.h"
#include "ProgramHooks.h"
#include "RegSvr32Module.h"
#include "Registry.h"
#include "ToolsFixture.h"
#include "support/FileText.h"
#include "support/NssWrapper.h"

namespace {
// 2>&1 puts getfacl's own errors into the text, so a failed call shows up in the comparison.
// Without the header there are no owner lines, so ownership has to be checked separately. A blank
// line closes the output, hence the double newline in expected texts.
std::string GetFacl(const std::string& path) {
    return RunCommand("getfacl --omit-header --absolute-names " + ShellQuote(path) + " 2>&1");
}

class Permissions : public ::testing::Test {
protected:
    // The fixture's members exist before SetUp runs, so m_scope has already set TESSALY_ROOT when
    // the module is registered. The registry value makes tessadmins the group that stands for
    // Administrators in the expected ACLs. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(RegSvr32Module::RegisterServer(BuiltModulePath(), true));
        Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Access Tessaly", "Administrators Group",
                                        Reg::RegValue::String("tessadmins"));
        m_tree = m_scope.Root() / "tree";
        std::filesystem::create_directories(m_tree + "/sub");
        WriteFileText(m_tree + "/a.mdb", "a");
        WriteFileText(m_tree + "/sub/b.mdb", "b");
        // Modes are set outright so the expected ACLs do not depend on the umask; 0755 also gives
        // the unprivileged child the search right it needs on these folders.
        for (const std::string& p : {m_scope.Root().Path(), m_tree, m_tree + "/sub"}) ::chmod(p.c_str(), 0755);
        ::chmod((m_tree + "/a.mdb").c_str(), 0644);
        ::chmod((m_tree + "/sub/b.mdb").c_str(), 0644);
    }
    MachineRootScope m_scope;
    std::string m_tree;
};
}  // namespace

TEST_F(Permissions, WellKnownNames) {
    EXPECT_EQ(NTFSPermissions::LocalSystemUsername(), "SYSTEM");
    EXPECT_EQ(NTFSPermissions::AdministratorsGroupName(), "Administrators");
    EXPECT_EQ(NTFSPermissions::EveryoneGroupName(), "Everyone");
    EXPECT_EQ(NTFSPermissions::GetBuiltInName(5, 2, 32, 544), "BUILTIN\\Administrators");
    EXPECT_EQ(NTFSPermissions::GetBuiltInName(5, 1, 99, 0), "");
}

TEST_F(Permissions, ClassOperationsAsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string file = m_tree + "/a.mdb";
    // An unknown account, a mask of 0, an empty owner name and a relative path are each refused
    // with an error number, and the file's ACL is still plain 0644 afterwards.
    EXPECT_EQ(NTFSPermissions::AddACEToDACL(file, "nosuchaccount", NTFSPermissions::FullControl), 1332);
    EXPECT_EQ(NTFSPermissions::AddACEToDACL(file, "Everyone", 0), 87);
    EXPECT_EQ(NTFSPermissions::TakeOwnership(file, ""), 87);
    EXPECT_EQ(NTFSPermissions::AddACEToDACL("relative/key", "Everyone", 1), 50);
    EXPECT_EQ(GetFacl(file), "user::rw-\ngroup::r--\nother::r--\n\n");

    // With the ACL emptied first, the final text shows just the grants that follow; user, group
    // and other keep no rights.
    ASSERT_EQ(NTFSPermissions::DeleteDACL(file, true), 0);
    ASSERT_EQ(NTFSPermissions::AddACEToDACL(file, "Administrators", NTFSPermissions::FullControl), 0);
    ASSERT_EQ(NTFSPermissions::AddACEToDACL(file, "TESTDOM\\bob", 0x120089), 1332);  // not this machine's domain
    ASSERT_EQ(NTFSPermissions::AddACEToDACL(file, "bob", 0x120089), 0);
    // The administrators' grant is a named entry here, and 0x120089 comes out as r--. The mask is
    // the union of the named entries and the owning group: r--, --- and rwx give rwx.
    EXPECT_EQ(GetFacl(file), "user::---\nuser:bob:r--\ngroup::---\ngroup:tessadmins:rwx\nmask::rwx\nother::---\n\n");
    ASSERT_EQ(NTFSPermissions::TakeOwnership(file, "alice"), 0);
    EXPECT_NE(RunCommand("getfacl " + ShellQuote(file)).find("# owner: alice"), std::string::npos);
    EXPECT_EQ(NTFSPermissions::TakeOwnership(file, "Everyone"), 1307);
}

TEST_F(Permissions, RestrictTreeToAdministratorsAndSystem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    EXPECT_TRUE(NTFSPermissions::SetAdminAndSystemACLs(m_tree));
    // Root's and the administrators' alone, and so is what the folders hand down.
    const std::string folderAcl =
        "user::rwx\ngroup::rwx\nother::---\n"
        "default:user::rwx\ndefault:user:root:rwx\ndefault:group::---\n"
        "default:group:tessadmins:rwx\ndefault:mask::rwx\ndefault:other::---\n\n";
    // On the entry itself the two accounts are the owner and the owning group, so their rights
    // stand in user:: and group::. The default ACL has to name root and tessadmins, because user::
    // and group:: there go to the owner and group of each new child.
    EXPECT_EQ(GetFacl(m_tree), folderAcl);
    EXPECT_EQ(GetFacl(m_tree + "/sub"), folderAcl);
    EXPECT_EQ(GetFacl(m_tree + "/sub/b.mdb"), "user::rwx\ngroup::rwx\nother::---\n\n");
    struct stat info {};
    ASSERT_EQ(::stat((m_tree + "/sub/b.mdb").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, Reg::AdminGroupId(Reg::MachineRegistry()));
    // A path that does not exist is a failure, logged.
    EXPECT_FALSE(NTFSPermissions::SetAdminAndSystemACLs(m_tree + "/missing"));
    const std::string log = ReadFileText(Globals::LogFilePath());
    EXPECT_NE(log.find("No such path \"" + m_tree + "/missing\" while trying to SetAdminAndSystemACLs"),
              std::string::npos);
}

// The walk gives both accounts full control of every folder and file below
// the path, with the folders' inherited entries, exactly as the two
// AddACEToDACL calls on each entry do once the entry is root's and the
// administrators' and before "Everyone" loses its entry: a twin tree changed
// call by call is the reference, with entries of other owners, groups, modes
// and entries.
TEST_F(Permissions, TheTreeGrantEqualsBothGrantsOnEveryEntry) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to grant the administrators group";
    struct Entry {
        std::string Path;  // below the tree
        bool Folder;
        uid_t Owner;
        gid_t Group;
        mode_t Mode;
        std::string Facl;  // setfacl -m arguments, or ""
    };
    // Parents stand before their children, since the trees are built in this order. The folder
    // alice gets its default entry for bob before anything is made in it, so own.mdb, admins.mdb
    // and deeper inherit an entry for bob on top of what their rows say.
    const Entry entries[] = {
        {"", true, 0, 0, 0755, ""},
        {"root.mdb", false, 0, 0, 0644, ""},
        {"alice", true, 5001, 5001, 0750, "d:u:bob:r-x"},
        {"alice/own.mdb", false, 5001, 5001, 0600, ""},
        {"alice/admins.mdb", false, 5001, 5100, 0640, "u:bob:rwx,m::r--"},
        {"alice/deeper", true, 5002, 5101, 0700, ""},
        {"alice/deeper/none.mdb", false, 5002, 5101, 0000, ""},
        {"alice/deeper/empty", true, 5001, 5100, 0770, "g:tessstaff:r-x"},
    };
    // Mode 0600 makes a stray grant visible: a walk that followed the link would add group rights
    // here.
    const std::string outside = m_scope.Root() / "outside.mdb";
    WriteFileText(outside, "not in the tree");
    ::chmod(outside.c_str(), 0600);
    const std::string outsideBefore = GetFacl(outside);
    // The first row is the top of the tree itself; its empty path must not add a slash.
    auto at = [](const std::string& top, const Entry& entry) {
        return entry.Path.empty() ? top : top + "/" + entry.Path;
    };
    const std::string walked = m_scope.Root() / "walked";
    const std::string reference = m_scope.Root() / "reference";
    for (const std::string& top : {walked, reference}) {
        for (const Entry& entry : entries) {
            const std::string path = at(top, entry);
            if (entry.Folder) {
                ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
            } else {
                WriteFileText(path, entry.Path);
            }
            // The row's ACL comes last, because chmod on an entry with a mask writes the group
            // bits into that mask. In own.mdb, mode 0600 leaves bob's inherited entry in place
            // under a mask of ---.
            ASSERT_EQ(::chown(path.c_str(), entry.Owner, entry.Group), 0) << path;
            ASSERT_EQ(::chmod(path.c_str(), entry.Mode), 0) << path;
            if (!entry.Facl.empty()) {
                int status = -1;
                RunCommand("setfacl -m " + entry.Facl + " " + ShellQuote(path), &status);
                ASSERT_EQ(status, 0) << path;
            }
        }
        ASSERT_EQ(::symlink(outside.c_str(), (top + "/alice/link.mdb").c_str()), 0);
    }

    ASSERT_TRUE(NTFSPermissions::SetAdminAndSystemACLs(walked));
    const gid_t admins = Reg::AdminGroupId(Reg::MachineRegistry());
    for (const Entry& entry : entries) {
        const std::string path = at(reference, entry);
        // The owner changes before the grants, so that they meet root as the owner and the
        // administrators as the owning group, not as further named accounts.
        ASSERT_EQ(::chown(path.c_str(), 0, admins), 0) << path;
        for (const std::string& account :
             {NTFSPermissions::AdministratorsGroupName(), NTFSPermissions::LocalSystemUsername()})
            ASSERT_EQ(NTFSPermissions::AddACEToDACL(path, account, NTFSPermissions::FullControl), 0);
        // Takes the rights of others away: -m for the access ACL, then -d -m for a folder's
        // default ACL. Files have no default ACL, so their second round is empty and skipped.
        for (const std::string& which : {std::string("-m"), std::string(entry.Folder ? "-d -m" : "")}) {
            if (which.empty()) continue;
            int status = -1;
            RunCommand("setfacl " + which + " o::--- " + ShellQuote(path), &status);
            ASSERT_EQ(status, 0) << path;
        }
    }
    for (const Entry& entry : entries)
        EXPECT_EQ(GetFacl(at(walked, entry)), GetFacl(at(reference, entry))) << entry.Path;

    // An entry of another owner is root's and the administrators' now, its
    // former owner and group keep nothing; a folder's new children inherit
    // both accounts and nothing for others.
    EXPECT_EQ(GetFacl(walked + "/alice/own.mdb"), "user::rwx\ngroup::rwx\nother::---\n\n");
    // The newline in front lets the first line match too. The searched texts are bounded by
    // newlines, so "user::rwx" is not satisfied by "default:user::rwx".
    const std::string inherited = "\n" + GetFacl(walked + "/alice/deeper");
    for (const char* line : {"\nuser::rwx\n", "\ngroup::rwx\n", "\nother::---\n", "\ndefault:user:root:rwx\n",
                             "\ndefault:group:tessadmins:rwx\n", "\ndefault:other::---\n"})
        EXPECT_NE(inherited.find(line), std::string::npos) << line << " in\n" << inherited;
    // The link is left alone, and so is the file it leads to.
    EXPECT_EQ(GetFacl(outside), outsideBefore);
}

// A path that is not absolute names no file for the tools object: each grant
// fails with 50, is logged, and nothing changes.
TEST_F(Permissions, TheTreeGrantRefusesARelativePath) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to grant the administrators group";
    const std::string before = GetFacl(m_tree + "/sub/b.mdb");
    char cwd[4096] = {};
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    // From inside the tree "sub" leads to a real folder, so the refusal comes from the form of the
    // path and not from a missing folder. The working folder belongs to the whole process and is
    // put back before the result is checked.
    ASSERT_EQ(::chdir(m_tree.c_str()), 0);
    const bool granted = NTFSPermissions::SetAdminAndSystemACLs("sub");
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_FALSE(granted);
    EXPECT_EQ(GetFacl(m_tree + "/sub/b.mdb"), before);
    const std::string log = ReadFileText(Globals::LogFilePath());
    // Two entries, sub and sub/b.mdb, times two accounts make the 4 failures: one refused grant
    // does not end the walk.
    for (const char* line : {"SetAdminAndSystemACLs: error 50 granting Administrators access to \"sub/b.mdb\"",
                             "SetAdminAndSystemACLs: error 50 granting SYSTEM access to \"sub/b.mdb\"",
                             "SetAdminAndSystemACLs: 4 failure(s) under \"sub\""})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
}

// FIFOs, sockets and device files carry no data to protect: the walk passes
// them by with a line and the rest of the tree is granted.
TEST_F(Permissions, TheTreeGrantSkipsSpecialFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to grant the administrators group";
    const std::string fifo = m_tree + "/sub/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string device = m_tree + "/null";
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0644, ::makedev(1, 3)), 0);
    // A skipped entry is not a failure, so the call still succeeds. A walk that opened the FIFO in
    // the ordinary blocking way would hang, as nothing holds its other end.
    EXPECT_TRUE(NTFSPermissions::SetAdminAndSystemACLs(m_tree));
    EXPECT_EQ(GetFacl(m_tree + "/sub/b.mdb"), "user::rwx\ngroup::rwx\nother::---\n\n");
    EXPECT_EQ(GetFacl(fifo), "user::rw-\ngroup::r--\nother::r--\n\n");
    const std::string log = ReadFileText(Globals::LogFilePath());
    for (const std::string& path : {fifo, device})
        EXPECT_NE(log.find("SetAdminAndSystemACLs: skipping \"" + path + "\", not a file or folder"), std::string::npos)
            << path;
}

TEST_F(Permissions, ChildRefusals) {
    if (!InTestChild()) GTEST_SKIP() << "runs as a child of UnprivilegedRefusals";
    // The child's own fixture builds another root and tree, which belong to the child's user. The
    // tree that must be refused is the parent's, so its path comes in through the environment.
    const std::string tree = std::getenv("TESSALY_TEST_TREE");
    EXPECT_EQ(NTFSPermissions::AddACEToDACL(tree + "/a.mdb", "Everyone", NTFSPermissions::FullControl), 5);
    EXPECT_EQ(NTFSPermissions::DeleteDACL(tree + "/a.mdb", false), 5);
    EXPECT_EQ(NTFSPermissions::TakeOwnership(tree + "/a.mdb", "nobody"), 5);
    // Every file of the tree fails: the walk says so.
    EXPECT_FALSE(NTFSPermissions::SetAdminAndSystemACLs(tree));
}

TEST_F(Permissions, UnprivilegedRefusals) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start an unprivileged child";
    ::setenv("TESSALY_TEST_TREE", m_tree.c_str(), 1);
    // The ACL is compared before and after the child, since error numbers alone would not show a
    // partial change.
    const std::string before = GetFacl(m_tree + "/a.mdb");
    std::string output;
    EXPECT_TRUE(RunTestAsNobody("Permissions.ChildRefusals", &output)) << output;
    EXPECT_EQ(GetFacl(m_tree + "/a.mdb"), before);
}

// One start of a program: the start-up hook runs the tools check.
TEST(ToolsCheck, ChildStart) {
    if (!InTestChild()) GTEST_SKIP() << "runs as a child of FirstStartRegisters";
    Globals::Hooks().ToolsRegisteredCheck = [] { Globals::ToolsRegisteredCheck(); };
    Globals::Hooks().ToolsRegisteredCheck();
}

TEST(ToolsCheck, FirstStartRegisters) {
    MachineRootScope scope;
    // The program started below is this test binary under the name QAVServer, with the module
    // beside it. Its log is therefore bin/QAVServer.log, and the module it registers is the one in
    // bin, not the built one.
    const std::string bin = scope.Root() / "bin";
    std::filesystem::create_directories(bin);
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{self, bin + "/QAVServer"},
                                   {BuiltModulePath(), bin + "/libTessalyTools.so"}}) {
        // A hard link saves copying a large file but fails across file systems, for example; the
        // error_code form reports that without throwing, and the file is copied instead.
        std::error_code error;
        std::filesystem::create_hard_link(from, to, error);
        if (error) std::filesystem::copy_file(from, to);
    }
    // The filter keeps the copy to ChildStart; without it the copy would run this test again and
    // start further copies.
    const std::string start = "TESSALY_TEST_CHILD=1 " + ShellQuote(bin + "/QAVServer") +
                              " --gtest_filter=ToolsCheck.ChildStart >/dev/null 2>&1";
    int status = -1;
    RunCommand(start, &status);
    ASSERT_EQ(status, 0);
    const std::string first = ReadFileText(bin + "/QAVServer.log");
    EXPECT_NE(first.find("Tools does not appear to be registered correctly, registering dependancies"),
              std::string::npos) << first;
    EXPECT_NE(first.find("Registering dependancies"), std::string::npos);
    EXPECT_NE(first.find("Registering " + bin + "/libTessalyTools.so"), std::string::npos) << first;
    EXPECT_EQ(first.find("Unable to load tools"), std::string::npos) << first;

    // The first start left the module registered under the shared root, so the second must find it
    // and write nothing: the log has to stay the same to the byte.
    RunCommand(start, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(ReadFileText(bin + "/QAVServer.log"), first) << "the second start logged again";

    // Unregistered and the module gone: the check registers nothing and says why.
    ASSERT_TRUE(RegSvr32Module::RegisterServer(bin + "/libTessalyTools.so", false));
    std::filesystem::remove(bin + "/libTessalyTools.so");
    ASSERT_TRUE(RegSvr32Module::RegisterServer(BuiltModulePath(), false));
    RunCommand(start, &status);
    const std::string last = ReadFileText(bin + "/QAVServer.log");
    EXPECT_NE(last.find("Warning: libTessalyTools.so does not exist"), std::string::npos) << last;
    EXPECT_NE(last.find("Unable to load tools: Class not registered"), std::string::npos) << last;
}

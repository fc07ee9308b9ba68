/*
 * Applies the Acl functions to real files and folders in a temporary directory and compares the
 * outcome with what getfacl prints, so the result is judged by a tool independent of the code
 * under test. A fresh file and folder are made for each fixture test; setfacl prepares harder
 * starting states. Most of the work needs root, and refusals are checked in a child process
 * running as another user. Return values are numeric codes, with 0 for success.
 */
#include "AccessList.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/FileText.h"
#include "support/NssWrapper.h"
#include "support/TempDir.h"

using Accounts::Principal;
using Accounts::PrincipalKind;

namespace {
// These ids must agree with the fixture accounts, because the expected getfacl texts show them by
// name: alice, bob, tessstaff and tessadmins.
const Principal kAlice{PrincipalKind::User, 5001};
const Principal kBob{PrincipalKind::User, 5002};
const Principal kStaff{PrincipalKind::Group, 5101};
const Principal kAdmins{PrincipalKind::Group, 5100};
const Principal kSystem{PrincipalKind::User, 0};

// Error output is merged into the result, so a getfacl failure shows up in the failed comparison
// instead of as an empty string.
std::string GetFacl(const std::string& path) {
    return RunCommand("getfacl --omit-header --absolute-names " + ShellQuote(path) + " 2>&1");
}

// A failed assertion returns from this helper only; the calling test is marked failed but runs on.
void SetFacl(const std::string& args, const std::string& path) {
    int status = -1;
    RunCommand("setfacl " + args + " " + ShellQuote(path), &status);
    ASSERT_EQ(status, 0) << args;
}

// Operations that change owners and other users' entries need root.
#define REQUIRE_ROOT()                                                        \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change ACLs of others"

class AccessListTest : public ::testing::Test {
protected:
    // Modes are set explicitly so that the umask of the caller cannot alter the expected lists.
    // The directory is opened to 0755 because some tests reach into it as another user.
    void SetUp() override {
        ::chmod(m_dir.Path().c_str(), 0755);
        m_file = m_dir / "file.mdb";
        WriteFileText(m_file, "data");
        ::chmod(m_file.c_str(), 0644);
        m_folder = m_dir / "folder";
        ::mkdir(m_folder.c_str(), 0755);
    }
    TempDir m_dir;
    std::string m_file;
    std::string m_folder;
};
}  // namespace

// Permission bits are 4 read, 2 write and 1 execute. Read access to a directory also brings
// execute, without which its entries could not be reached: MaskRead gives 4 for a file but 5 for a
// directory, and MaskReadWrite 6 and 7. A mask with none of the three rights gives 0.
TEST(AclMasks, WindowsMasksToPermissionBits) {
    struct {
        uint32_t Mask;
        bool Directory;
        uint32_t Perms;
    } const cases[] = {
        {Acl::MaskFullControl, false, 7}, {Acl::MaskFullControl, true, 7}, {0x10000000, false, 7},
        {Acl::MaskRead, false, 4},        {Acl::MaskRead, true, 5},         {Acl::MaskReadExecute, false, 5},
        {Acl::MaskReadWrite, false, 6},   {Acl::MaskReadWrite, true, 7},    {0x80000000, false, 4},
        {0x40000000, false, 2},           {0x20000, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Acl::MaskToPerms(c.Mask, c.Directory), c.Perms) << std::hex << c.Mask << " " << c.Directory;
    }
    // The way back is checked for files only, since a directory would turn 4 into 5. Zero is left
    // out as it grants nothing.
    for (uint32_t perms = 1; perms <= 7; ++perms) {
        EXPECT_EQ(Acl::MaskToPerms(Acl::PermsToMask(perms), false), perms);
    }
    EXPECT_EQ(Acl::PermsToMask(7), Acl::MaskFullControl);
}

TEST_F(AccessListTest, AddEntryToFile) {
    // The check is a macro because GTEST_SKIP returns from the function it stands in, which must
    // be the test body itself.
    REQUIRE_ROOT();
    ASSERT_EQ(Acl::AddAllowEntry(m_file, kAlice, Acl::MaskFullControl), 0);
    ASSERT_EQ(Acl::AddAllowEntry(m_file, kStaff, Acl::MaskRead), 0);
    EXPECT_EQ(GetFacl(m_file),
              "user::rw-\nuser:alice:rwx\ngroup::r--\ngroup:tessstaff:r--\nmask::rwx\nother::r--\n\n");
    Acl::AccessList list;
    ASSERT_EQ(Acl::ReadAccessList(m_file, list), 0);
    // The list names real accounts where the file system has owner and owning group: both belong
    // to id 0 here, so user:: becomes the system account with 6 and group:: becomes group 0 with
    // 4. The mask is not an entry of its own.
    EXPECT_EQ(list.Entries, (std::vector<Acl::Entry>{{kSystem, 6},
                                                     {kAlice, 7},
                                                     {{PrincipalKind::Group, 0}, 4},
                                                     {kStaff, 4},
                                                     {{PrincipalKind::Everyone, 0}, 4}}));
}

TEST_F(AccessListTest, AddingAnEntryNeverWidensAnother) {
    REQUIRE_ROOT();
    // bob's entry asks for rwx but the mask lets him read only.
    SetFacl("-n -m u:bob:rwx,m::r--", m_file);
    // Alice needs rw-, so the mask must grow from r-- to rw-. Bob's stored rwx would then suddenly
    // count as rw-; his entry is therefore cut to the r-- he effectively had before the mask is
    // widened.
    ASSERT_EQ(Acl::AddAllowEntry(m_file, kAlice, Acl::MaskReadWrite), 0);
    EXPECT_EQ(GetFacl(m_file), "user::rw-\nuser:alice:rw-\nuser:bob:r--\ngroup::r--\nmask::rw-\nother::r--\n\n");
}

TEST_F(AccessListTest, FolderEntriesAreInheritedAsGranted) {
    REQUIRE_ROOT();
    // A broad inheritable entry for bob that his own entry does not grant.
    SetFacl("-m u:bob:r-x,d:u:bob:rwx", m_folder);
    ASSERT_EQ(Acl::AddAllowEntry(m_folder, kStaff, Acl::MaskRead), 0);
    // Bob's inherited rwx is cut to the r-x he holds on the folder itself. MaskRead becomes r-x
    // for staff because this is a directory. The inherited mask is still rwx, since root's named
    // entry needs it.
    EXPECT_EQ(GetFacl(m_folder),
              "user::rwx\nuser:bob:r-x\ngroup::r-x\ngroup:tessstaff:r-x\nmask::r-x\nother::r-x\n"
              "default:user::rwx\ndefault:user:root:rwx\ndefault:user:bob:r-x\ndefault:group::---\n"
              "default:group:root:r-x\ndefault:group:tessstaff:r-x\ndefault:mask::rwx\ndefault:other::r-x\n\n");
    const std::string child = m_folder + "/new.txt";
    // The inherited list replaces the umask at creation, and the requested 0666 limits the new
    // mask to rw-.
    const int fd = ::open(child.c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);
    Acl::AccessList list;
    ASSERT_EQ(Acl::ReadAccessList(child, list), 0);
    for (const Acl::Entry& entry : list.Entries) {
        if (entry.Who == kBob || entry.Who == kStaff) {
            // Entries report effective rights: the inherited r-x (5) under the mask rw- (6) leaves
            // 5 & 6 = 4.
            EXPECT_EQ(entry.Perms, 4u);
        }
    }
}

// The owner and owning-group entries of a folder's inherited list stand for
// the creator of a new file and the creator's group: the folder's own owner
// and group are inherited by name, so a creator of another group gets nothing
// that no entry grants its group.
TEST_F(AccessListTest, AFileMadeByAUserOfAnotherGroupGetsNoWiderRights) {
    REQUIRE_ROOT();
    ::chmod(m_folder.c_str(), 0770);  // root:root, the group may write
    // Id 65534 is the account and group that getfacl prints as nobody and nogroup; the child below
    // takes on both.
    ASSERT_EQ(Acl::AddAllowEntry(m_folder, {PrincipalKind::User, 65534}, Acl::MaskFullControl), 0);
    EXPECT_EQ(GetFacl(m_folder),
              "user::rwx\nuser:nobody:rwx\ngroup::rwx\nmask::rwx\nother::---\n"
              "default:user::rwx\ndefault:user:root:rwx\ndefault:user:nobody:rwx\ndefault:group::---\n"
              "default:group:root:rwx\ndefault:mask::rwx\ndefault:other::---\n\n");
    const std::string child = m_folder + "/made-by-nobody.txt";
    // Giving up root cannot be undone within a process, so the file is created in a child.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups go first, as changing them needs the privilege that setuid gives up. The child
        // leaves through _exit so that it never returns into the test runner; 2 means the switch
        // failed and 3 that the file could not be created.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::open(child.c_str(), O_CREAT | O_WRONLY, 0666);
        ::_exit(fd >= 0 ? 0 : 3);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // nogroup, the creator's group, has no entry of its own in the folder.
    EXPECT_EQ(GetFacl(child),
              "user::rw-\nuser:root:rwx\t#effective:rw-\nuser:nobody:rwx\t#effective:rw-\ngroup::---\n"
              "group:root:rwx\t#effective:rw-\nmask::rw-\nother::---\n\n");
}

// Several entries in one change give exactly the list that adding them one
// after the other gives, whatever the object held before: owner and owning
// group among the principals or not, a mask that limits an entry, entries
// already there, inherited entries, no rights at all.
TEST_F(AccessListTest, SeveralEntriesAtOnceEqualOneAfterTheOther) {
    REQUIRE_ROOT();
    // Each case is built twice from the same owner, mode and setfacl arguments: one object is
    // changed entry by entry, the other in a single call.
    struct Case {
        const char* Name;
        bool Folder;
        uid_t Owner;
        gid_t Group;
        mode_t Mode;
        const char* Facl;  // setfacl -m arguments, or ""
    } const cases[] = {
        {"file owned by the system", false, 0, 0, 0644, ""},
        {"file owned by alice", false, 5001, 5001, 0640, ""},
        {"file of the admin group", false, 5001, 5100, 0600, ""},
        {"file whose mask limits bob", false, 0, 0, 0644, "u:bob:rwx,m::r--"},
        {"file with both entries read-only", false, 5002, 5002, 0644, "u:root:r--,g:tessadmins:r--"},
        {"file without rights", false, 5002, 5101, 0000, ""},
        {"folder owned by the system", true, 0, 0, 0755, ""},
        {"folder owned by bob", true, 5002, 5101, 0750, ""},
        {"folder with inherited entries", true, 5001, 5001, 0755, "u:bob:r-x,d:u:bob:rwx,d:g:tessstaff:r-x"},
        {"folder of the admin group with a mask", true, 5001, 5100, 0770, "g:tessstaff:rwx,m::r-x"},
    };
    // The order matters for the comparison: the loop below adds the administrators first and the
    // system account second, just as the single call receives them.
    const std::vector<Principal> both{kAdmins, kSystem};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string paths[2];
        for (int which = 0; which < 2; ++which) {
            // The index of the case, taken from its address in the array, keeps the names apart:
            // the third case uses one-by-one-2 and at-once-2.
            paths[which] = m_dir / (std::string(which == 0 ? "one-by-one-" : "at-once-") + std::to_string(&c - cases));
            if (c.Folder) {
                ASSERT_EQ(::mkdir(paths[which].c_str(), 0700), 0);
            } else {
                WriteFileText(paths[which], "data");
            }
            ASSERT_EQ(::chown(paths[which].c_str(), c.Owner, c.Group), 0);
            // The mode is set before the extended entries. Once a mask exists, chmod changes the
            // mask instead of the owning group's entry and would undo the prepared state.
            ASSERT_EQ(::chmod(paths[which].c_str(), c.Mode), 0);
            if (*c.Facl != '\0') SetFacl(std::string("-m ") + c.Facl, paths[which]);
        }
        for (const Principal& who : both) ASSERT_EQ(Acl::AddAllowEntry(paths[0], who, Acl::MaskFullControl), 0);
        ASSERT_EQ(Acl::AddAllowEntries(paths[1], both, Acl::MaskFullControl), 0);
        const std::string expected = GetFacl(paths[0]);
        EXPECT_EQ(GetFacl(paths[1]), expected);
        struct stat first {}, second {};
        ASSERT_EQ(::stat(paths[0].c_str(), &first), 0);
        ASSERT_EQ(::stat(paths[1].c_str(), &second), 0);
        // With extended entries the group bits of the mode show the mask, so equal modes also
        // confirm equal masks.
        EXPECT_EQ(second.st_mode, first.st_mode);
        // Both accounts hold full control afterwards.
        Acl::AccessList list;
        ASSERT_EQ(Acl::ReadAccessList(paths[1], list), 0);
        for (const Principal& who : both) {
            // Looking up by account works whether the rights ended up in the owner's entry, the
            // owning group's or a named one.
            const auto entry = std::find_if(list.Entries.begin(), list.Entries.end(),
                                            [&](const Acl::Entry& e) { return e.Who == who; });
            ASSERT_NE(entry, list.Entries.end()) << expected;
            EXPECT_EQ(entry->Perms, 7u) << expected;
        }
    }
    // The descriptor form changes the same way; no principal at all is no change.
    const int fd = ::open(m_file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // An empty list of principals is refused with 87 and leaves the file as it was.
    EXPECT_EQ(Acl::AddAllowEntriesFd(fd, {}, Acl::MaskFullControl), 87);
    EXPECT_EQ(GetFacl(m_file), "user::rw-\ngroup::r--\nother::r--\n\n");
    // A descriptor opened for reading only is enough, because the right to change the list comes
    // from the caller's identity and not from the open mode.
    ASSERT_EQ(Acl::AddAllowEntriesFd(fd, {kAlice, kStaff}, Acl::MaskRead), 0);
    EXPECT_EQ(GetFacl(m_file), "user::rw-\nuser:alice:r--\ngroup::r--\ngroup:tessstaff:r--\nmask::r--\nother::r--\n\n");
    ::close(fd);
    EXPECT_EQ(Acl::AddAllowEntries(m_dir / "missing", both, Acl::MaskFullControl), 2);
}

TEST_F(AccessListTest, RemoveAllEntries) {
    REQUIRE_ROOT();
    SetFacl("-m u:bob:rwx,d:u:bob:rwx", m_folder);
    // Removal clears the inherited entries as well and takes the owner's, group's and others'
    // rights away, leaving only the three basic entries that a file must have.
    ASSERT_EQ(Acl::RemoveAllEntries(m_folder), 0);
    EXPECT_EQ(GetFacl(m_folder), "user::---\ngroup::---\nother::---\n\n");
    Acl::AccessList list;
    ASSERT_EQ(Acl::ReadAccessList(m_folder, list), 0);
    // Entries without any rights are not reported, so three basic entries of --- read back as an
    // empty list.
    EXPECT_TRUE(list.Entries.empty());
    // Then the wanted entries come back one by one.
    ASSERT_EQ(Acl::AddAllowEntry(m_folder, kAdmins, Acl::MaskFullControl), 0);
    // Unlike a folder whose owner still has rights, no named root entries appear in the inherited
    // part: after the removal, root and its group have nothing to pass on.
    EXPECT_EQ(GetFacl(m_folder),
              "user::---\ngroup::---\ngroup:tessadmins:rwx\nmask::rwx\nother::---\n"
              "default:user::---\ndefault:group::---\ndefault:group:tessadmins:rwx\ndefault:mask::rwx\n"
              "default:other::---\n\n");
}

// No root is needed here, since each call ends in a refusal.
TEST_F(AccessListTest, MissingObjectsAreLeftAlone) {
    const std::string missing = m_dir / "missing";
    // A missing last component gives 2, while a path leading through a regular file gives 3.
    EXPECT_EQ(Acl::RemoveAllEntries(missing), 2);
    EXPECT_EQ(Acl::AddAllowEntry(missing, kAlice, Acl::MaskFullControl), 2);
    EXPECT_EQ(Acl::SetOwner(missing, kAlice), 2);
    EXPECT_EQ(Acl::RemoveAllEntries(m_file + "/below"), 3);
    // The failed calls must not have created the object either.
    EXPECT_NE(::access(missing.c_str(), F_OK), 0);
    // A mask of zero grants nothing and is refused with 87, as is an empty path.
    EXPECT_EQ(Acl::AddAllowEntry(m_file, kAlice, 0), 87);
    EXPECT_EQ(Acl::RemoveAllEntries(""), 87);
}

TEST_F(AccessListTest, OwnerChangesKeepEntriesWithTheirAccounts) {
    REQUIRE_ROOT();
    ASSERT_EQ(Acl::SetOwner(m_file, kAlice), 0);
    // Rights stay with the account and not with the owner's slot: root's rw- moves to a named
    // entry, and alice, who had no entry, gets --- as owner. The mask becomes rw- so that root's
    // entry keeps its full effect.
    EXPECT_EQ(GetFacl(m_file), "user::---\nuser:root:rw-\ngroup::r--\nmask::rw-\nother::r--\n\n");
    EXPECT_NE(RunCommand("getfacl " + ShellQuote(m_file)).find("# owner: alice"), std::string::npos);
    // A group as owner: the system account owns the file, the group is its group.
    ASSERT_EQ(Acl::SetOwner(m_file, kAdmins), 0);
    const std::string text = RunCommand("getfacl " + ShellQuote(m_file));
    // Root owns the file again, so its named rw- returns to the owner's entry. The group changes
    // from root to tessadmins, which moves the old group's r-- to a named entry.
    EXPECT_NE(text.find("# owner: root\n# group: tessadmins"), std::string::npos) << text;
    EXPECT_NE(text.find("user::rw-"), std::string::npos) << text;
    EXPECT_NE(text.find("group:root:r--"), std::string::npos) << text;
    // Everyone is no account that can own a file, so the call answers 1307.
    EXPECT_EQ(Acl::SetOwner(m_file, {PrincipalKind::Everyone, 0}), 1307);
}

// Runs in the unprivileged child of the next test.
TEST_F(AccessListTest, ChildRefusals) {
    // In a normal run this test must be skipped: it relies on the environment variable its parent
    // sets and on running without root.
    if (!InTestChild()) GTEST_SKIP() << "runs as a child of UnprivilegedRefusals";
    // The child's fixture makes files of its own, which it would be allowed to change, so the path
    // of the parent's file is handed over in the environment.
    const std::string file = std::string(std::getenv("TESSALY_TEST_FILE"));
    // Being able to read the file is not enough; changing its entries or owner without owning it
    // is refused with 5.
    EXPECT_EQ(Acl::AddAllowEntry(file, {PrincipalKind::User, 65534}, Acl::MaskFullControl), 5);
    EXPECT_EQ(Acl::RemoveAllEntries(file), 5);
    EXPECT_EQ(Acl::SetOwner(file, {PrincipalKind::User, 65534}), 5);
}

TEST_F(AccessListTest, UnprivilegedRefusals) {
    REQUIRE_ROOT();
    ::setenv("TESSALY_TEST_FILE", m_file.c_str(), 1);
    const std::string before = GetFacl(m_file);
    std::string output;
    EXPECT_TRUE(RunTestAsNobody("AccessListTest.ChildRefusals", &output)) << output;
    // The refusals must also leave no partial change behind.
    EXPECT_EQ(GetFacl(m_file), before);
}

// The descriptor forms change the file that was opened, whatever its path
// names by now: here the path has become a link to another file.
TEST_F(AccessListTest, DescriptorFormsActOnTheOpenedFileOnly) {
    REQUIRE_ROOT();
    // Both descriptors are opened before the path is redirected, which ties them to the original
    // objects.
    const int file = ::open(m_file.c_str(), O_RDONLY);
    const int folder = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(file, 0);
    ASSERT_GE(folder, 0);
    const std::string moved = m_dir / "moved.mdb";
    const std::string victim = m_dir / "victim.mdb";
    WriteFileText(victim, "other");
    ::chmod(victim.c_str(), 0644);
    ASSERT_EQ(::rename(m_file.c_str(), moved.c_str()), 0);
    // From here m_file leads to the victim; a function that went back to the path would change the
    // wrong file, and the final comparison would show it.
    ASSERT_EQ(::symlink(victim.c_str(), m_file.c_str()), 0);
    const std::string victimBefore = GetFacl(victim);

    ASSERT_EQ(Acl::AddAllowEntryFd(file, kAlice, Acl::MaskFullControl), 0);
    EXPECT_EQ(GetFacl(moved), "user::rw-\nuser:alice:rwx\ngroup::r--\nmask::rwx\nother::r--\n\n");
    ASSERT_EQ(Acl::SetOwnerFd(file, kBob), 0);
    EXPECT_NE(RunCommand("getfacl " + ShellQuote(moved)).find("# owner: bob"), std::string::npos);
    Acl::AccessList byFd;
    Acl::AccessList byPath;
    ASSERT_EQ(Acl::ReadAccessListFd(file, byFd), 0);
    ASSERT_EQ(Acl::ReadAccessList(moved, byPath), 0);
    // Reading through the descriptor must agree with reading the file at its new path, and the
    // owner must already be bob, 5002.
    EXPECT_EQ(byFd.Entries, byPath.Entries);
    EXPECT_EQ(byFd.Owner, 5002u);
    ASSERT_EQ(Acl::RemoveAllEntriesFd(file), 0);
    EXPECT_EQ(GetFacl(moved), "user::---\ngroup::---\nother::---\n\n");
    // Compared only after adding, changing owner and removing, so it covers all three kinds of
    // change.
    EXPECT_EQ(GetFacl(victim), victimBefore);

    // A folder's inherited entries too.
    ASSERT_EQ(Acl::AddAllowEntryFd(folder, kStaff, Acl::MaskRead), 0);
    // The expected r-x shows that the descriptor form recognises a directory and adds execute to
    // MaskRead.
    EXPECT_NE(GetFacl(m_folder).find("default:group:tessstaff:r-x"), std::string::npos) << GetFacl(m_folder);
    ASSERT_EQ(Acl::RemoveAllEntriesFd(folder), 0);
    EXPECT_EQ(GetFacl(m_folder), "user::---\ngroup::---\nother::---\n\n");
    // A negative descriptor is refused as an invalid argument with 87.
    EXPECT_EQ(Acl::RemoveAllEntriesFd(-1), 87);
    ::close(file);
    ::close(folder);
}

// The trust rule for the folders a root process works in, and the walks by
// descriptors below them: no link in any step, nothing outside reached.
#include "FolderTrust.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "BeneathPath.h"
#include "TreeRemoval.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {
constexpr uid_t Other = 65534;
constexpr gid_t AdminGid = 4242;

bool SetAccessList(const std::string& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
    acl_t acl = ::acl_from_text(text);
    const bool set = acl != nullptr && ::acl_set_file(path.c_str(), type, acl) == 0;
    if (acl != nullptr) ::acl_free(acl);
    return set;
}

bool SetDefaultList(const std::string& path, const char* text) { return SetAccessList(path, text, ACL_TYPE_DEFAULT); }

class FolderTrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
        ::chmod(dir.Path().c_str(), 0755);
    }
    std::string Make(const std::string& relative, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
        const std::string path = dir / relative;
        fs::create_directories(path);
        EXPECT_EQ(::chown(path.c_str(), uid, gid), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    std::string MakeFile(const std::string& relative, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
        const std::string path = dir / relative;
        WriteFileText(path, "#!/bin/sh\n");
        EXPECT_EQ(::chown(path.c_str(), uid, gid), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    TempDir dir;
    FolderTrust trust{AdminGid};
};
}  // namespace

TEST_F(FolderTrustTest, AFolderIsTrustedWhenItAndEveryFolderAboveAreRootsAlone) {
    const std::string defaultUser = Make("default-user", 0755);
    ASSERT_TRUE(SetDefaultList(defaultUser, "u::rwx,u:65534:rwx,g::r-x,m::r-x,o::r-x"));
    const std::string defaultOther = Make("default-other", 0755);
    ASSERT_TRUE(SetDefaultList(defaultOther, "u::rwx,g::r-x,o::rwx"));
    const std::string defaultAdmins = Make("default-admins", 0755);
    ASSERT_TRUE(SetDefaultList(defaultAdmins, ("u::rwx,g::r-x,g:" + std::to_string(AdminGid) + ":rwx,m::rwx,o::---").c_str()));
    Make("default-user/inner", 0755);
    const std::string own = Make("own", 0755);
    const std::string admins = Make("admins", 02770, 0, AdminGid);
    const std::string theirs = Make("theirs", 0755, Other, Other);
    const std::string groupOpen = Make("group-open", 0775, 0, Other);
    const std::string open = Make("open", 0777);
    const std::string sticky = Make("sticky", 01777);
    const std::string stickyTheirs = Make("sticky-theirs", 01777, Other, Other);
    const std::string named = Make("named-user", 0755);
    ASSERT_TRUE(SetAccessList(named, "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x"));
    const std::string masked = Make("masked", 0755);
    ASSERT_TRUE(SetAccessList(masked, "u::rwx,u:65534:rwx,g::r-x,m::r-x,o::r-x"));
    const std::string adminEntry = Make("admin-entry", 0755);
    ASSERT_TRUE(SetAccessList(adminEntry, ("u::rwx,g::r-x,g:" + std::to_string(AdminGid) + ":rwx,m::rwx,o::---").c_str()));
    Make("own/inner", 0755);
    Make("theirs/inner", 0755);
    Make("open/inner", 0755);
    Make("sticky/inner", 0755);
    Make("sticky-theirs/inner", 0755);
    ASSERT_EQ(::symlink(own.c_str(), (dir / "link").c_str()), 0);
    const struct {
        std::string path;
        std::string why;  // a part of the reason, "" for trusted
    } cases[] = {
        {own, ""},
        {own + "/inner", ""},
        {own + "/", ""},
        {admins, ""},
        {adminEntry, ""},
        // A mask is only the group bits that root's own chmod raises again.
        {masked, "can be written by uid 65534"},
        {dir / "sticky/inner", ""},
        {theirs, "belongs to uid 65534"},
        {theirs + "/inner", "belongs to uid 65534"},
        {groupOpen, "can be written by gid 65534"},
        {open, "can be written by everyone"},
        {open + "/inner", "can be written by everyone"},
        {sticky, "can be written by everyone"},
        {dir / "sticky-theirs/inner", "belongs to uid 65534"},
        {named, "can be written by uid 65534"},
        {defaultUser, "lets what is made in it be written by uid 65534"},
        {defaultUser + "/inner", "lets what is made in it be written by uid 65534"},
        {defaultOther, "lets what is made in it be written by everyone"},
        {defaultAdmins, ""},
        {dir / "link", "is a symbolic link"},
        {dir / "link/inner", "is a symbolic link"},
        {dir / "missing", "cannot be opened"},
        {own + "/../own", "leads out of the folder"},
        {"relative/path", "is no absolute path"},
    };
    for (const auto& c : cases) {
        std::string why;
        const UniqueFd fd = trust.Open(c.path, why);
        if (c.why.empty()) {
            EXPECT_TRUE(fd.Valid() && why.empty()) << c.path << ": " << why;
        } else {
            EXPECT_FALSE(fd.Valid()) << c.path;
            EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
        }
    }
}

// An administrator gave etc a default list that lets a user write what is
// made in it: the folder root would make there is refused before it is made,
// since root's own chmod of it would raise the inherited entry's mask.
TEST_F(FolderTrustTest, NoFolderIsMadeWhereADefaultListHandsItToAUser) {
    const std::string etc = Make("etc", 0755);
    std::string why;
    const std::string settings = etc + "/access-tessaly";
    EXPECT_TRUE(trust.Open(settings, why, 0775).Valid()) << "control: without the list it is made and trusted: " << why;
    fs::remove(settings);
    ASSERT_TRUE(SetDefaultList(etc, "u::rwx,u:65534:rwx,g::r-x,m::r-x,o::r-x"));
    EXPECT_FALSE(trust.Open(settings, why, 0775).Valid());
    EXPECT_NE(why.find("\"" + etc + "\" lets what is made in it be written by uid 65534"), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(settings));
}

TEST_F(FolderTrustTest, MissingFoldersAreMadeWithTheModeAndJudged) {
    const std::string own = Make("own", 0755);
    std::string why;
    const mode_t saved = ::umask(022);
    const UniqueFd made = trust.Open(own + "/a/b", why, 0751);
    ::umask(saved);
    ASSERT_TRUE(made.Valid()) << why;
    for (const std::string& folder : {own + "/a", own + "/a/b"}) {
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0751u) << folder;
    }
    const std::string theirs = Make("theirs", 0755, Other, Other);
    EXPECT_FALSE(trust.Open(theirs + "/a", why, 0751).Valid());
    EXPECT_FALSE(fs::exists(theirs + "/a"));
}

// A folder root is about to secure (give its owner and mode): the folders
// above are judged as folders on the way (a sticky one open to all does), the
// folder itself by its owner only, and never through a link.
TEST_F(FolderTrustTest, AFolderToSecureIsRootsBelowFoldersOnTheWay) {
    const std::string sticky = Make("sticky", 01777);
    Make("sticky/roots", 0777);
    Make("sticky/theirs", 0755, Other, Other);
    Make("open", 0777);
    fs::create_directory_symlink(dir / "sticky/roots", dir / "sticky/link");
    const struct {
        const char* folder;
        bool opened;
        const char* why;
    } cases[] = {
        {"sticky/roots", true, ""},                          // its mode is about to change
        {"sticky/made", true, ""},                           // made by root now
        {"sticky/theirs", false, "belongs to uid 65534"},    // put there by another beforehand
        {"sticky/link", false, "is a symbolic link"},
        {"open/made", false, "can be written by everyone"},  // a folder above that anybody may change
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        std::string why;
        const UniqueFd folder = trust.OpenToSecure(dir / c.folder, why, 0755);
        EXPECT_EQ(folder.Valid(), c.opened) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    EXPECT_FALSE(fs::exists(dir / "open/made"));
}

// Files root reads or runs: the folders as above, and the file itself
// changeable by nobody but root and the administrators. A link is refused,
// or followed where the caller takes links and it lies in a trusted folder,
// and then what it names is judged whole.
TEST_F(FolderTrustTest, AFileIsTrustedWhenNobodyElseCanChangeItOrAFolderAboveIt) {
    Make("own", 0755);
    Make("theirs", 0755, Other, Other);
    const std::string own = MakeFile("own/program", 0755);
    const std::string admins = MakeFile("own/admins", 0775, 0, AdminGid);
    const std::string userFile = MakeFile("own/users", 0755, Other, Other);
    const std::string open = MakeFile("own/open", 0777);
    const std::string groupOpen = MakeFile("own/group-open", 0775, 0, Other);
    const std::string named = MakeFile("own/named", 0755);
    ASSERT_TRUE(SetAccessList(named, "u::rwx,u:65534:rwx,g::r-x,m::r-x,o::r-x"));
    const std::string inTheirs = MakeFile("theirs/roots", 0755);
    ASSERT_EQ(::mkfifo((dir / "own/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink(own.c_str(), (dir / "own/link").c_str()), 0);
    ASSERT_EQ(::symlink("../own/program", (dir / "own/relative-link").c_str()), 0);
    ASSERT_EQ(::symlink(userFile.c_str(), (dir / "own/link-to-users").c_str()), 0);
    ASSERT_EQ(::symlink(own.c_str(), (dir / "theirs/link-to-roots").c_str()), 0);
    ASSERT_EQ(::lchown((dir / "theirs/link-to-roots").c_str(), 0, 0), 0);
    ASSERT_EQ(::symlink((dir / "own").c_str(), (dir / "folder-link").c_str()), 0);
    Make("open", 0777);
    const std::string inOpen = MakeFile("open/program", 0755);
    Make("sticky", 01777);
    const std::string inSticky = MakeFile("sticky/program", 0755);
    ASSERT_EQ(::symlink(own.c_str(), (dir / "sticky/users-link").c_str()), 0);
    ASSERT_EQ(::lchown((dir / "sticky/users-link").c_str(), Other, Other), 0);
    ASSERT_EQ(::symlink(own.c_str(), (dir / "sticky/roots-link").c_str()), 0);
    using Links = FolderTrust::Links;
    const struct {
        std::string path;
        Links links;
        std::string why;  // a part of the reason, "" for trusted
    } cases[] = {
        {own, Links::Refuse, ""},
        {admins, Links::Refuse, ""},
        {userFile, Links::Refuse, "belongs to uid 65534"},
        {open, Links::Refuse, "can be written by everyone"},
        {groupOpen, Links::Refuse, "can be written by gid 65534"},
        {named, Links::Refuse, "can be written by uid 65534"},
        {inTheirs, Links::Refuse, "belongs to uid 65534"},
        {dir / "own", Links::Refuse, "is no file"},
        {dir / "own/fifo", Links::Refuse, "is no file"},
        {dir / "own/missing", Links::Refuse, "cannot be opened"},
        {dir / "own/link", Links::Refuse, "is a symbolic link"},
        {dir / "own/link", Links::FollowTrusted, ""},
        {dir / "own/relative-link", Links::FollowTrusted, ""},
        {dir / "folder-link/program", Links::Refuse, "is a symbolic link"},
        {dir / "folder-link/program", Links::FollowTrusted, ""},
        {dir / "own/link-to-users", Links::FollowTrusted, "belongs to uid 65534"},
        {dir / "theirs/link-to-roots", Links::FollowTrusted, "belongs to uid 65534"},
        {inOpen, Links::Refuse, "can be written by everyone"},
        // Nobody but root may rename or remove root's entries of a sticky folder on the way.
        {inSticky, Links::Refuse, ""},
        {dir / "sticky/roots-link", Links::FollowTrusted, ""},
        {dir / "sticky/users-link", Links::FollowTrusted, "the symbolic link \"" + dir / "sticky/users-link" + "\" belongs to uid 65534"},
    };
    for (const auto& c : cases) {
        std::string why;
        const UniqueFd fd = trust.OpenFile(c.path, O_RDONLY, why, c.links);
        if (c.why.empty()) {
            struct stat opened {};
            struct stat program {};
            EXPECT_TRUE(fd.Valid() && why.empty()) << c.path << ": " << why;
            EXPECT_TRUE(::fstat(fd.Get(), &opened) == 0 && ::stat(c.path.c_str(), &program) == 0 &&
                        opened.st_ino == program.st_ino)
                << c.path << ": the file judged is the file opened";
        } else {
            EXPECT_FALSE(fd.Valid()) << c.path;
            EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
        }
        EXPECT_EQ(trust.WhyFileUntrusted(c.path, c.links), why) << c.path;
    }
}

namespace {
// A start folder with a/b/file below it and a folder outside that planted
// links point into; each case runs with openat2 and with the step walk.
class BeneathPathTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        BeneathPath::UseStepWalkForTests(GetParam());
        fs::create_directories(dir / "start/a/b");
        fs::create_directories(dir / "outside/b");
        WriteFileText(dir / "start/a/b/file", "listed");
        WriteFileText(dir / "outside/b/file", "precious");
        fs::create_directory_symlink(dir / "outside", dir / "start/link");
        fs::create_symlink(dir / "outside/b/file", dir / "start/a/b/linkfile");
        start.Reset(::open((dir / "start").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(start.Valid());
    }
    void TearDown() override { BeneathPath::UseStepWalkForTests(false); }
    TempDir dir;
    UniqueFd start;
};
}  // namespace

TEST_P(BeneathPathTest, OpensOnlyBelowTheFolderWithNoLinkInAnyStep) {
    const struct {
        std::string relative;
        int error;  // 0: opens
        std::string linkStep;
    } cases[] = {
        {"a/b/file", 0, ""},
        {"a/b", 0, ""},
        {"link/b/file", ELOOP, "link"},
        {"a/b/linkfile", ELOOP, "a/b/linkfile"},
        {"../outside/b/file", EINVAL, ""},
        {"a/./b/file", EINVAL, ""},
        {dir / "outside/b/file", EINVAL, ""},
        {"a//b/file", EINVAL, ""},
        {"a/missing", ENOENT, ""},
    };
    // A place (O_PATH) is refused at a link as a file opened for reading is.
    for (const int flags : {O_RDONLY, O_PATH}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.relative + (flags == O_PATH ? " (O_PATH)" : ""));
            errno = 0;
            const UniqueFd fd = BeneathPath::Open(start.Get(), c.relative, flags);
            if (c.error == 0) {
                EXPECT_TRUE(fd.Valid()) << std::strerror(errno);
            } else {
                EXPECT_FALSE(fd.Valid());
                EXPECT_EQ(errno, c.error) << std::strerror(errno);
            }
            EXPECT_EQ(BeneathPath::LinkStep(start.Get(), c.relative), c.linkStep);
        }
    }
}

TEST_P(BeneathPathTest, TheRemovalOfATreeRemovesLinksAndNotWhatTheyLeadTo) {
    ASSERT_EQ(TreeRemoval::RemoveContent(start.Get()), 0);
    EXPECT_TRUE(fs::is_empty(dir / "start"));
    EXPECT_EQ(ReadFileText(dir / "outside/b/file"), "precious");
    EXPECT_EQ(TreeRemoval::RemoveBeneath(start.Get(), "gone"), 0);
}

INSTANTIATE_TEST_SUITE_P(Walks, BeneathPathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "StepWalk" : "Openat2"; });

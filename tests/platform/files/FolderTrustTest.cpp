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

bool SetAccessList(const std::string& path, const char* text) {
    acl_t acl = ::acl_from_text(text);
    const bool set = acl != nullptr && ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
    if (acl != nullptr) ::acl_free(acl);
    return set;
}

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
    TempDir dir;
    FolderTrust trust{AdminGid};
};
}  // namespace

TEST_F(FolderTrustTest, AFolderIsTrustedWhenItAndEveryFolderAboveAreRootsAlone) {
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
        {masked, ""},
        {dir / "sticky/inner", ""},
        {theirs, "belongs to uid 65534"},
        {theirs + "/inner", "belongs to uid 65534"},
        {groupOpen, "can be written by gid 65534"},
        {open, "can be written by everyone"},
        {open + "/inner", "can be written by everyone"},
        {sticky, "can be written by everyone"},
        {dir / "sticky-theirs/inner", "belongs to uid 65534"},
        {named, "can be written by uid 65534"},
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
    for (const auto& c : cases) {
        errno = 0;
        const UniqueFd fd = BeneathPath::Open(start.Get(), c.relative, O_RDONLY);
        if (c.error == 0) {
            EXPECT_TRUE(fd.Valid()) << c.relative << ": " << std::strerror(errno);
        } else {
            EXPECT_FALSE(fd.Valid()) << c.relative;
            EXPECT_EQ(errno, c.error) << c.relative << ": " << std::strerror(errno);
        }
        EXPECT_EQ(BeneathPath::LinkStep(start.Get(), c.relative), c.linkStep) << c.relative;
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

#include "NoFollowWalk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/FileText.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {
// A start folder with a/b/c below it and a folder outside that planted links
// point into.
class NoFollowWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "start/a/b/c");
        fs::create_directories(dir / "outside/b/c");
        WriteFileText(dir / "outside/b/c/target", "precious");
        start.Reset(::open((dir / "start").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(start.Valid());
    }
    // True when the descriptor is the folder at path.
    static bool IsFolderAt(int fd, const std::string& path) {
        struct stat opened {};
        struct stat named {};
        return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
               opened.st_ino == named.st_ino;
    }

    TempDir dir;
    UniqueFd start;
};

TEST_F(NoFollowWalkTest, OpensTheFolderAtTheEndOfTheSteps) {
    NoFollowWalk::Stop stop;
    const std::vector<std::string> steps{"a", "b", "c"};
    for (size_t count = 0; count <= steps.size(); ++count) {
        std::string path = dir / "start";
        for (size_t i = 0; i < count; ++i) path += "/" + steps[i];
        const UniqueFd folder =
            NoFollowWalk::OpenBelow(start.Get(), std::span(steps).first(count), std::nullopt, stop);
        ASSERT_TRUE(folder.Valid()) << count;
        EXPECT_NE(folder.Get(), start.Get()) << "the caller's descriptor is never handed back";
        EXPECT_TRUE(IsFolderAt(folder.Get(), path)) << path;
    }
    EXPECT_GE(::fcntl(start.Get(), F_GETFD), 0) << "the start stays open";
}

// A link in place of any step stops the walk there, whether it points to a
// folder, a file or nowhere, and whether missing folders are made or not.
TEST_F(NoFollowWalkTest, LinkAtAnyStepIsRefusedAndNothingIsMadeThroughIt) {
    struct Case {
        const char* replaced;  // the step turned into a link, below start
        const char* pointsTo;  // below the test folder
        size_t step;
    };
    const Case cases[] = {
        {"a", "outside", 0},
        {"a/b", "outside/b", 1},
        {"a/b/c", "outside/b/c", 2},
        {"a/b/c", "outside/b/c/target", 2},
        {"a/b", "outside/missing", 1},
    };
    const std::vector<std::string> steps{"a", "b", "c", "new"};
    for (const Case& c : cases) {
        for (const bool make : {false, true}) {
            SCOPED_TRACE(std::string(c.replaced) + " -> " + c.pointsTo + (make ? " (making)" : ""));
            fs::remove_all(dir / "start/a");
            fs::create_directories(dir / "start/a/b/c");
            fs::remove_all(dir / ("start/" + std::string(c.replaced)));
            fs::create_symlink(dir / c.pointsTo, dir / ("start/" + std::string(c.replaced)));

            NoFollowWalk::Stop stop;
            const auto mode = make ? std::optional<mode_t>(0700) : std::nullopt;
            const UniqueFd folder = NoFollowWalk::OpenBelow(start.Get(), steps, mode, stop);
            const int error = errno;
            EXPECT_FALSE(folder.Valid());
            EXPECT_EQ(stop.Step, c.step);
            EXPECT_TRUE(stop.Link);
            EXPECT_NE(stop.Error, ENOENT);
            EXPECT_EQ(error, stop.Error);
            EXPECT_FALSE(fs::exists(dir / "outside/missing"));
            EXPECT_FALSE(fs::exists(dir / "outside/b/c/new"));
            EXPECT_EQ(ReadFileText(dir / "outside/b/c/target"), "precious");
        }
    }
}

TEST_F(NoFollowWalkTest, MissingFoldersStopTheWalkOrAreMadeWithTheMode) {
    const std::vector<std::string> steps{"a", "x", "y"};
    NoFollowWalk::Stop stop;
    EXPECT_FALSE(NoFollowWalk::OpenBelow(start.Get(), steps, std::nullopt, stop).Valid());
    EXPECT_EQ(stop.Step, 1u);
    EXPECT_EQ(stop.Error, ENOENT);
    EXPECT_FALSE(stop.Link);
    EXPECT_FALSE(fs::exists(dir / "start/a/x"));

    const mode_t saved = ::umask(022);
    const UniqueFd made = NoFollowWalk::OpenBelow(start.Get(), steps, 0751, stop);
    ::umask(saved);
    ASSERT_TRUE(made.Valid());
    EXPECT_TRUE(IsFolderAt(made.Get(), dir / "start/a/x/y"));
    for (const char* folder : {"start/a/x", "start/a/x/y"}) {
        struct stat info {};
        ASSERT_EQ(::lstat((dir / folder).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0751u) << folder;
    }
    struct stat existing {};
    ASSERT_EQ(::lstat((dir / "start/a").c_str(), &existing), 0);
    EXPECT_EQ(existing.st_mode & 07777, 0755u & ~saved) << "a folder that was there keeps its mode";
}

TEST_F(NoFollowWalkTest, FileOnTheWayIsNoFolder) {
    WriteFileText(dir / "start/a/file", "x");
    const std::vector<std::string> steps{"a", "file", "c"};
    NoFollowWalk::Stop stop;
    EXPECT_FALSE(NoFollowWalk::OpenBelow(start.Get(), steps, 0700, stop).Valid());
    EXPECT_EQ(stop.Step, 1u);
    EXPECT_EQ(stop.Error, ENOTDIR);
    EXPECT_FALSE(stop.Link);
}

TEST_F(NoFollowWalkTest, OneStepAndTheLinkTest) {
    fs::create_symlink(dir / "outside", dir / "start/link");
    WriteFileText(dir / "start/file", "x");
    const UniqueFd a(NoFollowWalk::OpenSubfolder(start.Get(), "a"));
    EXPECT_TRUE(IsFolderAt(a.Get(), dir / "start/a"));
    for (const char* refused : {"link", "file", "missing"}) {
        EXPECT_LT(NoFollowWalk::OpenSubfolder(start.Get(), refused), 0) << refused;
    }
    EXPECT_TRUE(NoFollowWalk::IsSymbolicLink(start.Get(), "link"));
    for (const char* other : {"a", "file", "missing"}) {
        EXPECT_FALSE(NoFollowWalk::IsSymbolicLink(start.Get(), other)) << other;
    }
}
}  // namespace

namespace {
// Refuses the folder of one step, and notes the folders it was shown.
class RefuseStep : public NoFollowWalk::StepCheck {
public:
    explicit RefuseStep(size_t refused) : m_refused(refused) {}
    bool Accept(int fd, size_t step) override {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) shown.push_back(step);
        return step != m_refused;
    }
    std::vector<size_t> shown;

private:
    size_t m_refused;
};
}  // namespace

TEST_F(NoFollowWalkTest, TheCheckSeesEachFolderAndARefusalEndsTheWalkBeforeAnythingIsMadeBelow) {
    const std::vector<std::string> steps{"a", "b", "new", "newer"};
    RefuseStep check(2);
    NoFollowWalk::Stop stop;
    EXPECT_FALSE(NoFollowWalk::OpenBelow(start.Get(), steps, 0700, stop, &check).Valid());
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(stop.Refused);
    EXPECT_FALSE(stop.Link);
    EXPECT_EQ(stop.Step, 2u);
    EXPECT_EQ(check.shown, (std::vector<size_t>{0, 1, 2}));
    EXPECT_FALSE(fs::exists(dir / "start/a/b/new/newer"));

    RefuseStep none(99);
    const UniqueFd folder = NoFollowWalk::OpenBelow(start.Get(), steps, 0700, stop, &none);
    ASSERT_TRUE(folder.Valid());
    EXPECT_TRUE(IsFolderAt(folder.Get(), dir / "start/a/b/new/newer"));
    EXPECT_EQ(none.shown, (std::vector<size_t>{0, 1, 2, 3}));
}

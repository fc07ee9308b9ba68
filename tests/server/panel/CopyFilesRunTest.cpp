// The copy engine on real folders: expansion, renames and copies, moves
// across volumes and across two mounts of one file system, refusals before
// anything is touched, failures part-way, times, links, digests.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CopyFileLayer.h"
#include "CopyFilesRun.h"
#include "CopyTestFiles.h"
#include "CopyTestMount.h"
#include "ErrorRecord.h"
#include "GlobalsErrors.h"

namespace {

// Tests the copy engine directly, without a dialog. Most tests load a list through CopyInto or
// CopyEach, run it, and then compare the disk, the recorded failure and the list of copied files
// with what they expect. A run can fail while its list is built, at one file's copy or at the
// removal of a folder, and what has or has not arrived at the destination tells these stages
// apart. Substitute file layers fail a read or change the sources in mid-run, and mounts supply
// other volumes; a test that needs a mount is skipped where none can be made.
constexpr int32_t kAlreadyExists = static_cast<int32_t>(0x800427E4);
constexpr int32_t kDoesNotExist = static_cast<int32_t>(0x800427E3);

// A copy layer that fails one read, counting from the first, with errno.
class FailingReads : public CopyFileLayer {
public:
    // failingRead counts from 1, and error is the errno value that the failed read leaves behind.
    FailingReads(int failingRead, int error) : m_failingRead(failingRead), m_error(error) {}
    ssize_t Read(int fd, void* buffer, size_t size) override {
        // The count moves on past the failing number, so a single read fails and later ones reach
        // the real layer again.
        if (++m_reads == m_failingRead) {
            errno = m_error;
            return -1;
        }
        return CopyFileLayer::Read(fd, buffer, size);
    }

private:
    // Counts over the whole run and not per file, so a test has to add up the reads of the earlier
    // files.
    int m_reads = 0;
    int m_failingRead;
    int m_error;
};

// A copy layer that runs a step once, at the first read of the run: a user
// changing the sources between the expansion and the copy of later entries.
class ChangeAtFirstRead : public CopyFileLayer {
public:
    explicit ChangeAtFirstRead(std::function<void()> change) : m_change(std::move(change)) {}
    ssize_t Read(int fd, void* buffer, size_t size) override {
        // Exchange empties the member before the step is called, so every later read finds nothing
        // to run. The step is finished before the first bytes are read.
        if (m_change) std::exchange(m_change, nullptr)();
        return CopyFileLayer::Read(fd, buffer, size);
    }

private:
    std::function<void()> m_change;
};

class CopyFilesRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Time stands still at the value of now, so nothing in a run depends on how fast the
        // machine is.
        run.SetClock([this] { return now; });
        Globals::ErrorDisplayHooks().ShowErrorDialog = [this](int32_t number, const std::string&,
                                                              const std::string&, const std::string& function) {
            reported.push_back(function + " " + std::to_string(number));
        };
    }
    // The hook captures this fixture and is global, so it must not outlast the test.
    void TearDown() override { Globals::ErrorDisplayHooks() = {}; }

    // Takes no result from the loading call: a source that cannot be expanded shows up as false
    // from Run, with the reason in Failure().
    bool CopyInto(const std::string& source, const std::string& dest, bool overwrite, bool move) {
        run.LoadSingleDestination({files / source}, files / dest, overwrite, move);
        return run.Run();
    }
    // Pairs are matched by position. False can mean that the lists were refused at loading or that
    // the run failed; Failure() tells which.
    bool CopyEach(const std::vector<std::pair<std::string, std::string>>& pairs, bool overwrite, bool move) {
        std::vector<std::string> sources, destinations;
        for (const auto& [from, to] : pairs) {
            sources.push_back(files / from);
            destinations.push_back(files / to);
        }
        if (!run.LoadManyDestinations(sources, destinations, overwrite, move)) return false;
        return run.Run();
    }
    // The entries' paths relative to the test folder, folder removals marked.
    std::vector<std::string> Entries() const {
        std::vector<std::string> entries;
        for (size_t i = 0; i < run.Sources().size(); ++i) {
            // The extra 1 drops the slash after the root: with the root /t/x, the path
            // /t/x/src/a.txt becomes src/a.txt. This needs a root without a slash at its end.
            const std::string source = run.Sources()[i].substr(files.Root().size() + 1);
            // An empty destination is how the run marks an entry that removes a folder instead of
            // copying a file.
            entries.push_back(run.Destinations()[i].empty() ? "rmdir " + source : source);
        }
        return entries;
    }
    // Covers a hidden file and two levels of subfolders. Each file has its own text, so one that
    // lands in the wrong place is noticed.
    void MakeTree() {
        files.Write("src/a.txt", "alpha");
        files.Write("src/.hidden", "hidden");
        files.Write("src/sub/b.txt", "beta");
        files.Write("src/sub/deeper/c.txt", "gamma");
    }
    // Checks that the four files are there with their texts; additional files at the destination
    // do not make it fail.
    void ExpectTreeAt(const std::string& dest) {
        EXPECT_EQ(files.Read(dest + "/a.txt"), "alpha");
        EXPECT_EQ(files.Read(dest + "/.hidden"), "hidden");
        EXPECT_EQ(files.Read(dest + "/sub/b.txt"), "beta");
        EXPECT_EQ(files.Read(dest + "/sub/deeper/c.txt"), "gamma");
    }

    CopyTestFiles files;
    CopyFilesRun run;
    int64_t now = 1000;
    std::vector<std::string> reported;
};

TEST_F(CopyFilesRunTest, ASameVolumeFolderMoveRenamesEveryFileAndRemovesTheTreeInnermostFirst) {
    MakeTree();
    // Taken before the move. A rename keeps the inode while a copy gets a new one, so equal
    // numbers afterwards prove that the file was not rewritten.
    const ino_t inode = files.Info("src/sub/deeper/c.txt").st_ino;
    ASSERT_TRUE(CopyInto("src", "dst", false, true)) << run.Failure().Error.Description;
    ExpectTreeAt("dst");
    EXPECT_EQ(files.Info("dst/sub/deeper/c.txt").st_ino, inode);
    EXPECT_FALSE(files.Exists("src"));
    // A folder's own files come before its subfolders, and all removals come after the files. Only
    // an empty folder can be removed, so the deepest goes first and the source itself last.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"src/.hidden", "src/a.txt", "src/sub/b.txt", "src/sub/deeper/c.txt",
                                                    "rmdir src/sub/deeper/", "rmdir src/sub/", "rmdir src/"}));
    for (const CopiedFile& file : run.CopiedFiles()) EXPECT_EQ(file.How, CopiedFile::Way::Renamed) << file.SourcePath;
    // Renamed files count as done with their full size, so progress reaches its total although no
    // bytes were copied.
    EXPECT_EQ(run.DoneBytes(), run.TotalBytes());
}

TEST_F(CopyFilesRunTest, ACrossVolumeMoveCopiesThenDeletesAndRemovesFoldersInnermostFirst) {
    // A tmpfs is a file system of its own, so no rename can lead from src into it.
    CopyTestMount other = CopyTestMount::Tmpfs(files / "other", 1 << 20);
    if (!other.Ready()) GTEST_SKIP() << other.Why();
    MakeTree();
    ASSERT_TRUE(CopyInto("src", "other/dst", false, true)) << run.Failure().Error.Description;
    ExpectTreeAt("other/dst");
    EXPECT_FALSE(files.Exists("src"));
    EXPECT_EQ(Entries().back(), "rmdir src/");
    // The entry before the last. Together with the line above it shows that the parent folder is
    // removed after its child.
    EXPECT_EQ(Entries()[Entries().size() - 2], "rmdir src/sub/");
    for (const CopiedFile& file : run.CopiedFiles()) EXPECT_EQ(file.How, CopiedFile::Way::Copied) << file.SourcePath;
}

// Two mounts of one file system pass for one volume, but rename(2) refuses
// to cross them (EXDEV): the files are copied and deleted instead.
TEST_F(CopyFilesRunTest, AMoveAcrossTwoMountsOfOneFileSystemFallsBackToCopyAndDelete) {
    files.Folder("real");
    CopyTestMount bind = CopyTestMount::Bind(files / "real", files / "bind");
    if (!bind.Ready()) GTEST_SKIP() << bind.Why();
    MakeTree();
    // Written through the bind mount, so it appears in real/dst too, and the move has a file to
    // replace.
    files.Write("bind/dst/a.txt", "replaced by the move");
    ASSERT_TRUE(CopyInto("src", "bind/dst", true, true)) << run.Failure().Error.Description;
    // Read through the other path, which shows that the files reached the underlying folder.
    ExpectTreeAt("real/dst");
    EXPECT_FALSE(files.Exists("src"));
    for (const CopiedFile& file : run.CopiedFiles()) EXPECT_EQ(file.How, CopiedFile::Way::Copied) << file.SourcePath;
    // The copy stands in for a rename, so it replaces as the rename would,
    // also without Overwrite.
    files.Write("src/a.txt", "newer");
    ASSERT_TRUE(CopyEach({{"src/a.txt", "bind/dst/a.txt"}}, false, true)) << run.Failure().Error.Description;
    EXPECT_EQ(files.Read("real/dst/a.txt"), "newer");
    EXPECT_FALSE(files.Exists("src/a.txt"));
}

TEST_F(CopyFilesRunTest, AMoveOntoAnExistingFileReplacesItWhateverOverwriteSays) {
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "with Overwrite" : "without Overwrite");
        files.Write("src/a.txt", "new");
        // Read-only on purpose: rename(2) asks for write permission on the folder and not on the
        // file it replaces.
        files.Write("dst/a.txt", "old", 0444);
        ASSERT_TRUE(CopyEach({{"src/a.txt", "dst/a.txt"}}, overwrite, true)) << run.Failure().Error.Description;
        EXPECT_EQ(files.Read("dst/a.txt"), "new");
        EXPECT_FALSE(files.Exists("src/a.txt"));
        // rmdir succeeds only on an empty folder, so this also catches a leftover whose name the
        // test does not know.
        EXPECT_EQ(::rmdir((files / "src").c_str()), 0) << "the source folder is left with something in it";
    }
    // A whole folder moved with Overwrite onto a folder holding one of its files.
    MakeTree();
    // dst/a.txt is still there from the loop, so the move replaces that file as well.
    files.Write("dst/sub/b.txt", "old");
    ASSERT_TRUE(CopyInto("src", "dst", true, true)) << run.Failure().Error.Description;
    ExpectTreeAt("dst");
    EXPECT_FALSE(files.Exists("src"));
}

TEST_F(CopyFilesRunTest, ASingleDestinationCopyOntoAnExistingFileFailsBeforeAnythingIsTouched) {
    MakeTree();
    // The clash lies deep in the tree. The entries .hidden and a.txt come before it, so their
    // absence from dst below shows that the whole list is checked before the first copy.
    files.Write("dst/sub/b.txt", "old");
    EXPECT_FALSE(CopyInto("src", "dst", false, false));
    const CopyFailure& failure = run.Failure();
    EXPECT_EQ(failure.Error.Number, kAlreadyExists);
    EXPECT_EQ(failure.Error.Source, "frmCopyFiles.AppendSource");
    EXPECT_EQ(failure.Error.Description, "\"" + (files / "dst/sub/b.txt") + "\" already exists");
    EXPECT_EQ(failure.DestinationPath, files / "dst/sub/b.txt");
    EXPECT_FALSE(files.Exists("dst/a.txt"));
    EXPECT_FALSE(files.Exists("dst/.hidden"));
    EXPECT_EQ(files.Read("dst/sub/b.txt"), "old");
    // Not a byte was counted as copied, in line with a refusal during expansion.
    EXPECT_EQ(run.DoneBytes(), 0);
}

TEST_F(CopyFilesRunTest, AManyToManyCopyFailsAtTheExistingFileWithTheEarlierEntriesDone) {
    files.Write("src/1.txt", "one");
    files.Write("src/2.txt", std::string(200000, '2'));
    files.Write("src/3.txt", "three");
    files.Write("dst/2.txt", "old");
    // Unlike the run to a single destination, existing files are not looked for in advance here.
    // Entry 1 is copied, entry 2 is refused and entry 3 is not reached.
    EXPECT_FALSE(CopyEach({{"src/1.txt", "dst/1.txt"}, {"src/2.txt", "dst/2.txt"}, {"src/3.txt", "dst/3.txt"}},
                          false, false));
    EXPECT_EQ(run.Failure().Error.Number, kAlreadyExists);
    EXPECT_EQ(run.Failure().SourcePath, files / "src/2.txt");
    EXPECT_EQ(run.Failure().DestinationPath, files / "dst/2.txt");
    EXPECT_EQ(files.Read("dst/1.txt"), "one");
    // The old text is intact, so the refusal came before the file was opened for writing in a way
    // that would empty it.
    EXPECT_EQ(files.Read("dst/2.txt"), "old");
    EXPECT_FALSE(files.Exists("dst/3.txt"));
}

TEST_F(CopyFilesRunTest, OverwritingAReadOnlyFileLeavesItReadOnlyExactlyWhenTheSourceIs) {
    struct Row {
        mode_t sourceMode;
        bool readOnlyAfter;
    };
    // Read-only here means that no write bit is set: 0444 and 0400 masked with 0222 give 0, while
    // 0644 gives 0200.
    for (const Row& row : {Row{0444, true}, Row{0644, false}, Row{0400, true}}) {
        SCOPED_TRACE(row.sourceMode);
        files.Write("src/a.txt", "new", row.sourceMode);
        // Longer than the new text, so a copy that wrote over the start without cutting the file
        // off would leave a tail behind.
        files.Write("dst/a.txt", "old and longer", 0444);
        ASSERT_TRUE(CopyInto("src/a.txt", "dst/a.txt", true, false)) << run.Failure().Error.Description;
        EXPECT_EQ(files.Read("dst/a.txt"), "new");
        EXPECT_EQ((files.Info("dst/a.txt").st_mode & 0222) == 0, row.readOnlyAfter);
        // The mask 07777 drops the file type and keeps the permission bits, which show that the
        // source's mode was not altered.
        EXPECT_EQ(files.Info("src/a.txt").st_mode & 07777, row.sourceMode);
    }
}

TEST_F(CopyFilesRunTest, AnEmptyFolderCopiedCreatesNothingAndMovedIsRemoved) {
    files.Folder("src/empty");
    // The copy goes first because it leaves the source in place for the move. Folders at the
    // destination come into being for the files in them, so a tree without files creates none.
    ASSERT_TRUE(CopyInto("src", "dst", false, false));
    EXPECT_FALSE(files.Exists("dst"));
    ASSERT_TRUE(CopyInto("src", "dst", false, true));
    EXPECT_FALSE(files.Exists("dst"));
    EXPECT_FALSE(files.Exists("src"));
}

TEST_F(CopyFilesRunTest, ASourceThatMatchesNothingFailsWithDoesNotExist) {
    files.Write("src/a.txt", "a");
    // Four ways to match nothing: a pattern without a hit, a missing file, a pattern in a missing
    // folder, and a path that goes on below a plain file.
    for (const std::string source : {"src/*.mdb", "src/missing.mdb", "nowhere/*", "src/a.txt/x"}) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(CopyInto(source, "dst", false, false));
        EXPECT_EQ(run.Failure().Error.Number, kDoesNotExist);
        EXPECT_EQ(run.Failure().Error.Description, "\"" + (files / source) + "\" does not exist");
        EXPECT_FALSE(files.Exists("dst"));
    }
}

TEST_F(CopyFilesRunTest, APatternPutsEachMatchUnderTheDestinationAndLeavesTheRestInAMove) {
    files.Write("src/a.mdb", "a");
    // The star also matches a leading dot, unlike in a shell.
    files.Write("src/.b.mdb", "b");
    files.Write("src/c.txt", "c");
    ASSERT_TRUE(CopyInto("src/*.mdb", "dst", false, true)) << run.Failure().Error.Description;
    EXPECT_EQ(files.Read("dst/a.mdb"), "a");
    EXPECT_EQ(files.Read("dst/.b.mdb"), "b");
    EXPECT_FALSE(files.Exists("dst/c.txt"));
    // The unmatched file stays, and with it the source folder: a pattern moves its matches and not
    // the folder that holds them.
    EXPECT_EQ(files.Read("src/c.txt"), "c");
}

TEST_F(CopyFilesRunTest, HiddenFilesAndFoldersAreCopied) {
    files.Write("src/.config", "c");
    // Next to a hidden file there is a hidden folder with a hidden file in it, so skipping either
    // kind would show.
    files.Write("src/.cache/.x", "x");
    ASSERT_TRUE(CopyInto("src", "dst", false, false));
    EXPECT_EQ(files.Read("dst/.config"), "c");
    EXPECT_EQ(files.Read("dst/.cache/.x"), "x");
}

TEST_F(CopyFilesRunTest, ALinkIsCopiedAsALinkWithItsTargetUntouched) {
    files.Write("target.txt", "target");
    files.Folder("targetdir");
    files.Write("targetdir/inside.txt", "inside");
    files.Folder("src");
    // A relative target must be carried over as text and not resolved; the second link has an
    // absolute target and leads to a folder.
    ASSERT_EQ(::symlink("../target.txt", (files / "src/relative").c_str()), 0);
    ASSERT_EQ(::symlink((files / "targetdir").c_str(), (files / "src/folder").c_str()), 0);
    // Points at nothing, so a copy that followed the link would fail here.
    ASSERT_EQ(::symlink("nowhere", (files / "src/dangling").c_str()), 0);
    const struct stat targetBefore = files.Info("target.txt");
    // Copies before it moves, since the move empties src.
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "moved" : "copied");
        ASSERT_TRUE(CopyInto("src", move ? "moved" : "copied", false, move)) << run.Failure().Error.Description;
        const std::string dest = move ? "moved/" : "copied/";
        EXPECT_EQ(files.LinkTarget(dest + "relative"), "../target.txt");
        EXPECT_EQ(files.LinkTarget(dest + "folder"), files / "targetdir");
        EXPECT_EQ(files.LinkTarget(dest + "dangling"), "nowhere");
        EXPECT_TRUE(S_ISLNK(files.Info(dest + "folder").st_mode));
        ASSERT_EQ(run.CopiedFiles().size(), 3u) << "a linked folder was entered";
        // On one volume a moved link is renamed like any file.
        for (const CopiedFile& file : run.CopiedFiles()) {
            EXPECT_EQ(file.How, move ? CopiedFile::Way::Renamed : CopiedFile::Way::Link);
        }
    }
    EXPECT_EQ(files.Read("target.txt"), "target");
    // Writing through the link would change the target's modification time even if the text came
    // out the same.
    EXPECT_EQ(files.Info("target.txt").st_mtim.tv_nsec, targetBefore.st_mtim.tv_nsec);
    EXPECT_EQ(files.Read("targetdir/inside.txt"), "inside");
    EXPECT_FALSE(files.Exists("src"));
}

// Opening a FIFO waits for a writer: it is refused at expansion, before
// anything is copied, in both kinds of run.
TEST_F(CopyFilesRunTest, AFifoIsRefusedBeforeAnythingIsCopied) {
    files.Write("src/a.txt", "a");
    // Sorts after a.txt, so if the refusal came during copying, dst/a.txt would already exist.
    ASSERT_EQ(::mkfifo((files / "src/z.fifo").c_str(), 0644), 0);
    EXPECT_FALSE(CopyInto("src", "dst", false, false));
    EXPECT_EQ(run.Failure().Error.Description, "\"" + (files / "src/z.fifo") + "\" is not a file or folder");
    EXPECT_FALSE(files.Exists("dst"));
    // Again the FIFO comes second. The missing dst shows that the whole list is examined before
    // its first entry is copied.
    EXPECT_FALSE(CopyEach({{"src/a.txt", "dst/a.txt"}, {"src/z.fifo", "dst/z.fifo"}}, false, false));
    EXPECT_EQ(run.Failure().Error.Description, "\"" + (files / "src/z.fifo") + "\" is not a file or folder");
    EXPECT_EQ(run.Failure().SourcePath, files / "src/z.fifo");
    EXPECT_FALSE(files.Exists("dst"));
}

TEST_F(CopyFilesRunTest, ListsOfDifferentCountsAreRefusedWithNothingTouched) {
    files.Write("src/a.txt", "a");
    files.Write("src/b.txt", "b");
    // One destination fewer and one more than the two sources.
    for (const size_t destinations : {size_t{1}, size_t{3}}) {
        std::vector<std::string> to;
        for (size_t i = 0; i < destinations; ++i) to.push_back(files / ("dst/" + std::to_string(i)));
        // Asks for a move with overwriting, the kind of run that changes most, so the untouched
        // source below carries weight.
        EXPECT_FALSE(run.LoadManyDestinations({files / "src/a.txt", files / "src/b.txt"}, to, true, true));
        // Run after a refused load must fail as well and keep the reason given by the load,
        // instead of working on an old or half-filled list.
        EXPECT_FALSE(run.Run());
        EXPECT_EQ(run.Failure().Error.Description, "Different source and destination filename counts");
        EXPECT_EQ(files.Read("src/a.txt"), "a");
        EXPECT_FALSE(files.Exists("dst"));
    }
}

TEST_F(CopyFilesRunTest, ModificationTimesAreKept) {
    files.Write("src/a.txt", "a");
    files.Write("src/big.bin", std::string(300000, 'b'));
    // utimensat takes the access time first and the modification time second. They differ, so
    // mixing them up would be noticed.
    const struct timespec times[2] = {{1500000000, 123456789}, {1600000000, 987654321}};
    // Set after the files are written, because writing changes the modification time.
    for (const char* name : {"src/a.txt", "src/big.bin"}) ASSERT_EQ(::utimensat(AT_FDCWD, (files / name).c_str(), times, 0), 0);
    ASSERT_TRUE(CopyInto("src", "dst", false, false));
    for (const char* name : {"dst/a.txt", "dst/big.bin"}) {
        const struct stat info = files.Info(name);
        EXPECT_EQ(info.st_mtim.tv_sec, 1600000000) << name;
        EXPECT_EQ(info.st_mtim.tv_nsec, 987654321) << name;
    }
}

TEST_F(CopyFilesRunTest, TheDigestsEqualMd5sumOfTheCopies) {
    // With no bytes to read, this file still needs an entry and the digest of empty content.
    files.Write("src/empty.bin", "");
    files.Write("src/small.txt", "small");
    std::string big;
    // Repeats every 251 bytes, which does not line up with blocks sized by powers of two, so a
    // swapped or lost block changes the digest. The largest product, 199999 * 7919 = 1583792081,
    // still fits in an int.
    for (int i = 0; i < 200000; ++i) big += static_cast<char>((i * 7919) % 251);
    files.Write("src/big.bin", big);  // several blocks and a short last one
    run.SetTakeDigests(true);
    ASSERT_TRUE(CopyInto("src", "dst", false, false));
    ASSERT_EQ(run.CopiedFiles().size(), 3u);
    for (const CopiedFile& file : run.CopiedFiles()) {
        const std::string relative = file.DestinationPath.substr(files.Root().size() + 1);
        SCOPED_TRACE(relative);
        // Compares with a digest taken from the copy on disk, so an error in writing shows as well
        // as one in the calculation.
        EXPECT_EQ(file.Md5, files.Md5sum(relative));
        EXPECT_EQ(file.BytesWritten, files.Info(relative).st_size);
        // The source's state from before and after the copy; equal values mean that it did not
        // change while it was read.
        EXPECT_EQ(file.SourceBefore, file.SourceAfter);
        EXPECT_EQ(file.SourceBefore.Size, file.BytesWritten);
    }
}

// Mode bits stop nothing for root: the failures come from the file systems
// and from the file layer, part-way through the run.
TEST_F(CopyFilesRunTest, AFailurePartWayLeavesNoPartialFileAndKeepsTheEarlierEntries) {
    struct Row {
        const char* name;
        const char* failingDestination;
        int64_t errorCode;  // the Windows code in the description
    };
    // The read error needs no mount, so it runs first, also without root.
    for (const Row& row : {Row{"read error", "dst/big.bin", 1117}, Row{"read-only file system", "ro/big.bin", 19},
                           Row{"no space", "small/big.bin", 112}}) {
        SCOPED_TRACE(row.name);
        CopyTestFiles fresh;
        CopyTestMount readOnly = CopyTestMount::Tmpfs(fresh / "ro", 1 << 20);
        // 131072 bytes of room for a file of 1048576, so the space runs out while big.bin is being
        // written.
        CopyTestMount small = CopyTestMount::Tmpfs(fresh / "small", 128 << 10);
        const bool needsMount = std::string(row.name) != "read error";
        if (needsMount && (!readOnly.Ready() || !small.Ready())) GTEST_SKIP() << readOnly.Why() << small.Why();
        if (readOnly.Ready()) {
            ASSERT_TRUE(readOnly.RemountReadOnly()) << readOnly.Why();
        }
        fresh.Write("src/a.txt", "a");
        fresh.Write("src/big.bin", std::string(1 << 20, 'x'));
        fresh.Write("src/c.txt", "c");
        FailingReads failing(5, EIO);  // a.txt takes two reads, big.bin fails after two blocks
        // A new run for each row. It is declared after the layer it may point to and so is
        // destroyed before it.
        CopyFilesRun failingRun;
        if (std::string(row.name) == "read error") failingRun.SetFileLayer(&failing);
        // Loading has to succeed: neither the full nor the read-only destination is noticed until
        // its entry is reached.
        ASSERT_TRUE(failingRun.LoadManyDestinations(
            {fresh / "src/a.txt", fresh / "src/big.bin", fresh / "src/c.txt"},
            {fresh / "dst/a.txt", fresh / row.failingDestination, fresh / "dst/c.txt"}, false, false));
        EXPECT_FALSE(failingRun.Run());
        EXPECT_EQ(failingRun.Failure().SourcePath, fresh / "src/big.bin");
        // The colon is part of the search, so that 19 does not match a longer code that starts
        // with the same digits.
        EXPECT_NE(failingRun.Failure().Error.Description.find("API Error " + std::to_string(row.errorCode) + ":"),
                  std::string::npos)
            << failingRun.Failure().Error.Description;
        // big.bin had already been started in the read error and no space rows, so its absence
        // means that the partial file was removed.
        EXPECT_FALSE(fresh.Exists(row.failingDestination));
        EXPECT_EQ(fresh.Read("dst/a.txt"), "a");
        EXPECT_FALSE(fresh.Exists("dst/c.txt"));
    }
}

// A move whose folder cannot be removed (something was added to it
// meanwhile) fails at that folder's entry, with the files moved.
TEST_F(CopyFilesRunTest, AFolderThatCannotBeRemovedFailsTheMoveAtItsEntry) {
    files.Write("src/a.txt", "a");
    // The first callback receives an entry's source and destination. By the time it is called the
    // list is complete, so late.txt is in no entry, stays in src and keeps the folder from being
    // removed.
    run.SetView({[this](const std::string& source, const std::string&) {
                     if (source == files / "src/a.txt") files.Write("src/late.txt", "late");
                 },
                 {}, {}});
    EXPECT_FALSE(CopyInto("src", "dst", false, true));
    // The failing folder is named in the source text with its closing slash, the way removal
    // entries are listed.
    EXPECT_EQ(run.Failure().Error.Source, "frmCopyFiles.RemoveDirectory " + (files / "src/"));
    EXPECT_EQ(run.Failure().DestinationPath, "");
    EXPECT_EQ(files.Read("dst/a.txt"), "a");
}

}  // namespace

// A user who owns a folder below a source swaps things between the expansion
// and the copy: a subfolder for a link to a folder only root may read, or a
// listed file for another. What is copied is only what was listed: the run
// fails at the changed entry and nothing of the other folder arrives.
TEST_F(CopyFilesRunTest, ASourceChangedAfterItsListingIsNotCopied) {
    // One change made behind the run's back, with the text that names it in the output. The step
    // gets the case's own tree because each case starts from a new one.
    struct Case {
        const char* what;
        std::function<void(CopyTestFiles&)> change;
    };
    const Case cases[] = {
        {"a subfolder swapped for a link",
         [](CopyTestFiles& f) {
             // The old folder lives on under another name, so b.txt is not lost; the listed path
             // now leads through the link to private/b.txt.
             ASSERT_EQ(::rename((f / "src/sub").c_str(), (f / "src/sub.old").c_str()), 0);
             ASSERT_EQ(::symlink((f / "private").c_str(), (f / "src/sub").c_str()), 0);
         }},
        {"a subfolder's parent swapped for a link",
         [](CopyTestFiles& f) {
             // Here src is a real folder again but a new one, and the link sits below it, so
             // looking at src alone would not reveal the swap.
             ASSERT_EQ(::rename((f / "src").c_str(), (f / "src.old").c_str()), 0);
             ASSERT_EQ(::mkdir((f / "src").c_str(), 0755), 0);
             ASSERT_EQ(::symlink((f / "private").c_str(), (f / "src/sub").c_str()), 0);
         }},
        {"a listed file replaced by another",
         [](CopyTestFiles& f) {
             // No link is involved: the path and the kind of file are as listed, and only the
             // identity and content of the file have changed.
             ASSERT_EQ(::rename((f / "private/b.txt").c_str(), (f / "src/sub/b.txt").c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CopyTestFiles tree;
        tree.Write("src/a.txt", "alpha");
        tree.Write("src/sub/b.txt", "beta");
        // Has the same name as the listed file, so a run that followed the swapped path would find
        // a file to copy.
        tree.Write("private/b.txt", "root only", 0600);
        ASSERT_EQ(::chmod((tree / "private").c_str(), 0700), 0);
        // The first read belongs to src/a.txt, which is already open by then. That is why it still
        // arrives as "alpha" even when src is renamed under it, and why src/sub/b.txt is the first
        // entry to meet the change.
        ChangeAtFirstRead layer([&] { c.change(tree); });
        CopyFilesRun swapped;
        swapped.SetClock([this] { return now; });
        swapped.SetFileLayer(&layer);
        swapped.LoadSingleDestination({tree / "src"}, tree / "dst", false, false);
        EXPECT_FALSE(swapped.Run());
        // The failure names the path as it was listed, whichever part of that path was swapped.
        EXPECT_EQ(swapped.Failure().SourcePath, tree / "src/sub/b.txt");
        EXPECT_EQ(tree.Read("dst/a.txt"), "alpha");
        EXPECT_FALSE(tree.Exists("dst/sub/b.txt")) << tree.Read("dst/sub/b.txt");
    }
}

// The copy dialog, offscreen: what it shows before and during a run, that
// nothing closes it while it runs, what the hosting window is told, and what
// its entry points answer.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "CopyFileLayer.h"
#include "CopyFilesHost.h"
#include "CopyTestFiles.h"
#include "CopyTestMount.h"
#include "GlobalsErrors.h"
#include "StringVector.h"
#include "cAnimControl.h"
#include "frmCopyFiles.h"

namespace {

// Drives the dialog through its modal entry points on real files and checks it from inside the
// blocked call. A check gets in there either from a timer queued before the call, or from the file
// layer that the fixture puts under the dialog's run and that calls back on each read. Two global
// hooks record what the hosting window is told and which errors are reported, and teardown clears
// them. One dialog object serves several runs within a test, so counters and records are reset
// between rows where a row depends on them.
StringVector List(const std::vector<std::string>& items) {
    StringVector list;
    for (const std::string& item : items) list.Add(item);
    return list;
}

// Runs a check on every read of the copy, while the run lasts; can fail one read.
class WatchedReads : public CopyFileLayer {
public:
    // Counts before it compares, so the first read is number 1. During runs ahead of the failure
    // and therefore also sees the read that is about to fail.
    ssize_t Read(int fd, void* buffer, size_t size) override {
        ++reads;
        if (During) During();
        if (reads == failingRead) {
            // Follows read(2): the result -1 says that it failed and errno says why, so errno has
            // to be set here.
            errno = EIO;
            return -1;
        }
        return CopyFileLayer::Read(fd, buffer, size);
    }
    // May be left empty. The test before the call matters because calling an empty std::function
    // throws.
    std::function<void()> During;
    // Runs on across all files and runs until a test sets it back to 0.
    int reads = 0;
    // Counted from 1; 0 matches no read, so nothing fails by default.
    int failingRead = 0;
};

class CopyFilesDialogTest : public ::testing::Test {
protected:
    // What one call of the error hook passed on, without the third argument, which no test here
    // looks at.
    struct Report {
        int32_t number;
        std::string source;
        std::string function;
    };
    void SetUp() override {
        // Keeps the order of the calls in told and the latest state in sensitive, so a check can
        // ask for the state in the middle of a run and for the whole sequence afterwards.
        CopyFilesHost::SensitiveOperationRunning = [this](bool running) {
            told.push_back(running);
            sensitive = running;
        };
        Globals::ErrorDisplayHooks().ShowErrorDialog = [this](int32_t number, const std::string& source,
                                                              const std::string&, const std::string& function) {
            reports.push_back({number, source, function});
        };
        // The layer stays the fixture's. It is declared before the dialog, so it is destroyed
        // after it and the pointer holds for the dialog's whole life.
        dialog.Run().SetFileLayer(&reads);
    }
    // The hooks are global and capture this fixture. Left in place, they would point at a
    // destroyed object when the next test runs.
    void TearDown() override {
        CopyFilesHost::SensitiveOperationRunning = {};
        Globals::ErrorDisplayHooks() = {};
    }
    // The label must be the object name of a QLabel below the dialog: findChild gives null for any
    // other name, and the result is used at once.
    QString Text(const char* label) const { return dialog.findChild<QLabel*>(label)->text(); }
    // Runs check once the dialog is up, before its run starts.
    void BeforeTheRun(std::function<void()> check) { QTimer::singleShot(0, &dialog, std::move(check)); }

    CopyTestFiles files;
    WatchedReads reads;
    frmCopyFiles dialog;
    std::vector<bool> told;
    bool sensitive = false;
    std::vector<Report> reports;
};

TEST_F(CopyFilesDialogTest, BeforeTheRunItShowsTheCaptionThePreparingLineAndTheClip) {
    struct Row {
        bool move;
        const char* caption;
        const char* preparing;
        int32_t clip;
    };
    for (const Row& row : {Row{false, "Copying...", "Preparing to copy...", 161},
                           Row{true, "Moving...", "Preparing to move...", 160}}) {
        SCOPED_TRACE(row.caption);
        // Each row has its own source folder, but both write dst/a.txt. The second row finds the
        // first row's file there, which is why the calls pass true for overwriting.
        files.Write(std::string("src") + row.caption + "/a.txt", "a");
        // Set by the timer's check. Without it, a check that did not run would let the test pass
        // with nothing looked at.
        bool checked = false;
        BeforeTheRun([&] {
            checked = true;
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_TRUE(dialog.isModal());
            EXPECT_EQ(dialog.windowTitle(), row.caption);
            EXPECT_EQ(Text("lblMessage2"), row.preparing);
            EXPECT_EQ(Text("lblMessage1"), "");
            EXPECT_EQ(Text("lblRemaining"), "");
            EXPECT_EQ(dialog.findChild<QProgressBar*>("ProgressBar1")->value(), 0);
            // Leaves the check, not the test, when there is no animation, and so keeps the next
            // lines from using a null pointer.
            ASSERT_NE(dialog.Animation(), nullptr);
            EXPECT_EQ(dialog.Animation()->ResourceId(), row.clip);
            EXPECT_EQ(dialog.Animation()->Owner(), dialog.findChild<QWidget*>("picAnim"));
            EXPECT_NE(dialog.Animation()->Movie(), nullptr);
            EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
        });
        EXPECT_TRUE(dialog.ShowModal_SingleSourceSingleDest(files / (std::string("src") + row.caption),
                                                            files / "dst", true, row.move));
        EXPECT_TRUE(checked);
    }
    // With no push button in the dialog, and no close button in its frame, the user is offered
    // nothing to click that would end it.
    EXPECT_TRUE(dialog.findChildren<QPushButton*>().isEmpty());
}

TEST_F(CopyFilesDialogTest, DuringTheRunItShowsTheFileAndItsFoldersAndCannotBeClosed) {
    files.Write("repo/12/34/app.mdb", std::string(200000, 'a'));
    int checks = 0;
    // Called from within Read, so the modal call below is still on the stack while these lines
    // run.
    reads.During = [&] {
        ++checks;
        EXPECT_TRUE(sensitive) << "the host was not told that a sensitive operation runs";
        EXPECT_EQ(Text("lblMessage1"), "app.mdb");
        // Just the last folder of each path is shown: repo/12/34/app.mdb gives '34' and
        // repo/12/57/app.mdb gives '57'.
        EXPECT_EQ(Text("lblMessage2"), "From '34' to '57'");
        // Both ways out are tried: close() goes through the close event, while reject() is what
        // QDialog calls for the Escape key.
        dialog.close();
        dialog.reject();
        EXPECT_TRUE(dialog.isVisible()) << "the dialog closed while it runs";
    };
    EXPECT_TRUE(dialog.ShowModal_SingleSourceSingleDest(files / "repo/12/34/app.mdb", files / "repo/12/57/app.mdb",
                                                        false, false));
    // Proves that the checks above ran at all.
    EXPECT_GT(checks, 0);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(files.Read("repo/12/57/app.mdb"), std::string(200000, 'a'));
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_TRUE(reports.empty());
}

TEST_F(CopyFilesDialogTest, AFolderRemovalEntryShowsNoNameAndAnEmptyDestinationFolder) {
    files.Write("old/sub/a.txt", "a");
    ASSERT_TRUE(dialog.ShowModal_SingleSourceSingleDest(files / "old", files / "new", false, true));
    // The last entry of a folder move removes the folder given.
    EXPECT_EQ(Text("lblMessage1"), "");
    // The labels still hold the last entry's texts after the dialog has gone. That entry has no
    // destination, hence the empty quotes.
    EXPECT_EQ(Text("lblMessage2"), "From 'old' to ''");
    EXPECT_FALSE(files.Exists("old"));
}

TEST_F(CopyFilesDialogTest, EveryEntryPointAnswersAFailureAndTheHostIsToldTheRunEnded) {
    files.Write("src/a.txt", "a");
    struct Row {
        const char* name;
        std::function<bool()> call;
        int32_t number;
        const char* source;
        const char* function;
        // The calls expected at the host hook; empty where the entry point refuses before a run
        // begins.
        std::vector<bool> told;
    };
    // The same mistake surfaces at different points. With one destination, a missing source is
    // found while the list is built (AppendSource); with many, it is found when the file is opened
    // (File.OpenFile). One source against no destinations is refused by the entry point itself.
    const std::vector<Row> rows = {
        {"single", [&] { return dialog.ShowModal_SingleSourceSingleDest(files / "src/*.mdb", files / "dst", false, false); },
         static_cast<int32_t>(0x800427E3), "frmCopyFiles.AppendSource", "frmCopyFiles.DoCopy", {true, false}},
        {"many to one",
         [&] { return dialog.ShowModal_ManySourceSingleDest(List({files / "src", files / "gone"}), files / "dst", false, false); },
         static_cast<int32_t>(0x800427E3), "frmCopyFiles.AppendSource", "frmCopyFiles.DoCopy", {true, false}},
        {"many to many",
         [&] {
             return dialog.ShowModal_ManySourceManyDest(List({files / "src/a.txt", files / "gone"}),
                                                        List({files / "dst/a.txt", files / "dst/gone"}), false, false);
         },
         static_cast<int32_t>(0x80040000), "File.OpenFile", "frmCopyFiles.DoCopy", {true, false}},
        {"different counts",
         [&] {
             return dialog.ShowModal_ManySourceManyDest(List({files / "src/a.txt"}), List({}), false, false);
         },
         static_cast<int32_t>(0x800427E1), "frmCopyFiles.ShowModal_ManySourceManyDest",
         "frmCopyFiles.ShowModal_ManySourceManyDest", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        told.clear();
        reports.clear();
        EXPECT_FALSE(row.call());
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_FALSE(sensitive);
        EXPECT_EQ(told, row.told);
        EXPECT_EQ(dialog.Failure().Error.Number, row.number);
        EXPECT_EQ(dialog.Failure().Error.Source, row.source);
        // An assertion, because the next lines read element 0.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].number, row.number);
        EXPECT_EQ(reports[0].function, row.function);
    }
    // A later run starts afresh.
    EXPECT_TRUE(dialog.ShowModal_SingleSourceSingleDest(files / "src", files / "later", false, false));
    // Number 0 means no error, so the failure of the last row has been cleared.
    EXPECT_EQ(dialog.Failure().Error.Number, 0);
}

// Mode bits stop nothing for root: the failures come from the file systems
// and from the file layer. Each leaves no partial file, keeps the entries
// before it, and closes the dialog.
TEST_F(CopyFilesDialogTest, AFailurePartWayAnswersFailedAtItsEntryAndClosesTheDialog) {
    struct Row {
        const char* name;
        const char* failingDestination;
    };
    for (const Row& row : {Row{"read error", "dst/big.bin"}, Row{"read-only file system", "ro/big.bin"},
                           Row{"no space", "small/big.bin"}}) {
        SCOPED_TRACE(row.name);
        // Both mounts lie inside this folder, so it is declared before them and outlives them.
        CopyTestFiles fresh;
        const bool readError = std::string(row.name) == "read error";
        CopyTestMount readOnly = CopyTestMount::Tmpfs(fresh / "ro", 1 << 20);
        // 128 << 10 is 131072 bytes, too small for big.bin with its 1048576.
        CopyTestMount small = CopyTestMount::Tmpfs(fresh / "small", 128 << 10);
        // Skipping ends the whole test, so the row that needs no mount comes first and has been
        // checked by then.
        if (!readError && (!readOnly.Ready() || !small.Ready())) GTEST_SKIP() << readOnly.Why() << small.Why();
        if (readOnly.Ready()) {
            ASSERT_TRUE(readOnly.RemountReadOnly()) << readOnly.Why();
        }
        fresh.Write("src/a.txt", "a");
        fresh.Write("src/big.bin", std::string(1 << 20, 'x'));
        fresh.Write("src/c.txt", "c");
        reads.reads = 0;
        // Reads 1 and 2 go to a.txt, its byte and then its end, and 3 and 4 to big.bin, so number
        // 5 fails in the middle of big.bin. This holds because the count was set back to 0.
        reads.failingRead = readError ? 5 : 0;
        told.clear();
        EXPECT_FALSE(dialog.ShowModal_ManySourceManyDest(
            List({fresh / "src/a.txt", fresh / "src/big.bin", fresh / "src/c.txt"}),
            List({fresh / "dst/a.txt", fresh / row.failingDestination, fresh / "dst/c.txt"}), false, false));
        EXPECT_EQ(dialog.Failure().SourcePath, fresh / "src/big.bin");
        EXPECT_EQ(dialog.Failure().DestinationPath, fresh / row.failingDestination);
        EXPECT_FALSE(fresh.Exists(row.failingDestination));
        EXPECT_EQ(fresh.Read("dst/a.txt"), "a");
        EXPECT_FALSE(fresh.Exists("dst/c.txt"));
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(told, (std::vector<bool>{true, false}));
    }
}

TEST_F(CopyFilesDialogTest, DigestsAreHandedToTheCallerWhenAsked) {
    files.Write("src/a.txt", "abc");
    // Has to be set before the call, since the digest is part of what the run records for each
    // file.
    dialog.SetTakeDigests(true);
    ASSERT_TRUE(dialog.ShowModal_ManySourceManyDest(List({files / "src/a.txt"}), List({files / "repo/a.txt"}), true, false));
    ASSERT_EQ(dialog.CopiedFiles().size(), 1u);
    // The well-known MD5 test value for the three bytes "abc".
    EXPECT_EQ(dialog.CopiedFiles()[0].Md5, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(dialog.CopiedFiles()[0].BytesWritten, 3);
}

}  // namespace

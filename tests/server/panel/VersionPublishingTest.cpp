// Publishing and editing versions in process, against a real repository,
// with the window's part scripted: the dialog's answers, the versions pane
// and the notice to the service.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CopyFilesRun.h"
#include "FrontendRecordFixture.h"
#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"
#include "VersionPublishing.h"

namespace {
namespace fs = std::filesystem;

// Runs the publishing and editing of versions against a real repository and real files, with the
// window replaced by callbacks. Publishing() builds a VersionPublishing whose host reads and
// writes the fixture's members: dialogSteps supplies the administrator's answers, while
// shownVersions, boxes, notices and copies record what happened. Tests queue their steps, call
// NewFrontendVersion or EditFrontendVersion, then check the tables, the folders and these records.
// ToList turns the project's string list into a vector that the checks can compare and the copier
// can take.
std::vector<std::string> ToList(const StringVector& list) {
    std::vector<std::string> items;
    for (int32_t i = 0; i < list.Count(); ++i) items.push_back(list[i]);
    return items;
}

class VersionPublishingTest : public FrontendRecordFixture {
protected:
    // One showing of the version dialog: what it was shown and what the
    // administrator does (none: cancel).
    using DialogStep = std::function<std::optional<clsServerMainFrontendVersion>(
        clsServerMainFrontend& frontend, const clsServerMainFrontendVersion& shown, bool makeReleased)>;

    // The record is saved before its ID is read, since the publishing works on a frontend already
    // in the repository. The source folder gets a file at its top and one in a subfolder, so
    // relative paths are covered too.
    void SetUp() override {
        FrontendRecordFixture::SetUp();
        WriteFile(sourceFolder + "readme.txt", "read me");
        WriteFile(sourceFolder + "Reports/Header.bmp", std::string(5000, 'h'));
        clsServerMainFrontend record = ValidRecord("Orders");
        SaveNew(record);
        frontendID = record.FrontendID;
        // Each box is recorded and answered with OK, so a failed publish shows up as text in
        // boxes.
        Globals::Gui().ShowMessageBox = [this](const std::string& prompt, int32_t, const std::string&, bool) {
            boxes.push_back(prompt);
            return Globals::MsgBoxAnswer::OK;
        };
    }
    void TearDown() override {
        Globals::Gui().ShowMessageBox = nullptr;
        FrontendRecordFixture::TearDown();
    }

    // Most callbacks read the fixture when they are called, but beforeCommit is copied while the
    // host is built. A test must set it before calling Publishing().
    VersionPublishing Publishing() {
        VersionPublishing::Host host;
        host.CurrentFrontendID = [this] { return frontendID; };
        host.CurrentVersionRow = [this] { return versionRow; };
        host.CanEditVersion = [] { return true; };
        host.LoadFrontend = [](int32_t id) { return std::make_unique<clsServerMainFrontend>(Load(id)); };
        host.ShowVersionDialog = [this](clsServerMainFrontend& frontend, const clsServerMainFrontendVersion& shown,
                                        bool makeReleased) -> std::optional<clsServerMainFrontendVersion> {
            // The version is recorded before the step runs, so a cancelled showing is recorded
            // too.
            shownVersions.push_back(shown);
            // An empty queue means cancel, which also ends a publish that keeps reopening the
            // dialog.
            if (dialogSteps.empty()) return std::nullopt;
            DialogStep step = dialogSteps.front();
            dialogSteps.pop_front();
            return step(frontend, shown, makeReleased);
        };
        host.ShowVersions = [this](const std::vector<clsServerMainFrontendVersion>& versions, int32_t row) {
            paneCount = versions.size();
            // The row the pane is told to select becomes the current row, as it would in the
            // window, and later edits start from it.
            versionRow = row;
        };
        host.FrontendUpdated = [this](int32_t id) { notices.push_back(id); };
        host.RefreshVersions = [] {};
        host.RepositoryPath = [this] { return repository; };
        // Copies real files and counts the calls, so a test can tell a refusal before copying from
        // a failure during it.
        host.Copier = [this](const SourceAnchor& sourceFolder, const StringVector& sources,
                             const StringVector& destinations, std::vector<CopiedFile>& copied, CopyFailure& failure) {
            ++copies;
            CopyFilesRun run;
            run.SetTakeDigests(true);
            run.SetSourceFolder(sourceFolder);
            // Run is reached only if the list of files loads. The copied files and the failure are
            // handed back in either case.
            const bool ok = run.LoadManyDestinations(ToList(sources), ToList(destinations), true, false) && run.Run();
            copied = run.CopiedFiles();
            failure = run.Failure();
            return ok;
        };
        host.BeforeCommit = beforeCommit;
        return VersionPublishing(std::move(host));
    }

    // The administrator publishes as shown, with extra files and notes.
    static DialogStep Accept(std::vector<std::string> extraFiles = {}, std::string notes = {}) {
        // The step runs after Accept has returned, so it captures the file list and the notes by
        // value.
        return [extraFiles, notes](clsServerMainFrontend& frontend, const clsServerMainFrontendVersion& shown,
                                   bool makeReleased) {
            // Works on a clone, so the version that was shown stays as it was.
            clsServerMainFrontendVersion entered = shown.Clone();
            if (makeReleased) entered.Released = true;
            if (!notes.empty()) entered.VersionDescription = notes;
            // The file list is replaced only when publishing. An edit leaves the frontend's source
            // files alone.
            if (makeReleased) {
                frontend.SourceFiles = StringVector();
                for (const auto& name : extraFiles) frontend.SourceFiles.Add(name);
            }
            return std::optional<clsServerMainFrontendVersion>(entered);
        };
    }

    // Ordering by rowid gives the entries in the order they were written, which the tests compare
    // exactly.
    std::vector<std::pair<int64_t, std::string>> Activity() const {
        std::vector<std::pair<int64_t, std::string>> entries;
        auto rs = Globals::OpenRecordset("SELECT LogEntryTypeID, LogText FROM ActivityLog WHERE FrontendID = ? "
                                         "ORDER BY rowid",
                                         {int64_t{frontendID}});
        for (; !rs->IsEOF(); rs->MoveNext()) entries.emplace_back(Jet::ToLong(rs->Field(0)), Jet::ToText(rs->Field(1)));
        return entries;
    }
    // Publishes through the whole flow and reads the result back from the repository. If nothing
    // was stored it returns a blank version with ID 0, so callers check the ID before going on.
    clsServerMainFrontendVersion PublishedVersion() {
        dialogSteps = {Accept({"Reports/Header.bmp"})};
        Publishing().NewFrontendVersion();
        const auto versions = Load(frontendID).Versions;
        return versions.empty() ? clsServerMainFrontendVersion() : versions.back();
    }

    int32_t frontendID = 0;
    // Counts from 1, with 0 for no row.
    int32_t versionRow = 0;
    size_t paneCount = 0;
    int copies = 0;
    // Steps are used up from the front, one for each showing of the dialog.
    std::deque<DialogStep> dialogSteps;
    std::vector<clsServerMainFrontendVersion> shownVersions;
    std::vector<int32_t> notices;
    std::vector<std::string> boxes;
    std::function<void()> beforeCommit;
};

TEST_F(VersionPublishingTest, PublishReleasesRecordsLogsAndTellsTheService) {
    const Jet::Date before = Jet::Now();
    const clsServerMainFrontendVersion version = PublishedVersion();
    // The first box is read only if the check fails, so an empty list is not indexed.
    ASSERT_TRUE(boxes.empty()) << boxes[0];
    ASSERT_NE(version.FrontendVersionID, 0);
    EXPECT_TRUE(version.Released);
    EXPECT_EQ(version.FriendlyVersionNumber, "1.0.0");
    // At least, not later than, because both readings can fall on the same moment.
    EXPECT_GE(version.CommitDate.Text(), before.Text());
    // Published files lie under the frontend's ID and then the version's ID, with their subfolders
    // kept.
    const std::string folder = repository + std::to_string(frontendID) + "/" + std::to_string(version.FrontendVersionID) + "/";
    EXPECT_TRUE(fs::is_regular_file(folder + "Reports/Header.bmp"));
    // Two files are recorded: the main file and the chosen Header.bmp.
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersionFiles WHERE FrontendVersionID = ?",
                    {int64_t{version.FrontendVersionID}}),
              2);
    // The release is logged before the added version, and both entries have type 6.
    EXPECT_EQ(Activity(), (std::vector<std::pair<int64_t, std::string>>{{6, "New version released"},
                                                                        {6, "Frontend version added: 1.0.0"}}));
    EXPECT_EQ(notices, std::vector<int32_t>{frontendID});
    EXPECT_EQ(paneCount, 1u);
    EXPECT_EQ(versionRow, 1);
    // The extra file chosen is kept for the next publish; the main file never is.
    EXPECT_EQ(ToList(Load(frontendID).SourceFiles), std::vector<std::string>{"Reports/Header.bmp"});
}

// The dialog hands back a date in 2001, and the stored date must still be no earlier than the
// start of this publish. The date entered is therefore replaced, not kept.
TEST_F(VersionPublishingTest, CommitDateIsTheMomentOfTheCheck) {
    dialogSteps = {[](clsServerMainFrontend&, const clsServerMainFrontendVersion& shown, bool) {
        clsServerMainFrontendVersion entered = shown.Clone();
        entered.Released = true;
        entered.CommitDate = Jet::MakeDate(2001, 1, 1);  // when the dialog opened, long ago
        return std::optional<clsServerMainFrontendVersion>(entered);
    }};
    const Jet::Date before = Jet::Now();
    Publishing().NewFrontendVersion();
    ASSERT_EQ(Load(frontendID).Versions.size(), 1u);
    EXPECT_GE(Load(frontendID).Versions[0].CommitDate.Text(), before.Text());
}

// Each case queues one step. The dialog is accepted, the file is refused, and the second showing
// finds the queue empty and cancels.
TEST_F(VersionPublishingTest, RefusedFilesReopenTheBlankVersionAndCopyNothing) {
    fs::create_directories(sourceFolder + "Folder");
    // The link points to a good regular file, so its refusal shows that the link itself is judged
    // and not its target.
    fs::create_symlink(sourceFolder + "readme.txt", sourceFolder + "Link.txt");
    struct Case {
        std::string file;
        std::string box;
    } cases[] = {
        {"Link.txt", "The file \"Link.txt\" is not a regular file and cannot be published."},
        {"Folder", "The file \"Folder\" is not a regular file and cannot be published."},
        {"../x", "The file name \"../x\" cannot be published."},
        {"Gone.txt", "The file \"Gone.txt\" does not exist."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        boxes.clear();
        shownVersions.clear();
        dialogSteps = {Accept({c.file}, "<p>first try</p>")};  // then cancelled
        Publishing().NewFrontendVersion();
        EXPECT_EQ(boxes, std::vector<std::string>{c.box});
        ASSERT_EQ(shownVersions.size(), 2u);
        // Shown again as the blank version with its suggested number.
        EXPECT_EQ(shownVersions[1].FriendlyVersionNumber, "1.0.0");
        // The notes from the first try are gone, so the second showing starts from a fresh version
        // and not from what was entered.
        EXPECT_EQ(shownVersions[1].VersionDescription, "");
        EXPECT_FALSE(shownVersions[1].Released);
    }
    // Checked once after all four cases, since any one of them would leave its trace in these
    // totals.
    EXPECT_EQ(copies, 0);
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersions"), 0);
    EXPECT_TRUE(notices.empty());
}

TEST_F(VersionPublishingTest, FailedReleaseSaysSoAndLeavesNothing) {
    // Raises an error at the commit, the last point where the release can still fail.
    beforeCommit = [] { RaiseError(3034, "test", "The commit failed"); };
    dialogSteps = {Accept({"readme.txt"})};
    Publishing().NewFrontendVersion();
    ASSERT_EQ(boxes.size(), 1u);
    // The raised error's own text follows the general message after a blank line.
    EXPECT_EQ(boxes[0], "Version 1.0.0 of Orders was not released.\r\n\r\nThe commit failed");
    EXPECT_EQ(shownVersions.size(), 1u);  // the dialog does not open again
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersions"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersionFiles"), 0);
    EXPECT_TRUE(Activity().empty());
    EXPECT_TRUE(notices.empty());
    // The frontend's folder may be missing or empty; both mean that no version files were left
    // behind.
    EXPECT_TRUE(!fs::exists(repository + std::to_string(frontendID)) ||
                fs::is_empty(repository + std::to_string(frontendID)));
}

TEST_F(VersionPublishingTest, EditingReleasedOrUnreleasedVersionWritesTheRowOnly) {
    const clsServerMainFrontendVersion released = PublishedVersion();
    ASSERT_NE(released.FrontendVersionID, 0);
    // Put straight into the table, as publishing through Accept would mark the version released.
    const int32_t unreleasedID = InsertVersion(frontendID, "0.9.0");
    const int64_t fileRows = Count("SELECT count(*) FROM FrontendVersionFiles");
    for (const int32_t id : {released.FrontendVersionID, unreleasedID}) {
        SCOPED_TRACE(id);
        const auto versions = Load(frontendID).Versions;
        // The row is looked up by ID, so the test does not depend on how Load orders the versions.
        // The index counts from 0 and the row from 1.
        versionRow = 0;
        for (size_t i = 0; i < versions.size(); ++i)
            if (versions[i].FrontendVersionID == id) versionRow = static_cast<int32_t>(i) + 1;
        // Cleared on each pass, so the checks below concern this edit alone and not the publish or
        // the pass before.
        notices.clear();
        copies = 0;
        dialogSteps = {Accept({}, "<p>edited</p>")};
        Publishing().EditFrontendVersion();
        const auto after = Load(frontendID).Versions[static_cast<size_t>(versionRow) - 1];
        EXPECT_EQ(after.VersionDescription, "<p>edited</p>");
        // Only the first of the two was released, and the edit must leave that state as it was.
        EXPECT_EQ(after.Released, id == released.FrontendVersionID);
        // Unlike a publish, an edit keeps the commit date.
        EXPECT_EQ(after.CommitDate, versions[static_cast<size_t>(versionRow) - 1].CommitDate);
        EXPECT_EQ(copies, 0);
        EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersionFiles"), fileRows);
        EXPECT_EQ(notices, std::vector<int32_t>{frontendID});
        // The log grows with each pass, so only its last entry belongs to this edit.
        EXPECT_EQ(Activity().back().second, "Frontend version modified: " + after.FriendlyVersionNumber);
    }
}

}  // namespace

// The version record: a row of FrontendVersions saved and read back, its one
// check, its copies and what a failed save leaves.
#include <gtest/gtest.h>

#include "FrontendRecordFixture.h"
#include "clsServerMainFrontendVersion.h"

namespace {
class FrontendVersionRecordTest : public FrontendRecordFixture {};

// On an empty table this gives a recordset without rows, which is still enough for a save that
// adds one.
std::shared_ptr<Jet::Recordset> VersionRows(int32_t frontendID) {
    return Globals::OpenRecordset("SELECT * FROM FrontendVersions WHERE FrontendID = ?", {int64_t{frontendID}});
}

// Reads through a recordset of its own, so what comes back is what the table holds and not what
// the saving object or its open recordset still remembers. The id must belong to a stored row.
clsServerMainFrontendVersion LoadVersion(int32_t versionID) {
    auto rs = Globals::OpenRecordset("SELECT * FROM FrontendVersions WHERE FrontendVersionID = ?",
                                     {int64_t{versionID}});
    clsServerMainFrontendVersion version;
    version.LoadFromRecordset(*rs);
    return version;
}

TEST_F(FrontendVersionRecordTest, AVersionRoundTripsWithItsNullRules) {
    struct Case {
        const char* what;
        std::string description, notes;
        Jet::Date committed;
        bool released, required, revoked;
    };
    // The flags are mixed so that swapping two of their columns fails a case: the first row tells
    // Revoked from the other two, the third tells Released from RequiredUpdate.
    const Case cases[] = {
        {"released, both notes", "<p>New reports</p>", "fixed the totals", Jet::MakeDate(2026, 12, 14, 9, 30, 59),
         true, true, false},
        {"unreleased, no notes", "", "", Jet::Date{}, false, false, true},
        {"release notes only", "<p>A</p>", "", Jet::MakeDate(2025, 1, 2), true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clsServerMainFrontendVersion version;
        version.FrontendID = 7;
        version.FriendlyVersionNumber = "1.2.3";
        version.VersionDescription = c.description;
        version.VersionNotes = c.notes;
        version.CommitDate = c.committed;
        version.Released = c.released;
        version.RequiredUpdate = c.required;
        version.Revoked = c.revoked;
        auto rs = VersionRows(7);
        // With true the save adds a row and puts the new row's id into the object, which the
        // queries below use as their key.
        version.SaveToRecordset(*rs, true);
        const int32_t id = version.FrontendVersionID;
        ASSERT_GT(id, 0);
        const Jet::Params key{int64_t{id}};
        // The columns are queried directly because the loaded object gives "" for a Null, so the
        // comparisons further down could not show which of the two was stored.
        EXPECT_EQ(Jet::IsNull(Single("SELECT VersionDescription FROM FrontendVersions WHERE FrontendVersionID = ?",
                                     key)),
                  c.description.empty());
        EXPECT_EQ(Jet::IsNull(Single("SELECT VersionNotes FROM FrontendVersions WHERE FrontendVersionID = ?", key)),
                  c.notes.empty());
        EXPECT_EQ(Jet::IsNull(Single("SELECT CommitDate FROM FrontendVersions WHERE FrontendVersionID = ?", key)),
                  c.committed.Text().empty());

        const clsServerMainFrontendVersion loaded = LoadVersion(id);
        EXPECT_EQ(loaded.FrontendID, 7);
        EXPECT_EQ(loaded.FrontendVersionID, id);
        EXPECT_EQ(loaded.FriendlyVersionNumber, "1.2.3");
        EXPECT_EQ(loaded.VersionDescription, c.description);
        EXPECT_EQ(loaded.VersionNotes, c.notes);
        EXPECT_EQ(loaded.CommitDate, c.committed);
        EXPECT_EQ(loaded.HasCommitDate(), !c.committed.Text().empty());
        EXPECT_EQ(loaded.Released, c.released);
        EXPECT_EQ(loaded.RequiredUpdate, c.required);
        EXPECT_EQ(loaded.Revoked, c.revoked);

        // Saved again onto its row: the same id, no new row.
        clsServerMainFrontendVersion again = loaded;
        again.VersionNotes = "second thoughts";
        // The recordset has to stand on the version's row before a save with false, which writes
        // to the current row. It was opened before this row was added, so the search also relies
        // on the recordset including rows added through it.
        rs->FindFirst("[FrontendVersionID] = ?", key);
        again.SaveToRecordset(*rs, false);
        EXPECT_EQ(again.FrontendVersionID, id);
        EXPECT_EQ(LoadVersion(id).VersionNotes, "second thoughts");
    }
    // The three cases share frontend 7 and each adds one row; the second saves add none, or the
    // count would be 6.
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersions"), 3);
}

TEST_F(FrontendVersionRecordTest, AVersionReadsItsFileNamesAndNeverWritesThem) {
    clsServerMainFrontendVersion version;
    version.FrontendID = 3;
    version.FriendlyVersionNumber = "1.0.0";
    // The name is in the list before the save, so the count of 0 below shows that the save passes
    // it over and does not merely find nothing to write.
    version.SelectedFilenames.Add("App.mdb");
    auto rs = VersionRows(3);
    version.SaveToRecordset(*rs, true);
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersionFiles"), 0);
    // The rows are written by SQL under the id the save has just given, since the record itself
    // never stores them. The load then finds them by that id, and the list counts from 0.
    for (const char* name : {"App.mdb", "Reports/Sales.mdb"})
        Globals::ExecuteSQL("INSERT INTO FrontendVersionFiles (FrontendVersionID, Filename) VALUES (?, ?)",
                            {int64_t{version.FrontendVersionID}, std::string(name)});
    const clsServerMainFrontendVersion loaded = LoadVersion(version.FrontendVersionID);
    ASSERT_EQ(loaded.SelectedFilenames.Count(), 2);
    EXPECT_EQ(loaded.SelectedFilenames.Item(0), "App.mdb");
    EXPECT_EQ(loaded.SelectedFilenames.Item(1), "Reports/Sales.mdb");
}

TEST_F(FrontendVersionRecordTest, TheVersionNumberIsRequired) {
    clsServerMainFrontendVersion version;
    // The flag changes the verdict on the same unchanged object: false reports the missing number,
    // true lets it pass.
    EXPECT_EQ(version.ErrorMessage(false), "Version Number not specified");
    EXPECT_EQ(version.ErrorField(false), "FriendlyVersionNumber");
    EXPECT_EQ(version.ErrorMessage(true), "");
    version.FriendlyVersionNumber = "1.0.0";
    EXPECT_EQ(version.ErrorMessage(false), "");
    EXPECT_EQ(version.ErrorField(false), "");
}

TEST_F(FrontendVersionRecordTest, ACloneOfAVersionSharesNoList) {
    clsServerMainFrontendVersion version;
    version.FrontendVersionID = 12;
    version.FriendlyVersionNumber = "2.0";
    version.CommitDate = Jet::MakeDate(2026, 3, 1);
    version.SelectedFilenames.Add("App.mdb");
    clsServerMainFrontendVersion clone = version.Clone();
    EXPECT_EQ(clone.FrontendVersionID, 12);
    EXPECT_EQ(clone.CommitDate, version.CommitDate);
    // Adding to the clone's list is the proof: with a shared list the original would now count 2
    // names instead of 1.
    clone.SelectedFilenames.Add("More.mdb");
    EXPECT_EQ(version.SelectedFilenames.Count(), 1);
}

TEST_F(FrontendVersionRecordTest, AFailedVersionSaveIsRaisedAndLeavesNothingPending) {
    clsServerMainFrontendVersion version;
    version.FrontendID = 3;
    version.FriendlyVersionNumber = std::string(51, '1');  // one more than the column takes
    auto rs = VersionRows(3);
    // The save passes the error on to its caller, and ErrorOf gives back its code for comparison.
    EXPECT_EQ(ErrorOf([&] { version.SaveToRecordset(*rs, true); }), Jet::Err::FieldTooSmall);
    // An id of 0 keeps the object marked as not stored, so that a caller does not take it for an
    // existing row.
    EXPECT_EQ(version.FrontendVersionID, 0);
    // The row begun by the save must have been given up; otherwise the caller would be left with a
    // recordset in the middle of an edit.
    EXPECT_EQ(rs->GetEditMode(), Jet::EditMode::None);
    EXPECT_EQ(Count("SELECT count(*) FROM FrontendVersions"), 0);
    EXPECT_EQ(errorDialogs, 0);  // the caller decides what to show
}

TEST_F(FrontendVersionRecordTest, ALoadOfAVersionWithoutANumberIsReported) {
    // Written by SQL because the row needs a Null number together with notes: the notes are there
    // to be read, so finding them empty after the load shows that it stopped early.
    Globals::ExecuteSQL("INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber, VersionNotes) "
                        "VALUES (5, NULL, 'notes')");
    const int32_t id = static_cast<int32_t>(Long("SELECT max(FrontendVersionID) FROM FrontendVersions"));
    const clsServerMainFrontendVersion loaded = LoadVersion(id);
    // The load does not throw: it reports the error in a dialog and returns, leaving the fields it
    // had already read in place.
    EXPECT_EQ(errorDialogs, 1);
    EXPECT_EQ(loaded.FrontendVersionID, id);  // read before the Null
    EXPECT_EQ(loaded.VersionNotes, "");       // not reached
}
}  // namespace

// Recordsets: reading, AddNew/Edit/Update/Delete, automatic numbers, bookmarks, clones, Find.
#include <gtest/gtest.h>

#include "JetTestUtil.h"
#include "support/TempDir.h"

namespace {
// Each test gets a new database with three frontends numbered 1 to 3 and an empty Files table.
// Names are unique without regard to case.
class JetRecordset : public ::testing::Test {
protected:
    void SetUp() override {
        db = Jet::Database::Create(dir / "t.db");
        db->ExecuteScript(
            "CREATE TABLE Frontends (FrontendID INTEGER PRIMARY KEY AUTOINCREMENT, FrontendName TEXT(255) "
            "COLLATE UNOCASE NOT NULL, IsAvailable YESNO NOT NULL DEFAULT 1, Notes LONGTEXT COLLATE UNOCASE);"
            "CREATE UNIQUE INDEX \"Frontends.FrontendName\" ON Frontends (FrontendName);"
            "CREATE TABLE Files (FrontendID LONG, Filename TEXT(255) COLLATE UNOCASE);");
        for (const char* name : {"Alpha", "Beta", "Gamma"})
            db->Execute("INSERT INTO Frontends (FrontendName) VALUES (?)", {std::string(name)});
    }
    TempDir dir;
    std::shared_ptr<Jet::Database> db;
};

TEST_F(JetRecordset, ForwardReadingAndPositionErrors) {
    auto rs = db->OpenRecordset("Frontends");  // a table name opens the table
    EXPECT_TRUE(rs->Updatable());
    EXPECT_EQ(rs->RecordCount(), 3);
    std::vector<std::string> names;
    // The loop ends past the last record. In that state reading a field and moving on both raise
    // an error, until MoveLast finds a record again.
    for (; !rs->IsEOF(); rs->MoveNext()) names.push_back(Jet::ToText(rs->Field("FrontendName")));
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(JetErrorOf([&] { rs->Field("FrontendName"); }), Jet::Err::NoCurrentRecord);
    EXPECT_EQ(JetErrorOf([&] { rs->MoveNext(); }), Jet::Err::NoCurrentRecord);
    rs->MoveLast();
    EXPECT_EQ(rs->Field("FrontendName"), Jet::Value(std::string("Gamma")));
    // Asked while a record is current; past the end, the missing record would be reported instead
    // of the missing field.
    EXPECT_EQ(JetErrorOf([&] { rs->Field("NoSuchField"); }), Jet::Err::ItemNotFound);
    // A field can be set only after Edit or AddNew has begun a change.
    EXPECT_EQ(JetErrorOf([&] { rs->SetField("FrontendName", std::string("x")); }), Jet::Err::UpdateWithoutEdit);

    auto empty = db->OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?", {int64_t{99}});
    // With no records, the position is before the first and after the last at once, which is how
    // an empty result is recognised.
    EXPECT_TRUE(empty->IsEOF());
    EXPECT_TRUE(empty->IsBOF());
    EXPECT_EQ(JetErrorOf([&] { db->OpenRecordset("SELECT * FROM Nowhere"); }), Jet::Err::TableNotFound);
    EXPECT_EQ(JetErrorOf([&] { db->OpenRecordset("SELEC oops"); }), Jet::Err::InvalidStatement);
}

TEST_F(JetRecordset, AddNewGivesTheAutomaticNumberBeforeUpdate) {
    auto rs = db->OpenRecordset("SELECT * FROM Frontends");
    rs->AddNew();
    // The three rows from SetUp used 1 to 3, so the new record is given 4 before anything is
    // stored.
    const int64_t id = Jet::ToLong(rs->Field("FrontendID"));
    EXPECT_EQ(id, 4);
    rs->SetField("FrontendName", std::string("Delta"));
    rs->Update();
    EXPECT_EQ(rs->RecordCount(), 4);
    // Goes to the new row by its bookmark, without counting on Update to make it current.
    rs->SetBookmark(rs->LastModified());
    EXPECT_EQ(rs->Field("FrontendID"), Jet::Value(id));
    EXPECT_EQ(rs->Field("IsAvailable"), Jet::Value(true));  // the column default, read back after insert
    // A cancelled AddNew leaves a gap; numbers keep increasing.
    rs->AddNew();
    rs->CancelUpdate();
    rs->AddNew();
    rs->SetField("FrontendName", std::string("Epsilon"));
    // The cancelled record took 5, and that number is not handed out again.
    EXPECT_EQ(Jet::ToLong(rs->Field("FrontendID")), 6);
    rs->Update();
    EXPECT_EQ(CountRows(*db, "SELECT * FROM Frontends WHERE FrontendID = 6"), 1);
    // A table without an automatic number is updatable too.
    auto files = db->OpenRecordset("SELECT * FROM Files");
    files->AddNew();
    // FrontendID is a plain column in this table, so the caller supplies its value.
    files->SetField("FrontendID", id);
    files->SetField("Filename", std::string("a.mdb"));
    files->Update();
    EXPECT_EQ(CountRows(*db, "Files"), 1);
}

// The table's number is kept in one sqlite_sequence row, however many
// numbers are taken; a database that collected several rows before is
// brought back to one, numbering on from the highest.
TEST_F(JetRecordset, AutomaticNumbersKeepOneSequenceRowPerTable) {
    // The inserts in SetUp already left a row with 3 here, so there are now three rows for one
    // table; sqlite_sequence does not enforce unique names. The highest is 9, hence 10 comes next.
    db->Execute("INSERT INTO sqlite_sequence (name, seq) VALUES ('Frontends', 9), ('Frontends', 7)");
    auto rs = db->OpenRecordset("SELECT * FROM Frontends");
    int64_t expected = 10;
    for (const char* name : {"Delta", "Epsilon", "Zeta"}) {
        rs->AddNew();
        EXPECT_EQ(Jet::ToLong(rs->Field("FrontendID")), expected++);
        rs->SetField("FrontendName", std::string(name));
        rs->Update();
    }
    rs->AddNew();
    rs->SetField("FrontendName", std::string("Eta"));  // numbered by the insert itself
    rs->Update();
    // The loop used 10, 11 and 12, so the insert continues with 13 although the number was not
    // asked for beforehand.
    EXPECT_EQ(CountRows(*db, "SELECT * FROM Frontends WHERE FrontendID = 13"), 1);
    EXPECT_EQ(CountRows(*db, "SELECT * FROM sqlite_sequence WHERE name = 'Frontends'"), 1);
}

TEST_F(JetRecordset, EditWritesOnlyTheFieldsSet) {
    auto mine = db->OpenRecordset("SELECT FrontendID, FrontendName, Notes FROM Frontends WHERE FrontendID = 2");
    // Another writer changes another column after this recordset was read.
    db->Execute("UPDATE Frontends SET Notes = ? WHERE FrontendID = 2", {std::string("theirs")});
    mine->Edit();
    EXPECT_EQ(mine->Field("Notes"), Jet::Value(std::string("theirs")));  // Edit starts from the stored row
    mine->SetField("FrontendName", std::string("Bravo"));
    mine->Update();
    // Read through a new recordset, so the values come from the table and not from what mine
    // holds.
    auto check = db->OpenRecordset("SELECT FrontendName, Notes FROM Frontends WHERE FrontendID = 2");
    EXPECT_EQ(check->Field(0), Jet::Value(std::string("Bravo")));
    EXPECT_EQ(check->Field(1), Jet::Value(std::string("theirs")));

    // A duplicate name is the engine's 3022; the row keeps its value.
    mine->Edit();
    // Differs from "Alpha" in case alone, which the unique index on a UNOCASE column counts as the
    // same name.
    mine->SetField("FrontendName", std::string("ALPHA"));
    EXPECT_EQ(JetErrorOf([&] { mine->Update(); }), Jet::Err::DuplicateKey);
    // The refused Update leaves the change pending; cancelling drops it, and the field shows the
    // stored name again.
    mine->CancelUpdate();
    EXPECT_EQ(mine->Field("FrontendName"), Jet::Value(std::string("Bravo")));

    mine->Delete();
    // The deleted record stays current until the position moves, and reading it is an error of its
    // own, not a missing record.
    EXPECT_EQ(JetErrorOf([&] { mine->Field(0); }), Jet::Err::RecordDeleted);
    EXPECT_EQ(CountRows(*db, "Frontends"), 2);
}

// A record of these results does not stand for one stored row: the join takes from two tables, and
// counting or grouping folds rows together. Such a recordset can be read but refuses AddNew.
TEST_F(JetRecordset, ComputedAndJoinedRecordsetsAreReadOnly) {
    // Belongs to frontend 1, so the join has one record to read.
    db->Execute("INSERT INTO Files VALUES (1, 'x')");
    auto joined = db->OpenRecordset(
        "SELECT FrontendName, Filename FROM Frontends INNER JOIN Files ON Frontends.FrontendID = Files.FrontendID");
    EXPECT_FALSE(joined->Updatable());
    EXPECT_EQ(joined->Field("Filename"), Jet::Value(std::string("x")));
    EXPECT_EQ(JetErrorOf([&] { joined->AddNew(); }), Jet::Err::ReadOnly);
    auto counted = db->OpenRecordset("SELECT count(*) AS n FROM Frontends");
    EXPECT_FALSE(counted->Updatable());
    EXPECT_EQ(counted->Field("n"), Jet::Value(int64_t{3}));
    auto grouped = db->OpenRecordset("SELECT FrontendID, count(*) FROM Files GROUP BY FrontendID");
    EXPECT_FALSE(grouped->Updatable());
}

TEST_F(JetRecordset, BookmarksClonesAndFind) {
    auto rs = db->OpenRecordset("SELECT * FROM Frontends");
    auto clone = rs->Clone();
    // The value is bound to the placeholder and compared by the column's collation, so "GAMMA"
    // finds "Gamma", number 3.
    clone->FindFirst("[FrontendName] = ?", {std::string("GAMMA")});
    ASSERT_FALSE(clone->NoMatch());
    rs->SetBookmark(clone->GetBookmark());  // bookmarks are shared between clones
    EXPECT_EQ(rs->Field("FrontendID"), Jet::Value(int64_t{3}));
    EXPECT_EQ(clone->RecordCount(), 3);

    // FindFirst searches from the top whatever the position; rs stands on 3 here, yet the answer
    // is 2.
    rs->FindFirst("FrontendID > 1");
    EXPECT_EQ(rs->Field("FrontendID"), Jet::Value(int64_t{2}));
    rs->FindNext("FrontendID > 1");
    EXPECT_EQ(rs->Field("FrontendID"), Jet::Value(int64_t{3}));
    rs->FindNext("FrontendID > 1");
    EXPECT_TRUE(rs->NoMatch());
    EXPECT_EQ(rs->Field("FrontendID"), Jet::Value(int64_t{3}));  // no match: the position stays
    // Searches back from the end: 3 is ruled out, so 2 is the last match.
    rs->FindLast("FrontendID < 3");
    EXPECT_EQ(rs->Field("FrontendID"), Jet::Value(int64_t{2}));
    // Each row has the default 1, so the nearest match before record 2 is record 1.
    rs->FindPrevious("IsAvailable = 1");
    EXPECT_EQ(rs->Field("FrontendID"), Jet::Value(int64_t{1}));
    EXPECT_EQ(JetErrorOf([&] { rs->SetBookmark("17"); }), Jet::Err::InvalidBookmark);
    // A name in the criteria that is no column counts as a parameter without a value, hence a
    // different error from the one Field gives for an unknown name.
    EXPECT_EQ(JetErrorOf([&] { rs->FindFirst("NoSuchField = 1"); }), Jet::Err::TooFewParameters);

    // Rows added through one clone are seen by the other.
    clone->AddNew();
    clone->SetField("FrontendName", std::string("Delta"));
    clone->Update();
    // rs was opened before the row was added and is not reopened; the lower-case spelling matches
    // through UNOCASE.
    rs->FindFirst("FrontendName = 'delta'");
    EXPECT_FALSE(rs->NoMatch());
}

// The recordset is still held after its database is closed. Its calls have to raise ObjectClosed,
// just as calls on the database do, instead of reaching for the closed connection.
TEST_F(JetRecordset, ClosedDatabaseClosesItsRecordsets) {
    auto rs = db->OpenRecordset("Frontends");
    db->Close();
    EXPECT_FALSE(db->IsOpen());
    EXPECT_EQ(JetErrorOf([&] { rs->MoveNext(); }), Jet::Err::ObjectClosed);
    EXPECT_EQ(JetErrorOf([&] { db->Execute("DELETE FROM Frontends"); }), Jet::Err::ObjectClosed);
}
}  // namespace

// The bound grid on a small repository made from the template: rows of a
// table and of a join, supplied columns read for the rows shown, finding,
// editing through a positioned recordset, deleting, releasing and binding
// again, rows new at the head of the source read alone, and the current-row
// numbering.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <map>

#include "BoundGrid.h"
#include "CurrentRow.h"
#include "GridControl.h"
#include "platform/jet/Database.h"
#include "platform/jet/JetError.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The LEFT JOINs keep log entries whose frontend or user is Null; an inner join would drop
// "Service started". The aliases UserName and WorkstationName are the field names the grid columns
// bind to, and the descending order puts the newest entry in row 1.
const char* const LogStatement =
    "SELECT ActivityLog.*, Frontends.FrontendName, Users.WindowsUsername AS UserName, "
    "Workstations.ComputerName AS WorkstationName FROM ((ActivityLog LEFT JOIN Frontends ON "
    "ActivityLog.FrontendID = Frontends.FrontendID) LEFT JOIN Users ON ActivityLog.UserID = Users.UserID) "
    "LEFT JOIN Workstations ON ActivityLog.WorkstationID = Workstations.WorkstationID ORDER BY LogEntryId DESC";

// A value as a cell shows it: Null is blank.
std::string Text(const Variant& value) { return value.IsNull() ? std::string() : value.ToString(); }

// A repository with three frontends, two users, a workstation and four log entries.
struct Repository {
    // Declared before path, whose initialiser uses it; members are initialised in the order they
    // are declared.
    TempDir dir;
    std::string path = dir / "Frontends.mdb";

    // Fills a copy of the template, so a test may change or move its file freely. The tests count
    // on the keys following the order of insertion: Orders is 1, Accounts 2, Stock 3; anna is 1
    // and bernd 2.
    Repository() {
        // Without the variable the template is looked for in the current directory.
        const char* bin = std::getenv("TESSALY_BIN_DIR");
        fs::copy_file(std::string(bin ? bin : ".") + "/QAVServerTemplate.mdb", path);
        auto db = Open();
        db->BeginTrans();
        for (const char* name : {"Orders", "Accounts", "Stock"})
            db->Execute("INSERT INTO Frontends (FrontendName, FrontendDescription) VALUES (?, ?)",
                        {std::string(name), std::string(name) + " of the company"});
        db->Execute("INSERT INTO Users (WindowsUsername, LastTimeSeen) VALUES ('WORK\\anna', ?)",
                    {Jet::MakeDate(2026, 2, 10, 9, 0, 0)});
        db->Execute("INSERT INTO Users (WindowsUsername, LastTimeSeen) VALUES ('WORK\\bernd', ?)",
                    {Jet::MakeDate(2026, 1, 31, 17, 0, 0)});
        db->Execute("INSERT INTO Workstations (ComputerName) VALUES ('PC-01')");
        // Each entry holds the text, the FrontendID and the UserID, in that order. The first has
        // Null for both, which gives the join a row without partners; the workstation is 1 for all
        // four.
        const std::vector<Jet::Params> entries = {{std::string("Service started"), Jet::Null{}, Jet::Null{}},
                                                  {std::string("Opened"), int64_t{1}, int64_t{1}},
                                                  {std::string("Opened"), int64_t{2}, int64_t{2}},
                                                  {std::string("Closed"), int64_t{1}, int64_t{1}}};
        for (const Jet::Params& entry : entries)
            db->Execute("INSERT INTO ActivityLog (LogTimeStamp, LogText, FrontendID, UserID, WorkstationID) "
                        "VALUES (?, ?, ?, ?, 1)",
                        {Jet::MakeDate(2026, 1, 5), entry[0], entry[1], entry[2]});
        db->CommitTrans();
        db->Close();
    }
    // Opens the file anew on each call, so Count reports what has reached the database, not what a
    // grid still holds.
    std::shared_ptr<Jet::Database> Open() const { return Jet::Database::Open(path); }
    int64_t Count(const std::string& table) const {
        auto rs = Open()->OpenRecordset("SELECT Count(*) FROM " + table);
        return Jet::ToLong(rs->Field(0));
    }
};

// A frontends list: ID (key, hidden), Name, Description, and a supplied "Users" column.
struct FrontendsGrid {
    GridControl grid;
    // Refers to the grid, so the grid must stay declared above it: it is then constructed first
    // and destroyed last.
    BoundGrid bound{grid};
    std::map<int64_t, int> fetches;  // FetchData calls by key
    // The columns are added before they are bound, because BindColumn, SupplyColumn and KeyColumn
    // name them by number. Column 4 has no field behind it; its values come from FetchData.
    FrontendsGrid() {
        grid.AddColumn("ID", "ID").Visible(false);
        grid.AddColumn("Name", "Name");
        grid.AddColumn("Description", "Description");
        grid.AddColumn("Users", "Users");
        bound.BindColumn(1, "FrontendID");
        bound.BindColumn(2, "FrontendName");
        bound.BindColumn(3, "FrontendDescription");
        bound.SupplyColumn(4);
        bound.KeyColumn(1);
        // The result encodes both arguments, so a wrong key or column shows in the value: key 3 in
        // column 4 gives 3 * 10 + 4 = 34. The callback captures this, so the struct must stay
        // where it was constructed.
        bound.On().FetchData = [this](const Variant& key, int32_t column) {
            ++fetches[key.ToInteger64()];
            return Variant(key.ToInteger64() * 10 + column);
        };
        // A small fixed height, so that a long list cannot be shown whole.
        grid.resize(400, 200);
    }
    // Reads by displayed row, so the names come in the grid's present order, sorted or not.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int32_t row = 1; row <= grid.RowCount(); ++row) names.push_back(grid.Value(row, 2).ToString());
        return names;
    }
};

}  // namespace

// Binds a plain table name instead of a statement. That table is then also the one updates go to,
// and a key that is not listed is answered with item 0, not with an error.
TEST(BoundGrid, ShowsTheRowsOfATableWithSuppliedColumns) {
    Repository repository;
    FrontendsGrid f;
    f.bound.Bind(repository.path, "Frontends");
    EXPECT_TRUE(f.bound.IsBound());
    EXPECT_EQ("Frontends", f.bound.UpdateTable());
    EXPECT_EQ(3, f.bound.RecordCount());
    EXPECT_EQ((std::vector<std::string>{"Orders", "Accounts", "Stock"}), f.Names());
    EXPECT_EQ("Accounts of the company", f.grid.Value(2, 3).ToString());
    EXPECT_EQ(24, f.grid.Value(2, 4).ToLong());  // supplied: key 2, column 4
    EXPECT_EQ(2, f.bound.KeyOfRow(2).ToLong());
    EXPECT_EQ(3, f.bound.ItemOfKey(Variant(int64_t{3})));
    EXPECT_EQ(0, f.bound.ItemOfKey(Variant(int64_t{9})));
}

// Four rows at a page size of two make the comparison cross from one page to the next, so a row
// taken from the wrong page would show.
TEST(BoundGrid, ShowsTheRowsOfAJoinInTheStatementsOrder) {
    Repository repository;
    GridControl grid;
    BoundGrid bound(grid);
    for (const char* key : {"Timestamp", "Text", "LogEntryID", "FrontendName", "WorkstationName", "UserName"})
        grid.AddColumn(key, key);
    bound.BindColumn(1, "LogTimeStamp");
    bound.BindColumn(2, "LogText");
    bound.BindColumn(3, "LogEntryID");
    bound.BindColumn(4, "FrontendName");
    bound.BindColumn(5, "WorkstationName");
    bound.BindColumn(6, "UserName");
    bound.KeyColumn(3);
    bound.PageSize(2);  // two pages for four rows
    bound.Bind(repository.path, LogStatement);
    EXPECT_EQ("", bound.UpdateTable());
    ASSERT_EQ(4, grid.RowCount());
    struct Row {
        int64_t id;
        const char* text;
        const char* frontend;
        const char* user;
    };
    // The reverse of the order of insertion. Entry 1 has neither frontend nor user; Text turns
    // those Nulls into the blanks expected here.
    const std::vector<Row> expected = {
        {4, "Closed", "Orders", "WORK\\anna"},
        {3, "Opened", "Accounts", "WORK\\bernd"},
        {2, "Opened", "Orders", "WORK\\anna"},
        {1, "Service started", "", ""},
    };
    for (int32_t row = 1; row <= 4; ++row) {
        SCOPED_TRACE(row);
        const Row& e = expected[row - 1];
        EXPECT_EQ(e.id, grid.Value(row, 3).ToInteger64());
        EXPECT_EQ(e.text, grid.Value(row, 2).ToString());
        EXPECT_EQ(e.frontend, Text(grid.Value(row, 4)));
        EXPECT_EQ(e.user, Text(grid.Value(row, 6)));
        EXPECT_EQ("PC-01", grid.Value(row, 5).ToString());
        // The timestamp must arrive as a date, not as text.
        EXPECT_EQ(Variant::Kind::Date, grid.Value(row, 1).GetKind());
    }
    // A join has no one table to delete from.
    CurrentRow::Set(grid, 1);
    EXPECT_FALSE(bound.DeleteCurrentRow());
    EXPECT_EQ(4, repository.Count("ActivityLog"));
    // Its rows can still be read through a positioned (read-only) recordset.
    auto rs = bound.RecordsetAt(2);
    // Row 2 is entry 3 in the descending order, and that entry belongs to frontend 2, Accounts.
    ASSERT_NE(nullptr, rs);
    EXPECT_EQ("Accounts", Jet::ToText(rs->Field("FrontendName")));
}

TEST(BoundGrid, SuppliedColumnsAreAskedOnlyForTheRowsShown) {
    Repository repository;
    {
        auto db = repository.Open();
        db->BeginTrans();
        // With the three rows of the fixture this makes 503, far more than the grid's height can
        // show.
        for (int i = 0; i < 500; ++i)
            db->Execute("INSERT INTO Frontends (FrontendName) VALUES (?)", {"Frontend " + std::to_string(1000 + i)});
        db->CommitTrans();
    }
    FrontendsGrid f;
    f.bound.Bind(repository.path, "Frontends");
    f.grid.show();
    // The view asks for cell values while it lays out and paints, so the window must be exposed
    // and its events handled before the fetches are counted.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.grid));
    QApplication::processEvents();
    // Full rows that fit in the viewport, plus one that may be cut off. The max keeps the divisor
    // at 1 or more, since sizeHintForRow gives -1 when it has no row to measure.
    const int shown = f.grid.View()->viewport()->height() / std::max(1, f.grid.View()->sizeHintForRow(0)) + 1;
    ASSERT_EQ(503, f.bound.RecordCount());
    EXPECT_FALSE(f.fetches.empty());
    // Twice the visible rows leaves room for some reading beyond the viewport, yet stays far from
    // the 503 that reading the whole list would give.
    EXPECT_LE(static_cast<int>(f.fetches.size()), 2 * shown);
    EXPECT_EQ(0u, f.fetches.count(400));  // far below the rows shown
}

TEST(BoundGrid, FindsByACriterionInTheGridsOrder) {
    Repository repository;
    FrontendsGrid f;
    f.bound.Bind(repository.path, "Frontends");
    EXPECT_TRUE(f.bound.Find("FrontendName = ?", {std::string("stock")}));  // text compares without case
    EXPECT_EQ(3, f.bound.CurrentRow());
    f.grid.Sort(2, GridControl::SortOrder::Ascending);  // Accounts, Orders, Stock
    EXPECT_EQ((std::vector<std::string>{"Accounts", "Orders", "Stock"}), f.Names());
    // Key 2 is Accounts, now in row 1, so the search passes it and stops at Orders in row 2. In
    // the order of the source, Orders would be row 1.
    EXPECT_TRUE(f.bound.Find("FrontendID <> ?", {int64_t{2}}));  // Orders (1) comes first in the grid
    EXPECT_EQ(2, f.bound.CurrentRow());
    // A search without a match returns false and leaves the current row where it was.
    EXPECT_FALSE(f.bound.Find("FrontendName = 'Nothing'"));
    EXPECT_EQ(2, f.bound.CurrentRow());
}

// Rows new at the head of the source's order go before those read; the rows
// read before keep their values, and the grid finds a row by its key (and
// reads a key) without asking for any row.
TEST(BoundGrid, NewRowsAtTheHeadGoFirstAndKeysAreFoundWithoutReading) {
    Repository repository;
    FrontendsGrid f;
    f.bound.Bind(repository.path, "SELECT * FROM Frontends ORDER BY FrontendID DESC");
    ASSERT_EQ((std::vector<std::string>{"Stock", "Accounts", "Orders"}), f.Names());
    {
        auto db = repository.Open();
        for (const char* name : {"Payroll", "Travel"})
            db->Execute("INSERT INTO Frontends (FrontendName) VALUES (?)", {std::string(name)});
    }
    // The highest key read so far is 3, so the criterion picks the new keys 4 and 5. They go in
    // front in the descending order of the source: Travel (5), then Payroll (4).
    EXPECT_EQ(2, f.bound.ReadNewRowsFirst("FrontendID > ?", {int64_t{3}}));
    EXPECT_EQ((std::vector<std::string>{"Travel", "Payroll", "Stock", "Accounts", "Orders"}), f.Names());
    EXPECT_EQ(5, f.grid.RowCount());
    // Nothing is newer than key 5, so no row is added, and none is listed twice.
    EXPECT_EQ(0, f.bound.ReadNewRowsFirst("FrontendID > ?", {int64_t{5}}));
    EXPECT_EQ(5, f.grid.RowCount());

    f.grid.View()->doItemsLayout();  // the view measures a row for its layout: not counted
    f.fetches.clear();
    int32_t rowsRead = 0;
    // A copy of the grid's own handler, taken before it is replaced, so that the counting one
    // below can pass the call on and the grid still gets its values.
    const auto read = f.grid.On().ReadRow;
    f.grid.On().ReadRow = [&](int32_t item, std::vector<Variant>& values) {
        ++rowsRead;
        read(item, values);
    };
    ASSERT_TRUE(f.grid.Find(1, 0, Variant(int64_t{2})));
    // The keys now stand as 5, 4, 3, 2, 1, which puts key 2 in row 4.
    EXPECT_EQ(4, f.bound.CurrentRow());
    EXPECT_EQ(1, f.grid.Value(5, 1).ToLong());
    EXPECT_FALSE(f.grid.Find(1, 0, Variant(int64_t{9})));
    EXPECT_LE(rowsRead, 1);  // a scan reads four rows for key 2 and five for key 9
    EXPECT_LE(f.fetches.size(), 1u);
    // Another column is found by reading the rows.
    ASSERT_TRUE(f.grid.Find(2, 0, Variant("Payroll")));
    EXPECT_EQ(2, f.bound.CurrentRow());
    EXPECT_GT(rowsRead, 0);
}

// The edit goes through a recordset set on a row of the grid, is checked in the file through a
// fresh connection, and then shows in the grid after RefreshRow.
TEST(BoundGrid, AnEditThroughThePositionedRecordsetReachesTheTable) {
    Repository repository;
    FrontendsGrid f;
    f.bound.Bind(repository.path, "SELECT * FROM Frontends ORDER BY FrontendName");
    // A SELECT from a single table still has a table to update, even with an ORDER BY.
    EXPECT_EQ("Frontends", f.bound.UpdateTable());
    EXPECT_EQ((std::vector<std::string>{"Accounts", "Orders", "Stock"}), f.Names());
    auto rs = f.bound.RecordsetAt(2);
    ASSERT_NE(nullptr, rs);
    ASSERT_TRUE(rs->Updatable());
    EXPECT_EQ("Orders", Jet::ToText(rs->Field("FrontendName")));
    rs->Edit();
    rs->SetField("FrontendDescription", std::string("Changed"));
    rs->Update();
    auto check = repository.Open()->OpenRecordset("SELECT FrontendDescription FROM Frontends WHERE FrontendName = 'Orders'");
    EXPECT_EQ("Changed", Jet::ToText(check->Field(0)));
    // The edit did not pass through the grid, so the grid is told to read row 2 again before its
    // text is compared.
    f.bound.RefreshRow(2);
    EXPECT_EQ("Changed", f.grid.Value(2, 3).ToString());
    // Rows count from 1 to 3 here; a number outside that range gives a null pointer, which callers
    // must check for.
    EXPECT_EQ(nullptr, f.bound.RecordsetAt(0));
    EXPECT_EQ(nullptr, f.bound.RecordsetAt(9));
}

TEST(BoundGrid, DeletingTheCurrentRowAsksFirst) {
    Repository repository;
    FrontendsGrid f;
    f.bound.Bind(repository.path, "Frontends");
    bool refuse = true;
    // Reads refuse by reference, so the loop can switch between refusing and allowing without
    // setting the handler again.
    f.bound.On().BeforeDelete = [&](bool& cancel) { cancel = refuse; };
    QSignalSpy deleted(&f.grid, &GridControl::RowsDeleted);
    struct Case {
        const char* how;
        std::function<void()> remove;
    };
    // Both ways must ask BeforeDelete, delete from the table and emit RowsDeleted alike, so they
    // run through the same checks.
    const std::vector<Case> ways = {
        {"DeleteCurrentRow", [&] { f.bound.DeleteCurrentRow(); }},
        {"the Delete key", [&] { QTest::keyClick(f.grid.View(), Qt::Key_Delete); }},
    };
    f.grid.AllowDelete(true);
    // The number of rows expected to be left. It also gives the signals expected so far: after the
    // first deletion rows is 2, and 3 - 2 = 1.
    int64_t rows = 3;
    for (const Case& way : ways) {
        SCOPED_TRACE(way.how);
        CurrentRow::Set(f.grid, 1);
        // Taken before the deletion, as row 1 belongs to another record afterwards.
        const Variant key = f.bound.KeyOfRow(1);
        refuse = true;
        way.remove();
        // A refused deletion must leave table, grid and signal count as they were.
        EXPECT_EQ(rows, repository.Count("Frontends"));
        EXPECT_EQ(rows, f.bound.RecordCount());
        EXPECT_EQ(3 - rows, deleted.count());
        refuse = false;
        way.remove();
        --rows;
        EXPECT_EQ(rows, repository.Count("Frontends"));
        EXPECT_EQ(rows, f.grid.RowCount());
        EXPECT_EQ(0, f.bound.ItemOfKey(key));
        EXPECT_EQ(3 - rows, deleted.count());
    }
    // Row 1 was deleted twice: first Orders, then Accounts, which had moved up.
    EXPECT_EQ((std::vector<std::string>{"Stock"}), f.Names());
}

TEST(BoundGrid, ReleaseThenBindAgainAndAnEmptyPathReleases) {
    Repository repository;
    FrontendsGrid f;
    f.bound.Bind(repository.path, "Frontends");
    f.bound.Release();
    EXPECT_FALSE(f.bound.IsBound());
    EXPECT_EQ(0, f.grid.ItemCount());
    EXPECT_EQ("", f.bound.DatabasePath());
    // Released, the file can be replaced (as relocating the repository does).
    fs::rename(repository.path, repository.path + ".moved");
    fs::rename(repository.path + ".moved", repository.path);
    f.bound.Bind(repository.path, "Frontends");
    EXPECT_EQ(3, f.grid.RowCount());
    repository.Open()->Execute("INSERT INTO Frontends (FrontendName) VALUES ('Payroll')");
    EXPECT_EQ(3, f.grid.RowCount());  // the keys are read when binding
    // Rebind takes no arguments: it reads the same path and source again and so picks up the
    // fourth row.
    f.bound.Rebind();
    EXPECT_EQ(4, f.grid.RowCount());
    f.bound.Bind("", "Frontends");
    EXPECT_FALSE(f.bound.IsBound());
    EXPECT_EQ(0, f.grid.RowCount());
    // A missing file raises an error instead of showing an empty list, and the grid must not count
    // as bound afterwards.
    EXPECT_THROW(f.bound.Bind(repository.dir / "missing.mdb", "Frontends"), Jet::Error);
    EXPECT_FALSE(f.bound.IsBound());
}

// The column must sort by the date itself. Compared as text with the day first, "10" would come
// before "31" and put anna on top.
TEST(BoundGrid, HeaderClickSortsUsersByTheirLastSeenDate) {
    Repository repository;
    GridControl grid;
    BoundGrid bound(grid);
    grid.AddColumn("Username", "Username");
    grid.AddColumn("ID", "ID").Visible(false);
    grid.AddColumn("LastSeen", "Last Seen");
    bound.BindColumn(1, "WindowsUsername");
    bound.BindColumn(2, "UserID");
    bound.BindColumn(3, "LastTimeSeen");
    bound.KeyColumn(2);
    bound.Bind(repository.path, "SELECT * FROM Users ORDER BY UserID");
    grid.Sort(3, GridControl::SortOrder::Ascending);
    EXPECT_EQ("WORK\\bernd", grid.Value(1, 1).ToString());  // 31 January before 10 February
    grid.Sort(3, GridControl::SortOrder::Descending);
    EXPECT_EQ("WORK\\anna", grid.Value(1, 1).ToString());
}

TEST(CurrentRow, ZeroForNoRowAndForAGroupHeading) {
    Repository repository;
    FrontendsGrid f;
    EXPECT_EQ(0, CurrentRow::Of(f.grid));  // no rows at all
    f.bound.Bind(repository.path, "Frontends");
    CurrentRow::Set(f.grid, 0);
    EXPECT_EQ(0, CurrentRow::Of(f.grid));
    // The grid itself says -1 for no current row; CurrentRow::Of turns that into 0, so its callers
    // need to test for one value.
    EXPECT_EQ(-1, f.grid.Row());
    CurrentRow::Set(f.grid, 2);
    EXPECT_EQ(2, CurrentRow::Of(f.grid));
    // Row 2 was current until now, so the 0 shows that a number past the end clears the current
    // row rather than leaving the old one.
    CurrentRow::Set(f.grid, 4);  // past the last row: none
    EXPECT_EQ(0, CurrentRow::Of(f.grid));
    // The three descriptions differ, so each frontend gets a group of its own.
    f.grid.GroupColumn(3);
    // Once expanded, row 1 is the first heading and row 2 the record under it. With the groups
    // closed, row 2 would be the next heading.
    f.grid.ExpandAll();
    CurrentRow::Set(f.grid, 1);
    EXPECT_TRUE(f.grid.IsGroupRow(1));
    EXPECT_EQ(0, CurrentRow::Of(f.grid));
    CurrentRow::Set(f.grid, 2);
    // Headings count in the numbering: the first record is row 2, not row 1.
    EXPECT_EQ(2, CurrentRow::Of(f.grid));
}

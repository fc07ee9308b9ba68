// The Users and Workstations tabs over a repository of the test's own and a
// scripted service end: the computed columns, the live state, grouping by
// domain, guarded deletion with the related rows, keys, and the 5-s refresh
// keeping the current row.
#include <QKeyEvent>
#include <QTabWidget>

#include <deque>

#include "BoundGrid.h"
#include "CommandBarItem.h"
#include "CurrentRow.h"
#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"
#include "GridColumn.h"
#include "GridControl.h"
#include "WindowLinkFixture.h"

namespace {
// Drives the Users and Workstations grids of a real main window over a small repository, with a
// scripted service end supplying the live state. SetUp fills the tables before it opens the
// window, so the grids start with known rows; tests that later change the tables directly call
// UpdateUsers or UpdateWorkstations to show it. Message boxes are replaced by a handler that
// records each prompt and takes its answer from a queue. Rows are found by the key in column 1,
// because row numbers shift with sorting, grouping and refreshes. Until a test calls LogIn the
// link is down.
class UsersWorkstationsTabsTest : public WindowLinkFixture {
protected:
    void SetUp() override {
        WindowLinkFixture::SetUp();
        PrepareMachine();
        // The handler stands in for the modal box, so a deletion runs to its end inside the call
        // that started it.
        Globals::Gui().ShowMessageBox = [this](const std::string& prompt, int32_t style, const std::string&, bool) {
            prompts.push_back(prompt);
            // The action is moved out and cleared before it runs, so it happens once, even if it
            // brings up another message box.
            if (whileAsking) {
                auto action = std::move(whileAsking);
                whileAsking = {};
                action();
            }
            // With no scripted answer left, the box gives the default for its style.
            if (answers.empty()) return Globals::DefaultAnswer(style);
            const int32_t answer = answers.front();
            answers.pop_front();
            return answer;
        };
        // PC7 has no domain and PC9 has no last user, which gives the computed columns their blank
        // cases.
        Run("INSERT INTO Workstations (WorkstationID, WorkstationUUID, ComputerName, DomainName, OSString, LastUserID, "
            "LastConnected) VALUES (1, 'u1', 'PC7', NULL, 'Windows XP Service Pack 2', 1, '2026-01-01 10:00:00'), "
            "(2, 'u2', 'PC8', 'CORP', 'Windows 2000', 3, '2026-01-02 10:00:00'), "
            "(3, 'u3', 'PC9', 'CORP', 'Windows 7', NULL, '2026-01-03 10:00:00')");
        // Two accounts are named anna, one under the computer PC7 and one under CORP, and carl has
        // no prefix at all.
        Run("INSERT INTO Users (UserID, WindowsUsername, LastWorkstationID, LastTimeSeen) VALUES "
            "(1, 'PC7\\anna', 1, '2026-01-01 10:00:00'), (2, 'CORP\\anna', 1, '2026-01-02 10:00:00'), "
            "(3, 'CORP\\bob', 2, '2026-01-03 10:00:00'), (4, 'carl', NULL, '2026-01-04 10:00:00')");
        Run("INSERT INTO Groups (GroupID, GroupName) VALUES (50, 'Sales')");
        // Users 1 and 3 share a group, so deleting one can be shown to leave the other's
        // membership alone.
        Run("INSERT INTO GroupUsers (GroupID, UserID) VALUES (50, 1), (50, 3)");
        Run("INSERT INTO GroupWorkstations (GroupID, WorkstationID) VALUES (50, 3)");
        OpenWindow();
    }
    void TearDown() override {
        // The handler captures this fixture, so it must not stay installed after the test ends.
        Globals::Gui().ShowMessageBox = nullptr;
        WindowLinkFixture::TearDown();
    }

    static void Run(const std::string& sql) { Globals::ExecuteSQL(sql); }
    // A query that yields no value counts as 0.
    static int64_t Count(const std::string& sql) {
        return Jet::ToLong(Globals::GetSingleValueFromQuery(sql, Jet::Value(int64_t{0})));
    }

    // The grid's row showing the key (column 1), 0 for none.
    static int32_t RowOf(GridControl& grid, int32_t key) {
        // Rows count from 1, which leaves 0 free to mean "not found". Group header rows are
        // skipped because they stand for no record.
        for (int32_t row = 1; row <= grid.RowCount(); ++row)
            if (!grid.IsGroupRow(row) && grid.Value(row, 1).ToLong() == key) return row;
        return 0;
    }
    // The key must be on show; a test of a row's absence uses RowOf instead.
    static std::string Cell(GridControl& grid, int32_t key, int32_t column) {
        return grid.Value(RowOf(grid, key), column).ToString();
    }

    // Prompts pile up over the whole test, so a test that checks them in several rounds has to
    // clear them itself.
    std::vector<std::string> prompts;
    std::deque<int32_t> answers;
    std::function<void()> whileAsking;
};

// The account is split at the backslash. CORP\bob gives bob and CORP, while PC7\anna gives anna
// with a blank domain, its prefix being a computer's name and not a domain.
TEST_F(UsersWorkstationsTabsTest, AccountsAreSplitAndOperatingSystemsShortened) {
    GridControl& users = *m_window->grdUsers;
    struct UserCase {
        int32_t id;
        const char* name;
        const char* domain;
    };
    for (const UserCase& c : {UserCase{1, "anna", ""}, UserCase{2, "anna", "CORP"}, UserCase{3, "bob", "CORP"},
                              UserCase{4, "carl", ""}}) {
        EXPECT_EQ(Cell(users, c.id, 2), c.name) << c.id;
        EXPECT_EQ(Cell(users, c.id, 3), c.domain) << c.id;
    }
    GridControl& stations = *m_window->grdWorkstations;
    EXPECT_EQ(Cell(stations, 1, 8), "Windows XP SP2");
    EXPECT_EQ(Cell(stations, 1, 9), "anna");  // PC7\anna on PC7
    EXPECT_EQ(Cell(stations, 2, 9), "bob");   // CORP\bob on a CORP workstation
    // The last user of PC9 is NULL, which shows as blank text.
    EXPECT_EQ(Cell(stations, 3, 9), "");
}

// No LogIn here, so nothing is known about who is connected. Columns 9 and 12 hold 1 for a row
// shown grey and 0 for a connected one.
TEST_F(UsersWorkstationsTabsTest, LinkDownShowsEveryoneGreyAndNotAvailable) {
    GridControl& users = *m_window->grdUsers;
    GridControl& stations = *m_window->grdWorkstations;
    for (int32_t id : {1, 2, 3, 4}) {
        EXPECT_EQ(Cell(users, id, 7), "Offline");
        EXPECT_EQ(Cell(users, id, 8), "N/A");
        EXPECT_EQ(Cell(users, id, 9), "1");
    }
    for (int32_t id : {1, 2, 3}) {
        EXPECT_EQ(Cell(stations, id, 10), "N/A");
        EXPECT_EQ(Cell(stations, id, 11), "N/A");
        EXPECT_EQ(Cell(stations, id, 12), "1");
    }
}

TEST_F(UsersWorkstationsTabsTest, ConnectedRowsAreLiveAndCannotBeDeleted) {
    LogIn();
    // The messages carry the IDs of existing rows, workstation 2 and user 3, so the live state
    // lands on PC8 and bob.
    m_service->Send("WORKSTATION_CONNECT", {"41", "2", "u2", "PC8", "CORP", "fixed:SRV2"});
    m_service->Send("HELPER_CONNECT", {"41", "1", "0", "3", "CORP\\bob", "Bob"});
    m_service->Send("FRONTEND_START", {"41", "1", "5", "51", "100", "0", "11", "a.mdb"});
    GridControl& users = *m_window->grdUsers;
    GridControl& stations = *m_window->grdWorkstations;
    // Messages arrive through the event loop, so the test waits until the user is known and then
    // refreshes the grids itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->GetUserByUserID(3) != nullptr; }, 10000));
    m_window->UpdateUsers();
    m_window->UpdateWorkstations();
    EXPECT_EQ(Cell(users, 3, 7), "Connected");
    EXPECT_EQ(Cell(users, 3, 9), "0");
    EXPECT_EQ(Cell(users, 1, 7), "Offline");
    EXPECT_EQ(Cell(stations, 2, 10), "Connected");
    EXPECT_EQ(Cell(stations, 2, 11), "fixed:SRV2");
    EXPECT_EQ(Cell(stations, 2, 12), "0");
    // With the link up, a workstation that is not connected reads Offline here, where a lost link
    // gives N/A.
    EXPECT_EQ(Cell(stations, 1, 11), "Offline");

    // Delete acts on the current row, so each grid is placed on its connected record first.
    CurrentRow::Set(users, RowOf(users, 3));
    users.Delete();
    CurrentRow::Set(stations, RowOf(stations, 2));
    stations.Delete();
    const std::vector<std::string> refusals = {"You cannot delete a user that is currently connected.",
                                               "You cannot delete a workstation that is currently connected."};
    // Comparing the whole list shows that each attempt gave only its refusal and no confirmation
    // question.
    EXPECT_EQ(prompts, refusals);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Users WHERE UserID = 3"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Workstations WHERE WorkstationID = 2"), 1);
}

// The same user is tried twice, first with Cancel and then with OK, so the first half shows that
// nothing goes before the answer.
TEST_F(UsersWorkstationsTabsTest, DeletionAsksAndRemovesRelatedRows) {
    GridControl& users = *m_window->grdUsers;
    CurrentRow::Set(users, RowOf(users, 1));
    answers = {Globals::MsgBoxAnswer::Cancel};
    users.Delete();
    EXPECT_NE(RowOf(users, 1), 0);
    EXPECT_FALSE(Logged("User deleted"));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0],
              "Are you sure you want to delete this user from Access Tessaly?\r\n\r\nAny related permissions and "
              "group memberships will be removed. If the user connects again they will automatically be re-added "
              "with default permissions.");

    answers = {Globals::MsgBoxAnswer::OK};
    users.Delete();
    EXPECT_EQ(RowOf(users, 1), 0);
    // Only the deleted user's membership goes; user 3 keeps the place in the same group.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GroupUsers WHERE UserID = 1"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GroupUsers WHERE UserID = 3"), 1);
    // The log entry holds the short name anna, not PC7\anna, and keeps the user's ID although the
    // row is gone.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ActivityLog WHERE LogText = 'User deleted: anna' AND LogEntryTypeID = 0 "
                    "AND UserID = 1"),
              1);
    // The workstations list was read again: PC7's last user is gone.
    EXPECT_EQ(Cell(*m_window->grdWorkstations, 1, 9), "");

    GridControl& stations = *m_window->grdWorkstations;
    CurrentRow::Set(stations, RowOf(stations, 3));
    answers = {Globals::MsgBoxAnswer::OK};
    stations.Delete();
    EXPECT_EQ(RowOf(stations, 3), 0);
    // This workstation was the group's only one, so its membership row has to go with it.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM GroupWorkstations WHERE WorkstationID = 3"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ActivityLog WHERE LogText = 'Workstation deleted: PC9' AND "
                    "LogEntryTypeID = 0 AND WorkstationID = 3"),
              1);
}

TEST_F(UsersWorkstationsTabsTest, TickDuringConfirmationKeepsThatRowCurrent) {
    GridControl& users = *m_window->grdUsers;
    const int32_t row = RowOf(users, 2);
    CurrentRow::Set(users, row);
    // Runs while the confirmation is open, as a refresh by timer could. The new user lands above
    // user 2, whose row number then moves.
    whileAsking = [&] {
        // A user seen just now moves to the top while the question is open.
        Run("INSERT INTO Users (UserID, WindowsUsername, LastTimeSeen) VALUES (9, 'new', '2027-01-01 00:00:00')");
        m_window->UpdateUsers();
        m_window->UpdateWorkstations();
    };
    answers = {Globals::MsgBoxAnswer::Cancel};
    users.Delete();
    // The check is by key, because the row number taken before the question no longer points to
    // user 2.
    EXPECT_EQ(users.Value(CurrentRow::Of(users), 1).ToLong(), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Users WHERE UserID = 2"), 1);
}

// The domain column is hidden while it serves as the grouping, since the group rows already show
// it. Users 1 and 4 fall under the blank domain and users 2 and 3 under CORP, which makes two
// groups.
TEST_F(UsersWorkstationsTabsTest, GroupingByDomainAndBack) {
    GridControl& users = *m_window->grdUsers;
    m_window->lxpUsers_Click("KEY_GROUP_DOMAIN");
    EXPECT_FALSE(users.Column(3).Visible());
    EXPECT_EQ(users.GroupColumn(), 3);
    EXPECT_EQ(users.GroupCount(), 2);  // "" and CORP
    EXPECT_TRUE(m_window->lxpUsers->Item("KEY_GROUP_DOMAIN").Checked());
    EXPECT_FALSE(m_window->lxpUsers->Item("KEY_GROUP_NONE").Checked());
    // A refresh reloads the rows and must not drop the grouping.
    m_window->UpdateUsers();
    EXPECT_EQ(users.GroupColumn(), 3);
    m_window->lxpUsers_Click("KEY_GROUP_NONE");
    EXPECT_TRUE(users.Column(3).Visible());
    EXPECT_EQ(users.GroupColumn(), 0);
    EXPECT_TRUE(m_window->lxpUsers->Item("KEY_GROUP_NONE").Checked());

    // Workstations keep their domain in column 4, not 3, because the identity column comes before
    // it.
    GridControl& stations = *m_window->grdWorkstations;
    m_window->lxpWorkstations_Click("KEY_GROUP_DOMAIN");
    EXPECT_FALSE(stations.Column(4).Visible());
    EXPECT_EQ(stations.GroupColumn(), 4);
    m_window->lxpWorkstations_Click("KEY_GROUP_NONE");
    EXPECT_TRUE(stations.Column(4).Visible());
}

// Going back from grouped rows rebuilds them and leaves no row selected,
// while the current row (which the commands' state follows) stays: the
// delete command acts on that row.
TEST_F(UsersWorkstationsTabsTest, DeleteAfterGroupingActsOnTheCurrentRow) {
    // Both tabs go through the same steps, so a page holds its grid, its click handler as a member
    // pointer and what is needed to check the table.
    struct Page {
        GridControl* grid;
        void (frmServerMain::*paneClick)(const std::string&);
        std::string deleteKey;
        int32_t key;
        std::string table;
        std::string keyColumn;
    };
    // The link is down in this test, so neither record counts as connected and the deletion is not
    // refused.
    const std::vector<Page> pages = {
        {m_window->grdUsers, &frmServerMain::lxpUsers_Click, "KEY_USER_DELETE", 4, "Users", "UserID"},
        {m_window->grdWorkstations, &frmServerMain::lxpWorkstations_Click, "KEY_WORKSTATION_DELETE", 3,
         "Workstations", "WorkstationID"},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.table);
        prompts.clear();
        // Grouped, the administrator clicks a row, then goes back to no groups.
        (m_window->*page.paneClick)("KEY_GROUP_DOMAIN");
        CurrentRow::Set(*page.grid, RowOf(*page.grid, page.key));
        (m_window->*page.paneClick)("KEY_GROUP_NONE");
        // Stops the test here if the current row was lost, since the delete command would then act
        // on another record.
        ASSERT_EQ(page.grid->Value(CurrentRow::Of(*page.grid), 1).ToLong(), page.key);
        answers = {Globals::MsgBoxAnswer::OK};
        (m_window->*page.paneClick)(page.deleteKey);
        EXPECT_EQ(prompts.size(), 1u);
        EXPECT_EQ(RowOf(*page.grid, page.key), 0);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM " + page.table + " WHERE " + page.keyColumn + " = " +
                        std::to_string(page.key)),
                  0);
    }
}

// A workstation purged and installed again comes back under a new identity:
// two rows of one name, told apart by the identity the repository holds
// (shown beside the name only while names repeat, in any letter case).
TEST_F(UsersWorkstationsTabsTest, TwoRowsOfOneNameShowTheirIdentity) {
    GridControl& list = *m_window->grdWorkstations;
    EXPECT_FALSE(list.Column(2).Visible());
    // The name pc8 differs from PC8 only in letter case, which still counts as a repeat.
    Run("INSERT INTO Workstations (WorkstationID, WorkstationUUID, ComputerName, DomainName, LastConnected) VALUES "
        "(4, 'u4', 'pc8', 'corp', '2026-01-04 10:00:00')");
    m_window->UpdateWorkstations();
    EXPECT_TRUE(list.Column(2).Visible());
    // Position is the place on screen and the column number is fixed, so column 2 can stand to the
    // right of column 3.
    EXPECT_EQ(list.Column(2).Position(), list.Column(3).Position() + 1);  // right of the name
    EXPECT_EQ(list.Value(RowOf(list, 4), 2).ToString(), "u4");
    // With the older row gone the name is unique again, and the next refresh hides the identity.
    Run("DELETE FROM Workstations WHERE WorkstationID = 2");
    m_window->UpdateWorkstations();
    EXPECT_FALSE(list.Column(2).Visible());
}

TEST_F(UsersWorkstationsTabsTest, TabGoesToTheTabStripAndEscapeCloses) {
    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so the press is built the
        // same way.
        QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        // True means the handler took the key, so the grid does not also use it to move between
        // cells.
        EXPECT_TRUE(m_window->grdUsers->On().KeyDown(press));
    }
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(m_window->grdWorkstations->On().KeyDown(escape));
    // Delivers any pending deleteLater now, as no event loop runs here to do it.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The window may be deleted or only hidden. The null check comes first, so a deleted window is
    // not touched.
    EXPECT_TRUE(m_window.isNull() || !m_window->isVisible());
}
}  // namespace

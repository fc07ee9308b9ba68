// The Groups page: the computed columns, deleting (with the member rows and
// grants), editing and creating groups with their log entries and notices,
// and the list's keys.
#include "GroupsPageFixture.h"

#include <QKeyEvent>
#include <QTreeView>

#include "AddRemoveList.h"
#include "CommandBar.h"
#include "CommandBarItem.h"

class GroupsPageTest : public GroupsPageFixture {};

// Each group covers one form of the details text: built in, bound, one kind of member, both kinds,
// and none. Singular and plural are both checked, as in "1 User" and "2 Users, 1 Workstation".
TEST_F(GroupsPageTest, DetailsTellTheKindAndTheMembers) {
    const int32_t everyone = GlobalsServer::EveryoneGroupID();
    const int32_t finance = AddGroup("Finance Team", "Finance");
    const int32_t one = AddGroup("One");
    const int32_t three = AddGroup("Three");
    const int32_t none = AddGroup("None");
    const int32_t stations = AddGroup("Stations");
    const int32_t anna = AddUser("CORP\\anna"), ben = AddUser("CORP\\ben");
    const int32_t pc1 = AddWorkstation("PC01"), pc2 = AddWorkstation("PC02");
    AddMembers(everyone, {anna}, {pc1});        // Everyone stays built in
    AddMembers(finance, {anna, ben}, {});       // a bound group shows its system group
    AddMembers(one, {anna}, {});
    AddMembers(three, {anna, ben}, {pc1});
    AddMembers(stations, {}, {pc1, pc2});
    // Opened only after the groups and members are stored, so the first listing already has their
    // computed columns.
    OpenOnGroups();

    struct Case {
        int32_t group;
        const char* details;
        int bold;
    };
    for (const Case& c : {Case{everyone, "Built-in Group", 1}, Case{finance, "Windows: Finance", 0},
                          Case{one, "1 User", 0}, Case{three, "2 Users, 1 Workstation", 0},
                          Case{none, "No members", 0}, Case{stations, "2 Workstations", 0}}) {
        const int32_t row = GroupRow(c.group);
        ASSERT_GT(row, 0) << c.details;
        // The built-in and bound groups do have members here, so their texts show that the kind of
        // group comes before the count.
        EXPECT_EQ(Cell(Groups(), row, DetailsColumn), c.details);
        EXPECT_EQ(Groups()->Value(row, IsBoldColumn).ToLong(), c.bold) << c.details;
    }
}

TEST_F(GroupsPageTest, DeletingEveryoneDoesNothingAndSaysNothing) {
    OpenOnGroups();
    SelectGroup(GlobalsServer::EveryoneGroupID());
    // Both ways to delete are tried, the key in the list and the window's method, and neither may
    // even ask.
    QTest::keyClick(Groups()->View(), Qt::Key_Delete);
    m_window->DeleteGroup();
    EXPECT_TRUE(boxes.empty());
    EXPECT_GT(GroupRow(GlobalsServer::EveryoneGroupID()), 0);
    EXPECT_EQ(CountOf("SELECT count(*) FROM Groups"), 1);
}

TEST_F(GroupsPageTest, NoKeepsTheGroupWithoutLogOrNotice) {
    const int32_t sales = AddGroup("Sales");
    // The group has a grant, so a deletion that went through would have a frontend to announce.
    Grant(AddFrontend("Orders"), sales);
    OpenOnGroups();
    SelectGroup(sales);
    answers = {Globals::MsgBoxAnswer::No};
    QTest::keyClick(Groups()->View(), Qt::Key_Delete);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].prompt, "Are you sure you want to delete this group?");
    EXPECT_EQ(boxes[0].buttons, Globals::MsgBoxStyle::YesNo | Globals::MsgBoxStyle::Question);
    EXPECT_GT(GroupRow(sales), 0);
    // The grant is checked as well as the row, since the answer must come before anything is
    // removed.
    EXPECT_EQ(CountOf("SELECT count(*) FROM FrontendGroups WHERE GroupID = " + std::to_string(sales)), 1);
    EXPECT_TRUE(LogEntries("Group").empty());
    // A later notice shows that none came before it.
    LongVector later;
    // The value 77 is only a marker, chosen to be unlike the id of the frontend granted above. Had
    // the refused deletion sent a notice, either the count would pass 1 or the parameters would
    // not be 77.
    later.Add(77);
    m_window->FrontendsUpdated(later);
    EXPECT_EQ(AwaitNotice(1), std::vector<std::string>{"77"});
}

// One granted frontend is named; two are announced as "all" (0).
TEST_F(GroupsPageTest, YesRemovesTheGroupItsMembersAndGrants) {
    const int32_t orders = AddFrontend("Orders"), stock = AddFrontend("Stock");
    const int32_t anna = AddUser("CORP\\anna");
    const int32_t pc1 = AddWorkstation("PC01");
    struct Case {
        const char* name;
        std::vector<int32_t> granted;
        const char* notice;
    };
    OpenOnGroups();
    size_t notices = 0;
    // The id of Orders is known only at run time, so a null notice stands for it and is replaced
    // when the expected text is built below.
    for (const Case& c : {Case{"Single", {orders}, nullptr}, Case{"Double", {orders, stock}, "0"}}) {
        const int32_t group = AddGroup(c.name);
        // This group has the same members and grants as the one deleted. It shows that rows are
        // removed by group and not by user, workstation or frontend.
        const int32_t kept = AddGroup(std::string(c.name) + " Kept");
        AddMembers(group, {anna}, {pc1});
        AddMembers(kept, {anna}, {pc1});
        for (int32_t frontend : c.granted) Grant(frontend, group), Grant(frontend, kept);
        // The group was added after the page was opened, so the list is read again. The same call
        // makes it current, and DeleteGroup works on the current row.
        m_window->UpdateGroups(group);
        ASSERT_EQ(CurrentGroup(), group) << c.name;
        answers = {Globals::MsgBoxAnswer::Yes};
        m_window->DeleteGroup();

        EXPECT_EQ(GroupRow(group), 0) << c.name;
        EXPECT_GT(GroupRow(kept), 0) << c.name;
        const std::string id = std::to_string(group);
        // The member and grant tables are checked too, since rows left there would point to a
        // group that no longer exists.
        for (const char* table : {"Groups", "GroupUsers", "GroupWorkstations", "FrontendGroups"})
            EXPECT_EQ(CountOf(std::string("SELECT count(*) FROM ") + table + " WHERE GroupID = " + id), 0)
                << c.name << " " << table;
        EXPECT_EQ(CountOf("SELECT count(*) FROM FrontendGroups WHERE GroupID = " + std::to_string(kept)),
                  static_cast<int64_t>(c.granted.size()));
        // The prefix "Group deleted: Single" would also match "Group deleted: Single Kept", so a
        // single entry shows that the other group was not logged as deleted.
        const auto entries = LogEntries(std::string("Group deleted: ") + c.name);
        ASSERT_EQ(entries.size(), 1u) << c.name;
        EXPECT_EQ(entries[0].first, std::string("Group deleted: ") + c.name);
        EXPECT_EQ(entries[0].second, 0);
        const std::string expected = c.notice ? c.notice : std::to_string(orders);
        // The total goes up to 1 and then 2, since notices from the first case still count in the
        // second.
        EXPECT_EQ(AwaitNotice(++notices), std::vector<std::string>{expected}) << c.name;
    }
}

TEST_F(GroupsPageTest, EditingLogsKeepsTheGroupSelectedAndAnnounces) {
    const int32_t sales = AddGroup("Sales");
    // A further group in the list gives the selection another row to land on, should it get lost
    // in the refresh.
    AddGroup("Admins");
    const int32_t orders = AddFrontend("Orders");
    Grant(orders, sales);
    OpenOnGroups();
    SelectGroup(sales);
    // The answer and the editor's steps are both set before EditGroup, which asks and waits inside
    // the call.
    answers = {Globals::MsgBoxAnswer::Yes};
    WithEditor([](frmServerMainGroup& editor) {
        EXPECT_EQ(editor.txtName->text(), "Sales");
        editor.txtName->setText("Sales Desk");
        editor.cmdOK->click();
    });
    m_window->EditGroup();

    // The group is found by its id after the refresh, so the new name does not lose the selection.
    EXPECT_EQ(CurrentGroup(), sales);
    EXPECT_EQ(Cell(Groups(), CurrentRow::Of(*Groups()), NameColumn), "Sales Desk");
    const auto entries = LogEntries("Group modified: ");
    ASSERT_EQ(entries.size(), 1u);
    // The log entry carries the new name, not the one the group had when the editor opened.
    EXPECT_EQ(entries[0], (std::pair<std::string, int64_t>{"Group modified: Sales Desk", 0}));
    EXPECT_EQ(AwaitNotice(1), std::vector<std::string>{std::to_string(orders)});
}

// The group a refresh asks for becomes current and is the one row
// highlighted, whatever was current or highlighted before.
TEST_F(GroupsPageTest, TheGroupARefreshAsksForIsHighlightedAlone) {
    const int32_t admins = AddGroup("Admins"), kiosks = AddGroup("Kiosks"), sales = AddGroup("Sales");
    const int32_t everyone = GlobalsServer::EveryoneGroupID();
    OpenOnGroups();
    // The first case needs a list with no current row, and this makes sure that it starts that
    // way.
    ASSERT_EQ(CurrentGroup(), 0);
    struct Case {
        const char* name;
        std::vector<int32_t> highlighted;  // before the refresh; the first is current
        int32_t asked;
    };
    // The order matters for the first case, which sets nothing up and relies on the state after
    // opening. Each later case sets its own rows, because the refresh before it has left another
    // group current.
    const Case cases[] = {
        {"none current", {}, sales},
        {"another current", {admins}, sales},
        {"the same current", {sales}, sales},
        {"Everyone current", {everyone}, kiosks},
        {"several highlighted", {admins, everyone, sales}, kiosks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.highlighted.empty()) {
            std::vector<int32_t> rows;
            // Rows are looked up again in each case, as a refresh may have moved them.
            for (int32_t group : c.highlighted) rows.push_back(GroupRow(group));
            CurrentRow::Set(*Groups(), rows[0]);
            // Highlighting is separate from the current row. In the last case Admins is current
            // while Admins, Everyone and Sales are highlighted, and after the refresh only Kiosks
            // may be either.
            Groups()->SelectRows(rows);
        }
        m_window->UpdateGroups(c.asked);
        EXPECT_EQ(CurrentGroup(), c.asked);
        // Comparing the whole list also catches an old highlight that stays beside the new one.
        EXPECT_EQ(Groups()->SelectedRows(), std::vector<int32_t>{GroupRow(c.asked)});
    }
}

TEST_F(GroupsPageTest, CancelledEditChangesNothing) {
    const int32_t sales = AddGroup("Sales");
    // With a granted frontend, the group is one whose change would have been announced.
    Grant(AddFrontend("Orders"), sales);
    OpenOnGroups();
    SelectGroup(sales);
    WithEditor([](frmServerMainGroup& editor) { editor.cmdCancel->click(); });
    m_window->EditGroup();
    EXPECT_TRUE(LogEntries("Group").empty());
    // Cancel leaves without the confirmation that OK would ask.
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(CurrentGroup(), sales);
}

TEST_F(GroupsPageTest, EveryoneIsNotEdited) {
    OpenOnGroups();
    SelectGroup(GlobalsServer::EveryoneGroupID());
    m_window->EditGroup();  // would wait for the editor's loop if it opened one
    // No editor steps were set up, so an editor that opened would find nobody to close it.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(LogEntries("Group").empty());
}

TEST_F(GroupsPageTest, NewGroupIsListedSelectedAndLogged) {
    AddGroup("Admins");
    OpenOnGroups();
    // Starts on another page, so the Groups tab checked below can only come from NewGroup.
    m_window->tabMain->setCurrentIndex(frmServerMain::TabFrontends);
    answers = {Globals::MsgBoxAnswer::Yes};
    WithEditor([](frmServerMainGroup& editor) {
        editor.txtName->setText("Auditors");
        editor.cmdOK->click();
    });
    m_window->NewGroup();

    EXPECT_EQ(m_window->tabMain->currentIndex(), frmServerMain::TabGroups);
    const int32_t auditors = IdOf("SELECT GroupID FROM Groups WHERE GroupName = ?", std::string("Auditors"));
    // Without this check, a group that was not stored and a list with no current row would both
    // give 0 and compare as equal.
    ASSERT_GT(auditors, 0);
    EXPECT_EQ(CurrentGroup(), auditors);
    const auto entries = LogEntries("Group added: ");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (std::pair<std::string, int64_t>{"Group added: Auditors", 0}));
}

TEST_F(GroupsPageTest, TabAndShiftTabGoToTheTabStrip) {
    OpenOnGroups();
    m_window->activateWindow();
    // The handler is called directly with a key event built here, once for each direction. Qt
    // reports Shift+Tab as Key_Backtab, so the key changes along with the modifier.
    for (Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        // Focus is put back in the list each time, as the first pass has moved it away.
        Groups()->View()->setFocus();
        QKeyEvent press(QEvent::KeyPress, modifiers & Qt::ShiftModifier ? Qt::Key_Backtab : Qt::Key_Tab, modifiers);
        EXPECT_TRUE(m_window->grdGroups_KeyDown(press));
        QWidget* focus = m_window->focusWidget();
        // Either widget will do, because a QTabWidget passes its focus on to its tab bar.
        EXPECT_TRUE(focus == m_window->tabMain || focus == m_window->tabMain->tabBar())
            << (focus ? focus->metaObject()->className() : "none");
    }
}

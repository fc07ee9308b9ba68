// The main window's page commands against its lists: the tab and the current
// rows decide, the link does not.
#include <gtest/gtest.h>

#include <QTabWidget>

#include "CurrentRow.h"
#include "GlobalsDatabase.h"
#include "GlobalsServerRules.h"
#include "GridControl.h"
#include "WindowLinkFixture.h"

namespace {
// Adds one frontend, group, user and workstation to the repository, opens the main window on it
// and checks which commands are enabled for the current tab and rows. The tests set the current
// rows first, then call UpdateEnabled, and read the command bars after that, since they check the
// state this call leaves. The same key can sit in the main menu and in a page's own bar, and the
// two may differ.
class CommandEnablingTest : public WindowLinkFixture {
protected:
    void SetUp() override {
        WindowLinkFixture::SetUp();
        PrepareMachine();
        // The records are stored before the window opens, so its lists have them to show and the
        // tests can select row 1 without a search.
        Globals::ExecuteSQL("INSERT INTO Frontends (FrontendName) VALUES ('Sales')");
        Globals::ExecuteSQL("INSERT INTO Groups (GroupName) VALUES ('Accounts')");
        Globals::ExecuteSQL("INSERT INTO Users (WindowsUsername, FullName) VALUES ('DOM\\alice', 'Alice')");
        Globals::ExecuteSQL("INSERT INTO Workstations (ComputerName) VALUES ('PC7')");
        OpenWindow();
    }
    bool On(CommandBar* bar, const char* key) const { return bar->Item(key).Enabled(); }
    // The row of the groups list that shows the group.
    int32_t GroupRow(int32_t groupID) const {
        // Rows count from 1, which leaves 0 free to mean that no row shows the group.
        for (int32_t row = 1; row <= m_window->grdGroups->RowCount(); ++row)
            if (m_window->grdGroups->Value(row, 1).ToLong() == groupID) return row;
        return 0;
    }
    void Select(GridControl* grid, int32_t row) {
        CurrentRow::Set(*grid, row);
        // A failed ASSERT leaves only this helper; the calling test runs on with the failure
        // recorded.
        ASSERT_EQ(CurrentRow::Of(*grid), row);
    }
};

TEST_F(CommandEnablingTest, AFrontendSelectedOnTheGroupsTabKeepsOnlyThePaneCommands) {
    Select(m_window->grdFrontends, 1);
    m_window->UpdateEnabled();
    EXPECT_TRUE(On(m_window->lxpMenu, "KEY_FRONTEND_EDIT"));
    EXPECT_TRUE(On(m_window->lxpMenu, "KEY_FRONTEND_NEW"));

    // The frontend stays the current row while the tab changes, so the menu's commands go off
    // because of the tab alone.
    m_window->tabMain->setCurrentIndex(frmServerMain::TabGroups);
    m_window->UpdateEnabled();
    for (const char* key : {"KEY_FRONTEND_NEW", "KEY_FRONTEND_EDIT", "KEY_FRONTEND_DELETE", "KEY_FRONTEND_DEPLOY",
                            "KEY_FRONTEND_OPEN_ACCESS"}) {
        EXPECT_FALSE(On(m_window->lxpMenu, key)) << key;
        if (std::string(key) != "KEY_FRONTEND_NEW") {
            EXPECT_TRUE(On(m_window->lxpFrontends, key)) << key;
        }
    }
    // The pane's "New Frontend" is none of these rules' business.
    EXPECT_TRUE(On(m_window->lxpFrontends, "KEY_FRONTEND_NEW"));
}

TEST_F(CommandEnablingTest, TheEveryoneGroupCanNeitherBeEditedNorDeleted) {
    const struct {
        int32_t group;
        // Accounts is expected to have the ID right after Everyone's; without such a row the check
        // on GroupRow ends the test.
        bool editable;
    } cases[] = {{GlobalsServer::EveryoneGroupID(), false}, {GlobalsServer::EveryoneGroupID() + 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        const int32_t row = GroupRow(c.group);
        ASSERT_GT(row, 0);
        Select(m_window->grdGroups, row);
        m_window->UpdateEnabled();
        for (CommandBar* bar : {m_window->lxpMenu, m_window->lxpGroups})
            for (const char* key : {"KEY_GROUP_EDIT", "KEY_GROUP_DELETE"}) EXPECT_EQ(On(bar, key), c.editable) << key;
    }
}

TEST_F(CommandEnablingTest, UsersAndWorkstationsAsTheirListsShowThem) {
    // Row 0 means no current row, so the workstation commands must be off although the list has an
    // entry.
    Select(m_window->grdWorkstations, 0);
    Select(m_window->grdUsers, 1);
    m_window->UpdateEnabled();
    EXPECT_TRUE(On(m_window->lxpUsers, "KEY_USER_DELETE"));
    EXPECT_FALSE(On(m_window->lxpWorkstations, "KEY_WORKSTATION_EDIT"));

    // A workstation whose list shows no connection.
    Select(m_window->grdWorkstations, 1);
    m_window->UpdateEnabled();
    EXPECT_TRUE(On(m_window->lxpWorkstations, "KEY_WORKSTATION_EDIT"));
    EXPECT_TRUE(On(m_window->lxpWorkstations, "KEY_WORKSTATION_DELETE"));
    EXPECT_FALSE(On(m_window->lxpWorkstations, "KEY_WORKSTATION_CONN_METHOD"));
}

TEST_F(CommandEnablingTest, TheLinkDownLeavesTheCommandsAvailable) {
    // Checked first, because the expectations below prove something only while the link is down.
    ASSERT_FALSE(m_window->ServerConnected());
    Select(m_window->grdFrontends, 1);
    Select(m_window->grdUsers, 1);
    Select(m_window->grdWorkstations, 1);
    Select(m_window->grdGroups, GroupRow(GlobalsServer::EveryoneGroupID() + 1));
    m_window->UpdateEnabled();
    for (const char* key : {"KEY_FRONTEND_EDIT", "KEY_FRONTEND_DELETE", "KEY_GROUP_EDIT"})
        EXPECT_TRUE(On(m_window->lxpMenu, key)) << key;
    EXPECT_TRUE(On(m_window->lxpUsers, "KEY_USER_DELETE"));
    EXPECT_TRUE(On(m_window->lxpWorkstations, "KEY_WORKSTATION_EDIT"));
    EXPECT_TRUE(On(m_window->lxpGroups, "KEY_GROUP_DELETE"));
}
}  // namespace

// The versions and current-users panes under the frontends list: what they
// show for no frontend, for one that cannot load and for one that loses its
// row; the versions' dates and notes; the instances' opening time and
// version; the panes' keys and pop-ups; writing the selected version.
#include "NextModal.h"
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QDateTime>
#include <QMenu>
#include <QPalette>
#include <QTreeView>

#include "CommandBar.h"
#include "FrontendsPageFixture.h"

namespace {
constexpr int32_t VersionNumberColumn = 1, ReleaseNotesColumn = 2, DateColumn = 4;
constexpr int32_t UsernameColumn = 1, ComputerColumn = 2, StartTimeColumn = 3, UserVersionColumn = 5;

class FrontendPanesTest : public FrontendsPageFixture {
protected:
    GridControl* Versions() const { return m_window->grdFrontendVersions; }
    GridControl* Users() const { return m_window->grdFrontendUsers; }
    // Right-clicks the middle of a row's first shown cell.
    void RightClick(GridControl* grid, int32_t row) {
        // Grid rows count from 1 and model rows from 0, hence row - 1. visualRect answers in
        // viewport coordinates, so the click goes to the viewport and not to the view around it.
        QTreeView* view = grid->View();
        const QRect cell = view->visualRect(view->model()->index(row - 1, 0));
        const QPoint at(cell.left() + 10, cell.center().y());
        // A simulated click does not move the cursor. Placing it first makes code that opens a
        // pop-up at the cursor's position see the same point as the click.
        QCursor::setPos(view->viewport()->mapToGlobal(at));
        QTest::mouseClick(view->viewport(), Qt::RightButton, {}, at);
    }
    // The pop-up a pane opened, if any.
    static QMenu* OpenPopup(CommandBar* pane) {
        // The search covers menus at any depth below the pane, and a closed menu may still exist
        // as a child. Visibility is what tells an open one.
        for (QMenu* menu : pane->findChildren<QMenu*>())
            if (menu->isVisible()) return menu;
        return nullptr;
    }
    static void ClosePopups(CommandBar* pane) {
        for (QMenu* menu : pane->findChildren<QMenu*>()) menu->close();
        // A deferred deletion waits for the event loop. Sending these events here destroys such
        // menus at once, so the next search does not meet them.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(FrontendPanesTest, NoFrontendEmptiesBothPanesAndLeavesTheVersionsEnabled) {
    const int32_t id = AddFrontend("Orders");
    const int32_t version = AddVersion(id, {"1.0"});
    OpenLoggedIn();
    ConnectWorkstation();
    StartInstance(id, version, 300);
    Select(id);
    m_window->UpdateFrontends(0);
    // Both panes must hold a row first; otherwise the zero counts after the list loses its row
    // would prove nothing.
    ASSERT_EQ(Versions()->ItemCount(), 1);
    ASSERT_EQ(Users()->ItemCount(), 1);

    // The list loses its current row.
    CurrentRow::Set(*m_window->grdFrontends, 0);
    m_window->UpdateEnabled();
    EXPECT_EQ(Versions()->ItemCount(), 0);
    EXPECT_EQ(Users()->ItemCount(), 0);
    EXPECT_EQ(m_window->m_UsersFrontendID, 0);
    // Having no frontend differs from having one that cannot load: the pane is empty in both
    // cases, but only the second disables it.
    EXPECT_TRUE(Versions()->isEnabled());
    EXPECT_EQ(m_window->SelectedFrontendVersionID(), 0);
}

TEST_F(FrontendPanesTest, ARowThatCannotLoadDisablesTheVersionsInGrey) {
    const int32_t good = AddFrontend("Good");
    const int32_t broken = AddBrokenFrontend("Broken");
    // The version exists in the repository, so the zero count below shows that the pane leaves out
    // the versions of a row that cannot load, not that there were none.
    AddVersion(broken, {"1.0"});
    OpenLoggedIn();
    Select(broken);
    EXPECT_FALSE(Versions()->isEnabled());
    EXPECT_EQ(Versions()->BackColor(), QPalette().color(QPalette::Button));
    EXPECT_EQ(Versions()->ItemCount(), 0);
    // Logged, not shown: selecting it again brings no dialog.
    EXPECT_TRUE(errors.empty());
    // Moving to a frontend that loads must undo both the disabling and the grey, or the pane would
    // stay locked after one bad row.
    Select(good);
    EXPECT_TRUE(Versions()->isEnabled());
    EXPECT_EQ(Versions()->BackColor(), QPalette().color(QPalette::Base));
}

TEST_F(FrontendPanesTest, VersionsShowTheirDateOnlyWhenReleasedAndNotesAsPreview) {
    const int32_t id = AddFrontend("Orders");
    AddVersion(id, {"1.0", true, false, "2026-01-02 03:04:05", "<p>Faster <b>search</b></p>"});
    AddVersion(id, {"1.1", false, false, "2026-02-02 03:04:05", ""});
    AddVersion(id, {"1.2", true, true, "", "Plain"});
    OpenLoggedIn();
    Select(id);
    ASSERT_EQ(Versions()->ItemCount(), 3);
    struct Row {
        const char* number;
        const char* date;
        bool preview;
    };
    // Version 1.1 has a date in the repository but is not released, so its cell stays blank.
    // Version 1.2 is released without a date and is blank as well. Only 1.0 shows one.
    const std::vector<Row> rows = {{"1.0", "2026-01-02 03:04:05", true}, {"1.1", "", false}, {"1.2", "", true}};
    for (int32_t r = 1; r <= 3; ++r) {
        const Row& expected = rows[static_cast<size_t>(r) - 1];
        EXPECT_EQ(Cell(Versions(), r, VersionNumberColumn), expected.number);
        EXPECT_EQ(Cell(Versions(), r, DateColumn), expected.date) << expected.number;
        const std::string preview = Cell(Versions(), r, ReleaseNotesColumn);
        if (expected.preview) {
            // Stops the test on an empty preview, because the next check reads its first
            // character. That character is a line break, and no tag may survive in the text.
            ASSERT_FALSE(preview.empty()) << expected.number;
            EXPECT_EQ(preview[0], '\n') << expected.number;
            EXPECT_EQ(preview.find('<'), std::string::npos) << preview;
        } else {
            EXPECT_EQ(preview, "") << expected.number;
        }
    }
    EXPECT_NE(Cell(Versions(), 1, ReleaseNotesColumn).find("Faster search"), std::string::npos);
}

TEST_F(FrontendPanesTest, InstancesShowWhoWhereSinceWhenAndWhichVersion) {
    const int32_t id = AddFrontend("Orders");
    const int32_t version = AddVersion(id, {"2.4"});
    OpenLoggedIn();
    ConnectWorkstation();
    Select(id);
    // The last argument is the time the instance has been open, in milliseconds: 90000 puts its
    // opening 90 seconds before now.
    StartInstance(id, version, 300, 90000);
    StartInstance(id, 9999, 301);  // a version the repository does not know
    // Instances reach the pane asynchronously, so the test waits up to ten seconds for both rows
    // instead of reading the grid at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Users()->ItemCount() == 2; }, 10000));
    for (int32_t row = 1; row <= 2; ++row) {
        EXPECT_EQ(Cell(Users(), row, UsernameColumn), "DOM\\alice");
        EXPECT_EQ(Cell(Users(), row, ComputerColumn), "PC-7");
    }
    // The order of the two rows is not assumed. Column 4 ends in the window handle given to
    // StartInstance, so "7_2_300" is the instance opened 90 seconds ago. The other row is 3 minus
    // this one: 1 gives 2, and 2 gives 1.
    const int32_t older = Cell(Users(), 1, 4) == "7_2_300" ? 1 : 2;
    const int32_t newer = 3 - older;
    EXPECT_EQ(Cell(Users(), older, UserVersionColumn), "2.4");
    EXPECT_EQ(Cell(Users(), newer, UserVersionColumn), "N/A");
    const QDateTime opened =
        QDateTime::fromString(QString::fromStdString(Cell(Users(), older, StartTimeColumn)), "yyyy-MM-dd HH:mm:ss");
    // An unreadable text gives an invalid date, so the format is checked before the age. The
    // tolerance of 3 seconds covers the time the test itself takes.
    ASSERT_TRUE(opened.isValid()) << Cell(Users(), older, StartTimeColumn);
    EXPECT_NEAR(opened.secsTo(QDateTime::currentDateTime()), 90, 3);
}

TEST_F(FrontendPanesTest, DeleteClosesInstancesInTheUsersAndDoesNothingInTheVersions) {
    const int32_t id = AddFrontend("Orders");
    const int32_t version = AddVersion(id, {"1.0"});
    OpenLoggedIn();
    ConnectWorkstation();
    Select(id);
    StartInstance(id, version, 300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Users()->ItemCount() == 1; }, 10000));

    // Has to exist before the keys are sent, since it records the dialogs that open from then on.
    // The versions grid must add none, the users grid exactly one.
    NextModal dialogs;
    CurrentRow::Set(*Versions(), 1);
    QTest::keyClick(Versions()->View(), Qt::Key_Delete);
    EXPECT_EQ(Versions()->ItemCount(), 1);
    EXPECT_TRUE(dialogs.Opened().empty());

    CurrentRow::Set(*Users(), 1);
    QTest::keyClick(Users()->View(), Qt::Key_Delete);
    EXPECT_EQ(Users()->ItemCount(), 1);
    EXPECT_EQ(dialogs.Opened(), (std::vector<std::string>{"frmServerMainFrontendClose"}));
    // Asks the repository and not the grid, so a version deleted behind an unchanged display would
    // be noticed.
    EXPECT_EQ(Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT count(*) FROM FrontendVersions", 0)), 1);
}

TEST_F(FrontendPanesTest, CtrlASelectsEveryInstance) {
    const int32_t id = AddFrontend("Orders");
    OpenLoggedIn();
    ConnectWorkstation();
    Select(id);
    for (int32_t hWnd : {300, 301, 302}) StartInstance(id, 0, hWnd);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Users()->ItemCount() == 3; }, 10000));
    // Row 0 means no current row. Ctrl+A must therefore also choose one, and row 1 becomes current
    // while all three are selected.
    CurrentRow::Set(*Users(), 0);
    QTest::keyClick(Users()->View(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Users()->SelectedRows(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(CurrentRow::Of(*Users()), 1);
}

TEST_F(FrontendPanesTest, ARightClickOpensThePopupWithTheTickCopied) {
    const int32_t id = AddFrontend("Orders");
    // The revoke item follows the versions' rows: row 1 revoked, row 2 not.
    AddVersion(id, {"1.0", true, true});
    AddVersion(id, {"1.1"});
    OpenLoggedIn();
    Select(id);
    // The version row is current before its switch is forced: moving to a
    // row sets the switch from the row.
    CurrentRow::Set(*Versions(), 1);
    // Each round forces the lock to one value and then opens both pop-ups. The copies ending in 2
    // must follow: "1" with the locked image, then "0" with the unlocked one, so a copy left over
    // from the first round fails in the second.
    for (const char* value : {"1", "0"}) {
        CommandBarItem& lock = m_window->lxpFrontends->Item("KEY_FRONTEND_LOCK");
        lock.Value(value);
        lock.ImageKey(std::string(value) == "1" ? "IMG_LOCKED" : "IMG_UNLOCKED");
        RightClick(m_window->grdFrontends, 1);
        EXPECT_NE(OpenPopup(m_window->lxpFrontends), nullptr) << value;
        const CommandBarItem& lock2 = m_window->lxpFrontends->Item("KEY_FRONTEND_LOCK2");
        EXPECT_EQ(lock2.Value(), value);
        EXPECT_EQ(lock2.ImageKey(), lock.ImageKey());
        ClosePopups(m_window->lxpFrontends);

        // In the second round the click lands on row 2, which is not current yet. The click has to
        // move the current row first, so that the revoke item turns to "0" before its copy is
        // taken.
        RightClick(Versions(), std::string(value) == "1" ? 1 : 2);
        EXPECT_NE(OpenPopup(m_window->lxpFrontends2), nullptr) << value;
        EXPECT_EQ(m_window->lxpFrontends2->Item("KEY_FRONTEND_VERSION_REVOKE").Value(), value);
        EXPECT_EQ(m_window->lxpFrontends2->Item("KEY_FRONTEND_VERSION_REVOKE2").Value(), value);
        ClosePopups(m_window->lxpFrontends2);
    }
    EXPECT_TRUE(Logged("Versions context menu"));
}

TEST_F(FrontendPanesTest, WritingTheSelectedVersionMakesItsRowCurrentOrNone) {
    const int32_t id = AddFrontend("Orders");
    AddVersion(id, {"1.0"});
    const int32_t second = AddVersion(id, {"1.1"});
    OpenLoggedIn();
    Select(id);
    m_window->SelectedFrontendVersionID(second);
    EXPECT_EQ(CurrentRow::Of(*Versions()), 2);
    EXPECT_EQ(m_window->SelectedFrontendVersionID(), second);
    // No version has this id. The setter must drop the current row instead of keeping the old one,
    // and the getter then answers 0.
    m_window->SelectedFrontendVersionID(second + 100);
    EXPECT_EQ(CurrentRow::Of(*Versions()), 0);
    EXPECT_EQ(m_window->SelectedFrontendVersionID(), 0);
}
}  // namespace

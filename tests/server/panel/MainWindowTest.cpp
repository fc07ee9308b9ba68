// The main window's start, its lists, the release of the database, the
// sensitive-operation switch, its menus and task panes, and its keys.
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QHeaderView>

#include <algorithm>

#include "BoundGrid.h"
#include "CommandBar.h"
#include "CopyFilesHost.h"
#include "CurrentRow.h"
#include "Dialogs.h"
#include "GlobalsDatabase.h"
#include "GridControl.h"
#include "MainWindowFixture.h"
#include "NextModal.h"
#include "Splitter.h"

namespace {
// The texts of a grid's column, rows in the order shown.
std::vector<std::string> ColumnTexts(const GridControl& grid, int32_t column) {
    std::vector<std::string> texts;
    for (int32_t row = 1; row <= grid.RowCount(); ++row) texts.push_back(grid.Value(row, column).ToString());
    return texts;
}

// What the File menu shows: captions, "-" for a separator.
std::vector<std::string> ShownFileMenu(const CommandBar& bar) {
    auto* menuBar = bar.findChild<QMenuBar*>();
    std::vector<std::string> shown;
    if (menuBar == nullptr || menuBar->actions().isEmpty()) return shown;
    for (QAction* action : menuBar->actions().first()->menu()->actions()) {
        if (!action->isVisible()) continue;
        shown.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    }
    return shown;
}

void PressKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(target, key, modifiers);
    QApplication::processEvents();
}
}  // namespace

class MainWindowTest : public MainWindowFixture {};

TEST_F(MainWindowTest, StartMakesTheRepositoryLogsItsStepsAndShowsTheCaption) {
    // (That a missing Frontends.mdb is made from the template beside the
    // program is shown by the process test; this program has no template.)
    PrepareRepository();
    ASSERT_NE(OpenWindow(), nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Loaded());
    EXPECT_EQ(window->windowTitle().toStdString(), "Access Tessaly Control Panel");
    const auto messages = LogMessages();
    std::vector<size_t> at;
    for (const char* step : {"Server Control Panel starting", "Control Panel Starting", "Control Panel Started", "Done"}) {
        const auto found = std::find(messages.begin(), messages.end(), step);
        ASSERT_NE(found, messages.end()) << step;
        at.push_back(static_cast<size_t>(found - messages.begin()));
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    // An empty Frontends table makes no row current.
    EXPECT_EQ(CurrentRow::Of(*window->grdFrontends), 0);
    EXPECT_EQ(window->tabMain->currentIndex(), frmServerMain::TabFrontends);
    EXPECT_TRUE(window->chkLimitLogEntries->isChecked());
}

// What a killed delete (a frontend folder without its row) and a killed
// publish (a version folder its abandoned staging folder had renamed into
// place) left is gone once the panel has started.
TEST_F(MainWindowTest, StartRemovesWhatAKilledPublishOrDeleteLeft) {
    namespace fs = std::filesystem;
    PrepareRepository();
    Globals::ExecuteSQL("INSERT INTO Frontends (FrontendID, FrontendName) VALUES (3, 'Orders')");
    const std::string staging = repository + "3/.publishing-1-0/";
    for (const std::string& folder : {repository + "9/4/", repository + "3/5/", staging}) fs::create_directories(folder);
    WriteFileText(repository + "9/4/App.mdb", "deleted frontend's copy");
    WriteFileText(repository + "9/.frontend-deleted", "");  // the delete's mark before its rows went
    WriteFileText(repository + "3/5/App.mdb", "uncommitted version's copy");
    WriteFileText(staging + "lock", "");
    WriteFileText(staging + "target", "5\n");
    ASSERT_NE(OpenWindow(), nullptr);
    EXPECT_FALSE(fs::exists(repository + "9"));
    EXPECT_FALSE(fs::exists(repository + "3/5"));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(fs::exists(repository + "3"));
}

TEST_F(MainWindowTest, ListsAreSortedAsTheirTabsShowThem) {
    PrepareRepository();
    Globals::ExecuteSQL("INSERT INTO Frontends (FrontendName, FrontendDescription) VALUES "
                        "('sales', 'b'), ('Accounts', 'c'), ('Orders', 'a')");
    Globals::ExecuteSQL("INSERT INTO Groups (GroupName) VALUES ('staff'), ('Admins')");
    Globals::ExecuteSQL("INSERT INTO Users (WindowsUsername, FullName, LastTimeSeen) VALUES "
                        "('PC1\\ann', 'Ann', '2026-01-31 09:00:00'), ('PC1\\bob', 'Bob', '2026-02-10 08:00:00'), "
                        "('PC1\\cy', 'Cy', '2025-12-01 10:00:00')");
    Globals::ExecuteSQL("INSERT INTO Workstations (ComputerName, LastConnected) VALUES "
                        "('PC1', '2026-02-10 08:00:00'), ('PC2', '2026-01-31 23:00:00'), ('PC3', '2026-03-01 07:00:00')");
    ASSERT_NE(OpenWindow(), nullptr);
    EXPECT_EQ(ColumnTexts(*window->grdFrontends, 2), (std::vector<std::string>{"Accounts", "Orders", "sales"}));
    // A repository with frontends starts on the first one.
    EXPECT_EQ(CurrentRow::Of(*window->grdFrontends), 1);
    EXPECT_EQ(ColumnTexts(*window->grdGroups, 2), (std::vector<std::string>{"Admins", "Everyone", "staff"}));
    EXPECT_EQ(ColumnTexts(*window->grdUsers, 4), (std::vector<std::string>{"Bob", "Ann", "Cy"}));
    EXPECT_EQ(ColumnTexts(*window->grdWorkstations, 3), (std::vector<std::string>{"PC3", "PC1", "PC2"}));

    // A header click sorts where the list allows it, and not elsewhere.
    struct Case {
        GridControl* grid;
        int32_t column;
        bool sorts;
    };
    const Case cases[] = {
        {window->grdFrontends, 3, true},
        {window->grdUsers, 4, true},
        {window->grdWorkstations, 3, true},
        {window->grdGroups, 3, false},
        {window->grdLog, 2, false},
    };
    for (const Case& c : cases) {
        window->tabMain->setCurrentWidget(c.grid->parentWidget() == window->splFrontends
                                              ? window->splFrontends->parentWidget()
                                              : c.grid->parentWidget());
        const auto before = ColumnTexts(*c.grid, 1);
        QHeaderView* header = c.grid->View()->header();
        const int section = c.column - 1;  // the header's logical section
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
        QApplication::processEvents();
        EXPECT_EQ(c.grid->SortColumn() == c.column, c.sorts) << c.grid->objectName().toStdString();
        if (!c.sorts) {
            EXPECT_EQ(ColumnTexts(*c.grid, 1), before) << c.grid->objectName().toStdString();
        }
    }
    EXPECT_EQ(ColumnTexts(*window->grdFrontends, 3), (std::vector<std::string>{"a", "b", "c"}));

    // A cut-off cell tips its whole text in every list but the versions.
    for (GridControl* grid : {window->grdFrontends, window->grdFrontendUsers, window->grdGroups, window->grdUsers,
                              window->grdWorkstations, window->grdLog})
        EXPECT_TRUE(grid->CutOffToolTips()) << grid->objectName().toStdString();
    EXPECT_FALSE(window->grdFrontendVersions->CutOffToolTips());
    EXPECT_FALSE(window->grdFrontendVersions->PreviewToolTip());
}

TEST_F(MainWindowTest, CloseDBReleasesTheListsAndTheSensitiveSwitchStopsEverything) {
    PrepareRepository();
    Globals::ExecuteSQL("INSERT INTO Frontends (FrontendName) VALUES ('Sales')");
    ASSERT_NE(OpenWindow(), nullptr);
    const auto errorsBefore = LogMessages().size();
    EXPECT_TRUE(window->Binding(window->grdFrontends)->IsBound());
    window->CloseDB();
    window->CloseDB();  // twice, now on lists that hold nothing
    for (GridControl* grid : {window->grdFrontends, window->grdGroups, window->grdUsers, window->grdWorkstations,
                              window->grdLog}) {
        EXPECT_FALSE(window->Binding(grid)->IsBound()) << grid->objectName().toStdString();
        EXPECT_EQ(grid->RowCount(), 0) << grid->objectName().toStdString();
    }
    EXPECT_FALSE(window->StatusTimer().Enabled());
    EXPECT_TRUE(window->Status2Timer().Enabled());  // only the sensitive switch stops it
    const auto messages = LogMessages();
    for (size_t i = errorsBefore; i < messages.size(); ++i)
        EXPECT_EQ(messages[i].rfind("Error", 0), std::string::npos) << messages[i];

    for (bool running : {true, false, true, false}) {
        window->SensitiveOperationRunning(running);
        EXPECT_EQ(window->SensitiveOperationRunning(), running);
        EXPECT_EQ(window->isEnabled(), !running);
        EXPECT_EQ(window->StatusTimer().Enabled(), !running);  // false restarts it after CloseDB too
        EXPECT_EQ(window->Status2Timer().Enabled(), !running);
    }
    // A copy or move run tells the window through the copy dialog's host hook.
    for (bool running : {true, false}) {
        CopyFilesHost::Tell(running);
        EXPECT_EQ(window->SensitiveOperationRunning(), running);
        EXPECT_EQ(window->StatusTimer().Enabled(), !running);
    }
    window->OpenDB();
    EXPECT_EQ(window->grdFrontends->RowCount(), 1);
}

TEST_F(MainWindowTest, FileMenuFollowsTheTabAndEachTabHasOnePane) {
    PrepareRepository();
    ASSERT_NE(OpenWindow(), nullptr);
    const std::vector<std::string> frontendMenu = {
        "&Publish Frontend...", "-", "&Open In Access...", "-", "&New Frontend...            \tCtrl+N",
        "&Edit Frontend...\tReturn", "&Delete Frontend...\tDel", "-", "E&xit\tAlt+F4"};
    const std::vector<std::string> groupMenu = {"&Open In Access...", "-", "&New Group...", "&Edit Group...\tReturn",
                                                "&Delete Group...\tDel", "-", "E&xit\tAlt+F4"};
    CommandBar* panes[] = {window->lxpFrontends, window->lxpGroups, window->lxpUsers, window->lxpWorkstations, nullptr};
    for (int tab = 0; tab < frmServerMain::TabCount; ++tab) {
        window->tabMain->setCurrentIndex(tab);
        QApplication::processEvents();
        EXPECT_EQ(ShownFileMenu(*window->lxpMenu), tab == frmServerMain::TabGroups ? groupMenu : frontendMenu) << tab;
        for (CommandBar* pane : panes)
            if (pane) {
                EXPECT_EQ(pane->isVisible(), pane == panes[tab]) << tab << " " << pane->objectName().toStdString();
            }
    }
    // "Alt+F4" stands in the shortcut column of "E&xit".
    EXPECT_EQ(window->lxpMenu->Item("KEY_FILE_EXIT").ShortcutText(), "Alt+F4");
    // The Service, Tools and Help menus.
    auto* menuBar = window->lxpMenu->findChild<QMenuBar*>();
    ASSERT_NE(menuBar, nullptr);
    std::vector<std::string> menus;
    for (QAction* action : menuBar->actions()) menus.push_back(action->text().toStdString());
    EXPECT_EQ(menus, (std::vector<std::string>{"&File", "&Service", "&Tools", "&Help"}));
    EXPECT_TRUE(window->lxpMenu->Item("KEY_SERVICE_AUTOSTART").ItemKind() == CommandBarItem::Kind::Toggle);
    // Pop-up holders never show in their panes.
    for (auto [pane, key] : {std::pair{window->lxpFrontends, "KEY_CONTEXT_MENU"},
                             std::pair{window->lxpFrontends2, "KEY_CONTEXT_MENU1"},
                             std::pair{window->lxpFrontends2, "KEY_CONTEXT_MENU2"}}) {
        QWidget* shown = pane->ItemWidget(pane->Item(key));
        EXPECT_TRUE(shown == nullptr || !shown->isVisible()) << key;
        EXPECT_EQ(pane->ItemPixels(pane->Item(key)), 0) << key;
    }
}

TEST_F(MainWindowTest, EscapeClosesFromAnyControlAndShiftEscapeDoesNot) {
    PrepareRepository();
    ASSERT_NE(OpenWindow(), nullptr);
    PressKey(window->grdFrontends->View(), Qt::Key_Escape, Qt::ShiftModifier);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    window->tabMain->setCurrentIndex(frmServerMain::TabActivityLog);
    PressKey(window->chkLimitLogEntries, Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
    EXPECT_TRUE(Logged("Control Panel closing"));
}

TEST_F(MainWindowTest, CtrlTabWrapsAroundTheTabs) {
    PrepareRepository();
    ASSERT_NE(OpenWindow(), nullptr);
    window->tabMain->setCurrentIndex(frmServerMain::TabActivityLog);
    PressKey(window->grdLog->View(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(window->tabMain->currentIndex(), frmServerMain::TabFrontends);
    PressKey(window->grdFrontends->View(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window->tabMain->currentIndex(), frmServerMain::TabActivityLog);
}

// The File menu shows Ctrl+N beside "New Frontend...": the key opens it from
// wherever the focus is, the window itself right after start included, on
// the page where the command is enabled, and a new group on the Groups page.
TEST_F(MainWindowTest, CtrlNStartsANewFrontendWhereTheCommandIsEnabled) {
    PrepareRepository();
    ASSERT_NE(OpenWindow(), nullptr);
    std::vector<std::string> titles;
    Dialogs::SetFileDialog([&](const Dialogs::FileRequest& request) {
        titles.push_back(request.title);
        return std::vector<std::string>{};  // cancelled: no editor opens
    });
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window.data();
    PressKey(focus, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(titles, (std::vector<std::string>{"Select Source Access Database Frontend File (*.mdb, *.mde, *.adp, "
                                                "*.ade)"}));

    // On the Groups page the key makes a new group (the group editor opens);
    // where neither command is offered it does nothing.
    const struct {
        int tab;
        QWidget* target;
        size_t fileDialogs;
        std::vector<std::string> editors;
    } cases[] = {
        {frmServerMain::TabFrontends, window->grdFrontends->View(), 1, {}},
        {frmServerMain::TabGroups, window->grdGroups->View(), 0, {"frmServerMainGroup"}},
        {frmServerMain::TabActivityLog, window->grdLog->View(), 0, {}},
    };
    for (const auto& c : cases) {
        titles.clear();
        window->tabMain->setCurrentIndex(c.tab);
        QApplication::processEvents();
        NextModal modals;
        PressKey(c.target, Qt::Key_N, Qt::ControlModifier);
        EXPECT_EQ(titles.size(), c.fileDialogs) << "tab " << c.tab;
        EXPECT_EQ(modals.Opened(), c.editors) << "tab " << c.tab;
        EXPECT_EQ(window->tabMain->currentIndex(), c.tab);
    }
    titles.clear();
    window->tabMain->setCurrentIndex(frmServerMain::TabFrontends);
    PressKey(window->grdFrontends->View(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(titles.empty());
    Dialogs::SetFileDialog(nullptr);
}

TEST_F(MainWindowTest, F1AndTheHelpButtonsAskTheCurrentTabsPage) {
    PrepareRepository();
    ASSERT_NE(OpenWindow(), nullptr);
    const char* pages[] = {"frontends.html", "groups.html", "users.html", "workstations.html", "activity_log.html"};
    for (int tab = 0; tab < frmServerMain::TabCount; ++tab) {
        window->tabMain->setCurrentIndex(tab);
        QApplication::processEvents();
        help.clear();
        PressKey(window->tabMain, Qt::Key_F1);
        ASSERT_EQ(help.size(), 1u) << tab;
        EXPECT_EQ(help[0].page, pages[tab]);
        EXPECT_EQ(help[0].anchor, "");
        EXPECT_EQ(QApplication::focusWidget(), window->cmdHelp[static_cast<size_t>(tab)]) << tab;
        // A button asks the topic of the tab shown, whichever button it is.
        help.clear();
        window->cmdHelp_Click((tab + 1) % frmServerMain::TabCount);
        ASSERT_EQ(help.size(), 1u);
        EXPECT_EQ(help[0].page, pages[tab]);
    }
    help.clear();
    QTest::mouseClick(window->cmdHelp[frmServerMain::TabActivityLog], Qt::LeftButton);
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].page, "activity_log.html");
}

TEST_F(MainWindowTest, TabReachesOnlyTheShownPageAndNeverAHelpButton) {
    PrepareRepository();
    ASSERT_NE(OpenWindow(), nullptr);
    for (int tab = 0; tab < frmServerMain::TabCount; ++tab) {
        window->tabMain->setCurrentIndex(tab);
        QApplication::processEvents();
        QWidget* page = window->tabMain->currentWidget();
        window->tabMain->setFocus();
        std::vector<QWidget*> reached;
        for (int i = 0; i < 12; ++i) {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            PressKey(focus, Qt::Key_Tab);
            reached.push_back(QApplication::focusWidget());
        }
        bool onPage = false;
        for (QWidget* w : reached) {
            ASSERT_NE(w, nullptr);
            EXPECT_NE(w->objectName().toStdString(), "cmdHelp") << tab;
            // The tab strip (its bar among it) and the controls outside it are
            // not of any page.
            const bool ofTheStrip = w == window->tabMain || w->parentWidget() == window->tabMain;
            EXPECT_TRUE(ofTheStrip || page->isAncestorOf(w) || !window->tabMain->isAncestorOf(w))
                << tab << " " << w->metaObject()->className() << " " << w->objectName().toStdString();
            onPage = onPage || page->isAncestorOf(w);
        }
        EXPECT_TRUE(onPage) << tab;
    }
}

// A step of the start that fails is reported, and the window still opens with
// what could be loaded (here the lists bound before the failing one).
TEST_F(MainWindowTest, AFailingStartStepStillShowsTheWindow) {
    PrepareRepository();
    Globals::ExecuteSQL("INSERT INTO Frontends (FrontendName) VALUES ('Sales')");
    Globals::ExecuteSQL("DROP TABLE Users");
    ASSERT_NE(OpenWindow(), nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Binding(window->grdFrontends)->IsBound());
    EXPECT_EQ(window->grdFrontends->RowCount(), 1);
    EXPECT_FALSE(window->Binding(window->grdUsers)->IsBound());
    const auto messages = LogMessages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.rfind("Error ", 0) == 0 && m.find("frmServerMain.OpenDB") != std::string::npos;
    }));
}

// The Activity Log page: re-read only when the log's marker moved (or when
// forced), the newest 100 with the limit, new entries on top without it, the
// user's account without its domain, "Clear Log" with its question, and the
// list's keys.
#include <QCheckBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <functional>

#include "BoundGrid.h"
#include "GlobalsServerActivityLog.h"
#include "GridControl.h"
#include "MainWindowFixture.h"
#include "PanelBoxRecorder.h"

namespace {
class ActivityLogPageTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        PrepareRepository();
    }
    void Open() {
        ASSERT_NE(OpenWindow(), nullptr);
        window->tabMain->setCurrentIndex(frmServerMain::TabActivityLog);
    }
    static void AddEntries(int count, const std::string& prefix = "entry ") {
        for (int i = 1; i <= count; ++i) GlobalsServer::AddLogEntry(prefix + std::to_string(i), 0, 0, 0, 0);
    }
    int32_t Rows() const { return window->grdLog->RowCount(); }
    std::string Text(int32_t row) const { return window->grdLog->Value(row, 2).ToString(); }
    std::string User(int32_t row) const { return window->grdLog->Value(row, 6).ToString(); }
};

TEST_F(ActivityLogPageTest, ReReadsOnlyWhenTheMarkerMoved) {
    AddEntries(3);
    Open();
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Text(1), "entry 3");
    const int32_t queries = window->LogQueryCount();
    for (int i = 0; i < 5; ++i) window->UpdateLog(false);
    EXPECT_EQ(window->LogQueryCount(), queries);

    // Written through another connection, as the service writes it: shown at the top on the next tick.
    GlobalsServer::AddLogEntry("written later", 0, 0, 0, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows() == 4 && Text(1) == "written later"; },
                                frmServerMain::StatusIntervalMs * 3));
    EXPECT_EQ(window->LogQueryCount(), queries + 1);
    // A forced read re-queries even without a change.
    window->UpdateLog(true);
    EXPECT_EQ(window->LogQueryCount(), queries + 2);
}

TEST_F(ActivityLogPageTest, TheLimitShowsTheNewestHundred) {
    AddEntries(250);
    Open();
    ASSERT_TRUE(window->chkLimitLogEntries->isChecked());
    ASSERT_EQ(Rows(), 100);
    EXPECT_EQ(Text(1), "entry 250");
    EXPECT_EQ(Text(100), "entry 151");

    // Unchecked: nothing changes until the next entry or forced read.
    window->chkLimitLogEntries->setChecked(false);
    window->UpdateLog(false);
    EXPECT_EQ(Rows(), 100);
    GlobalsServer::AddLogEntry("entry 251", 0, 0, 0, 0);
    window->UpdateLog(false);
    EXPECT_EQ(Rows(), 251);
    EXPECT_EQ(Text(251), "entry 1");
    window->chkLimitLogEntries->setChecked(true);
    window->UpdateLog(true);
    EXPECT_EQ(Rows(), 100);
}

// Without the limit a tick reads only the entries written since the newest
// one listed and puts them on top; the list is then what a whole reading
// gives, the current entry stays current. A log emptied or shortened by
// another writer meanwhile is read whole again.
TEST_F(ActivityLogPageTest, WithoutTheLimitNewEntriesGoOnTop) {
    const auto logTexts = [] {
        std::vector<std::string> texts;
        auto rs = Globals::OpenRecordset("SELECT LogText FROM ActivityLog ORDER BY LogEntryID DESC");
        for (; !rs->IsEOF(); rs->MoveNext()) texts.push_back(Jet::ToText(rs->Field(0)));
        return texts;
    };
    const auto pageTexts = [this] {
        std::vector<std::string> texts;
        for (int32_t row = 1; row <= Rows(); ++row) texts.push_back(Text(row));
        return texts;
    };
    AddEntries(30);
    Open();
    window->chkLimitLogEntries->setChecked(false);
    window->UpdateLog(true);
    ASSERT_EQ(Rows(), 30);
    window->grdLog->Row(5);
    ASSERT_EQ(Text(window->grdLog->Row()), "entry 26");

    struct Step {
        const char* what;
        std::function<void()> change;
        bool currentStaysListed;
    } steps[] = {
        {"two new entries", [] { AddEntries(2, "new "); }, true},
        {"no new entry, the marker moved", [] { GlobalsServer::SetActivityLogEntryCount(12345); }, true},
        {"the oldest entry gone, one new",
         [] {
             Globals::ExecuteSQL("DELETE FROM ActivityLog WHERE LogEntryID = (SELECT Min(LogEntryID) FROM ActivityLog)");
             AddEntries(1, "newer ");
         },
         true},
        {"cleared, then three new",
         [] {
             Globals::ExecuteSQL("DELETE FROM ActivityLog");
             AddEntries(3, "after clearing ");
         },
         false},
    };
    for (const Step& step : steps) {
        const Variant current = window->grdLog->CurrentValue(3);
        step.change();
        window->UpdateLog(false);
        EXPECT_EQ(pageTexts(), logTexts()) << step.what;
        if (step.currentStaysListed) {
            EXPECT_TRUE(window->grdLog->CurrentValue(3).Equals(current)) << step.what;
            EXPECT_EQ(Text(window->grdLog->Row()), "entry 26") << step.what;
        }
    }
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(Text(1), "after clearing 3");
}

TEST_F(ActivityLogPageTest, TheUserShowsWithoutItsDomain) {
    Globals::ExecuteSQL("INSERT INTO Users (UserID, WindowsUsername) VALUES (7, 'CORP\\anna'), (8, 'bob')");
    GlobalsServer::AddLogEntry("by anna", 0, 0, 0, 7);
    GlobalsServer::AddLogEntry("by bob", 0, 0, 0, 8);
    GlobalsServer::AddLogEntry("by a deleted user", 0, 0, 0, 9);
    GlobalsServer::AddLogEntry("by nobody", 0, 0, 0, 0);
    Open();
    ASSERT_EQ(Rows(), 4);
    EXPECT_EQ(Text(4), "by anna");
    EXPECT_EQ(User(4), "anna");
    EXPECT_EQ(User(3), "bob");
    EXPECT_EQ(User(2), "");
    EXPECT_EQ(User(1), "");
    // A fetch without a row's key is logged and answers nothing.
    EXPECT_TRUE(window->grdLog_FetchData(Variant(), 6).IsEmpty());
    EXPECT_TRUE(Logged("RowBookmark empty in grdLog_FetchData"));
}

TEST_F(ActivityLogPageTest, ClearLogAsksFirst) {
    AddEntries(5);
    Open();
    PanelBoxRecorder boxes;
    boxes.answer = Globals::MsgBoxAnswer::No;
    window->cmdClearLog->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].prompt, "Clear all log entries?\r\n\r\nNote: This operation is not reversable");
    EXPECT_EQ(boxes.boxes[0].style, Globals::MsgBoxStyle::YesNo | Globals::MsgBoxStyle::Exclamation |
                                        Globals::MsgBoxStyle::DefaultButton2);
    EXPECT_EQ(Rows(), 5);
    EXPECT_NE(GlobalsServer::GetActivityLogEntryCount(), 0);

    boxes.answer = Globals::MsgBoxAnswer::Yes;
    window->cmdClearLog->click();
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(GlobalsServer::GetActivityLogEntryCount(), 0);
    // The clearing is not recorded in the log it emptied.
    EXPECT_EQ(Globals::GetSingleValueFromQuery("SELECT Count(*) FROM ActivityLog", int64_t(-1)), Jet::Value(int64_t(0)));
    EXPECT_TRUE(Logged("[GUI] Clear Log"));
}

TEST_F(ActivityLogPageTest, KeysOfTheList) {
    AddEntries(2);
    Open();
    window->show();
    QApplication::setActiveWindow(window);
    QWidget* list = window->grdLog->focusProxy() ? window->grdLog->focusProxy() : window->grdLog;
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), window->cmdClearLog);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window->tabMain->tabBar());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    EXPECT_TRUE(window.isNull() || !window->isVisible());
}
}  // namespace

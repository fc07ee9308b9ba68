// The main window's status strip: empty while loading, the link's state, the
// newest activity for seven seconds and then "Idle", the live counts on the
// right and the message panel's width.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFontMetrics>

#include "GlobalsDatabase.h"
#include "JetValue.h"
#include "StatusStripMessage.h"
#include "Twips.h"
#include "WindowLinkFixture.h"

namespace {
class StatusStripTest : public WindowLinkFixture {
protected:
    void SetUp() override {
        WindowLinkFixture::SetUp();
        PrepareMachine();
        Globals::ExecuteSQL("INSERT INTO Workstations (ComputerName) VALUES ('PC7')");
        Globals::ExecuteSQL("INSERT INTO Frontends (FrontendName) VALUES ('Sales')");
    }
    // An activity entry written secondsAgo in the past, naming a workstation
    // and a frontend of the repository.
    void AddEntry(int secondsAgo, const std::string& text) {
        const std::string when =
            QDateTime::currentDateTime().addSecs(-secondsAgo).toString("yyyy-MM-dd HH:mm:ss").toStdString();
        Globals::ExecuteSQL(
            "INSERT INTO ActivityLog (LogTimeStamp, LogEntryTypeID, LogText, FrontendID, WorkstationID) VALUES "
            "(?, 0, ?, (SELECT MAX(FrontendID) FROM Frontends), (SELECT MAX(WorkstationID) FROM Workstations))",
            {Jet::Date{when}, text});
        m_entryTime = QDateTime::fromString(QString::fromStdString(when), "yyyy-MM-dd HH:mm:ss");
    }
    std::string Stamp() const {
        const QLocale locale = QLocale::system();
        return (locale.toString(m_entryTime.date(), QLocale::ShortFormat) + " " +
                locale.toString(m_entryTime.time(), QLocale::ShortFormat))
            .toStdString();
    }
    QDateTime m_entryTime;
};

TEST_F(StatusStripTest, EmptyWhileLoadingThenTheLinksStateAndCounts) {
    OpenWindow();
    // Loading ended just now; the link has not been heard from yet.
    EXPECT_EQ(StatusPanel("KEY_MESSAGE").Caption(), " ");
    EXPECT_EQ(StatusPanel("KEY_MESSAGE").ImageKey(), "");
    EXPECT_EQ(StatusPanel("KEY_STATUS").Caption(), "");

    m_window->UpdateStatus();
    EXPECT_EQ(StatusPanel("KEY_MESSAGE").Caption(), std::string(" ") + StatusStripMessage::NotConnectedText);
    EXPECT_EQ(StatusPanel("KEY_MESSAGE").ImageKey(), "KEY_UNKNOWN");
    EXPECT_EQ(StatusPanel("KEY_STATUS").Caption(), "Not connected");

    LogIn();
    // The login rewrote the strip: connected, nothing logged yet.
    EXPECT_EQ(StatusPanel("KEY_MESSAGE").Caption(), " Idle");
    EXPECT_EQ(StatusPanel("KEY_MESSAGE").ImageKey(), "KEY_GOOD");
    EXPECT_EQ(StatusPanel("KEY_STATUS").Caption(), "0 workstations, 0 users, 0 open frontends");

    m_service->Send("WORKSTATION_CONNECT", {"1", "10", "{U}", "PC", "DOM", "fixed"});
    m_service->Send("HELPER_CONNECT", {"1", "1", "0", "11", "DOM\\a", "A"});
    m_service->Send("FRONTEND_START", {"1", "1", "5", "51", "100", "0", "11", "a.mdb"});
    m_service->Send("FRONTEND_START", {"1", "1", "0", "0", "101", "0", "11", "unknown.mdb"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->StatusMessage() == "1 workstation, 1 user, 1 open frontend"; },
                                10000));
    m_window->UpdateStatus();
    EXPECT_EQ(StatusPanel("KEY_STATUS").Caption(), "1 workstation, 1 user, 1 open frontend");

    // The message takes the bar less the counts' text less 240 twips.
    const int countsPixels = QFontMetrics(m_window->font()).horizontalAdvance("1 workstation, 1 user, 1 open frontend");
    // Laid out at the window's size (which rewrites the strip).
    QApplication::processEvents();
    m_window->Form_Resize();
    ASSERT_GT(m_window->lxpStatus->width(), 300);
    EXPECT_EQ(StatusPanel("KEY_MESSAGE").Width(),
              Twips::FromPixels(m_window->lxpStatus->width()) - Twips::FromPixels(countsPixels) - 240);

    // The service goes: within a tick the strip says so.
    m_service.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return StatusPanel("KEY_STATUS").Caption() == "Not connected"; }, 10000));
    EXPECT_EQ(StatusPanel("KEY_MESSAGE").Caption(), std::string(" ") + StatusStripMessage::NotConnectedText);
    EXPECT_EQ(StatusPanel("KEY_MESSAGE").ImageKey(), "KEY_UNKNOWN");
}

TEST_F(StatusStripTest, TheNewestEntryShowsForSevenSecondsThenIdle) {
    const struct {
        int secondsAgo;
        std::string expectedAfterStamp;  // "" for Idle
        const char* image;
    } cases[] = {
        // The text names the workstation already: only the frontend is added.
        {3, ": Workstation PC7 connected (Sales)", "KEY_ACTIVE"},
        {8, "", "KEY_GOOD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondsAgo);
        Globals::ExecuteSQL("DELETE FROM ActivityLog");
        AddEntry(c.secondsAgo, "Workstation PC7 connected");
        OpenWindow();
        LogIn();
        m_window->UpdateStatus();
        const std::string expected = c.expectedAfterStamp.empty() ? " Idle" : " " + Stamp() + c.expectedAfterStamp;
        EXPECT_EQ(StatusPanel("KEY_MESSAGE").Caption(), expected);
        EXPECT_EQ(StatusPanel("KEY_MESSAGE").ImageKey(), c.image);
        CloseWindow();
        m_service = std::make_unique<ScriptedServiceEnd>();
        m_env.Set("TESSALY_SERVER_PORT", std::to_string(m_service->Port()));
    }
}
}  // namespace

// The close countdown against the stand-in Access program on Xvfb: the dialog
// in this process (offscreen Qt), the Access window real.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <cstdlib>

#include "UtilTimeScale.h"
#include "frmClientTerminateFrontend.h"
#include "support/DesktopTestSupport.h"

namespace {

using namespace std::chrono_literals;

class StandInCloseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT only leaves SetUp; the framework then skips the test body but still
        // calls TearDown.
        ASSERT_TRUE(m_xvfb.Ok()) << m_xvfb.Error();
        ::setenv("TESSALY_TIME_SCALE", "0.05", 1);
    }
    void TearDown() override
    {
        // topLevelWidgets returns its list by value, so deleting a widget does not change the list
        // being walked.
        for (QWidget* top : QApplication::topLevelWidgets()) delete top;
        ::unsetenv("TESSALY_TIME_SCALE");
    }

    std::unique_ptr<StandIn> Start(std::map<std::string, std::string> env = {})
    {
        // The counter goes up before it is used, so the first program of a test is access1 and the
        // second would be access2.
        auto standIn = std::make_unique<StandIn>(m_dir, "access" + std::to_string(++m_count), std::vector<std::string>{"/data/sales.mdb"},
                                                 std::move(env));
        return standIn;
    }
    static QPointer<frmClientTerminateFrontend> Open(Desktop::WindowHandle window, int32_t seconds, bool force = false)
    {
        // The dialog has no parent and deletes itself. QPointer turns null at that moment, which
        // is how the callers learn that it has gone.
        QPointer<frmClientTerminateFrontend> dialog = new frmClientTerminateFrontend;
        dialog->ShowDialog(3, window, "Sales", seconds, force, "The database is closed for maintenance.");
        return dialog;
    }
    // Runs events until the dialog has gone; false when it is still there.
    // everVisible reports whether it was shown meanwhile.
    static bool WaitGone(const QPointer<frmClientTerminateFrontend>& dialog, bool* everVisible = nullptr)
    {
        // The condition is checked before any event runs, so a dialog that has already gone
        // succeeds at once. The flag is only ever set to true here: callers must start it at
        // false, and it tells what the polls saw.
        return QTest::qWaitFor(
            [&] {
                if (everVisible && dialog && dialog->isVisible()) *everVisible = true;
                return dialog.isNull();
            },
            15000);
    }
    // Waits for the program's end with this process's events running (the
    // dialog's timers drive the closing); its exit code.
    static std::optional<int> WaitExit(StandIn& standIn)
    {
        // The blocking wait for the code comes only after the process has ended, since no dialog
        // timer can fire during it. An empty result equals no exit code, so a timeout fails the
        // caller's comparison.
        if (!QTest::qWaitFor([&] { return !standIn.process->Running(); }, 15000)) return std::nullopt;
        return standIn.process->WaitExit(1s);
    }
    // The record lines that tell what happened to the program, in order.
    static std::vector<std::string> Steps(const StandIn& standIn)
    {
        std::vector<std::string> steps;
        std::istringstream lines(standIn.Records());
        std::string line;
        while (std::getline(lines, line)) {
            // rfind at position 0 is a starts-with test: "sigterm" also takes in
            // "sigterm-ignored", and "close-" takes in both "close-request" and "close-ignored".
            if (line.rfind("close-", 0) == 0 || line.rfind("sigterm", 0) == 0 || line.rfind("exit", 0) == 0) {
                steps.push_back(line);
            }
        }
        return steps;
    }

    // Members are destroyed in reverse order and after TearDown, so the display server outlasts
    // the folder and the dialogs.
    XvfbServer m_xvfb;
    TempDir m_dir;
    int m_count = 0;
};

TEST_F(StandInCloseTest, ZeroSecondsAsksAtOnceAndShowsNothing)
{
    auto access = Start();
    const Desktop::WindowHandle window = access->WaitMainWindow();
    ASSERT_NE(0u, window);
    auto dialog = Open(window, 0);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_FALSE(dialog->isVisible());
    // Sent within ShowDialog: no event of this process has run since.
    EXPECT_TRUE(WaitUntil([&] { return access->HasRecord("close-request"); }, 5s));
    bool everVisible = false;
    EXPECT_TRUE(WaitGone(dialog, &everVisible));
    EXPECT_FALSE(everVisible);
    EXPECT_EQ(0, WaitExit(*access));
    EXPECT_EQ((std::vector<std::string>{"close-request", "exit 0"}), Steps(*access));
}

TEST_F(StandInCloseTest, ObeyingProgramGoesAndTheDialogFollowsWithinAStep)
{
    auto access = Start();
    const Desktop::WindowHandle window = access->WaitMainWindow();
    auto dialog = Open(window, 60);
    ASSERT_TRUE(dialog && dialog->isVisible());
    dialog->CloseNow();
    ASSERT_EQ(0, WaitExit(*access));
    // Started once the exit has been seen, so the limit below measures the dialog's reaction and
    // not the program's own shutdown.
    QElapsedTimer sinceExit;
    sinceExit.start();
    EXPECT_TRUE(WaitGone(dialog));
    // One countdown step is 25 ms here; generous room for a loaded machine.
    EXPECT_LT(sinceExit.elapsed(), 2000);
    EXPECT_EQ((std::vector<std::string>{"close-request", "exit 0"}), Steps(*access));
}

TEST_F(StandInCloseTest, ProgramIgnoringTheCloseGetsSigtermAfterTheTenChecks)
{
    auto access = Start({{"TESSALY_STANDIN_IGNORE_CLOSE", "1"}});
    const Desktop::WindowHandle window = access->WaitMainWindow();
    QElapsedTimer elapsed;
    elapsed.start();
    auto dialog = Open(window, 0);
    // 143 is 128 plus 15, the number of SIGTERM.
    EXPECT_EQ(143, WaitExit(*access));
    // 250 ms scale to about 12.5 ms, so ten checks take about 125 ms; a SIGTERM clearly before
    // that would have cut the program's time short. The 5 ms are slack for the timers.
    EXPECT_GE(elapsed.elapsed(), 10 * Util::ScaledInterval(250) - 5);
    EXPECT_TRUE(WaitGone(dialog));
    EXPECT_EQ((std::vector<std::string>{"close-request", "close-ignored", "sigterm", "exit 143"}), Steps(*access));
}

TEST_F(StandInCloseTest, ProgramIgnoringSigtermTooIsKilled)
{
    auto access = Start({{"TESSALY_STANDIN_IGNORE_CLOSE", "1"}, {"TESSALY_STANDIN_IGNORE_TERM", "1"}});
    const Desktop::WindowHandle window = access->WaitMainWindow();
    auto dialog = Open(window, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return access->HasRecord("sigterm-ignored"); }, 15000));
    // SIGKILL cannot be caught, so the program writes no exit line; the code 137 (128 + 9) is the
    // evidence of the kill.
    EXPECT_EQ(128 + SIGKILL, WaitExit(*access));
    EXPECT_TRUE(WaitGone(dialog));
    // One run: one close request, one SIGTERM, then the kill.
    EXPECT_EQ((std::vector<std::string>{"close-request", "close-ignored", "sigterm-ignored"}), Steps(*access));
}

TEST_F(StandInCloseTest, UserClosingAccessMidCountdownRemovesTheDialog)
{
    auto access = Start();
    const Desktop::WindowHandle window = access->WaitMainWindow();
    // At this scale 90 s last about 4.5 s, which leaves room for the close below to arrive during
    // the countdown.
    auto dialog = Open(window, 90, true);
    ASSERT_TRUE(dialog && dialog->isVisible());
    ASSERT_TRUE(Desktop::RequestClose(window));  // the user's own close
    EXPECT_EQ(0, WaitExit(*access));
    EXPECT_TRUE(WaitGone(dialog));
    // The single request is the one sent by the test; the dialog adds none of its own.
    EXPECT_EQ((std::vector<std::string>{"close-request", "exit 0"}), Steps(*access));
}

TEST_F(StandInCloseTest, HandlesThatAreNoAccessWindowOpenNothing)
{
    OtherProgramWindow other;
    for (Desktop::WindowHandle window : {Desktop::WindowHandle{0}, Desktop::WindowHandle{0x7ffffff0}, other.Window()}) {
        auto dialog = Open(window, 0);
        bool everVisible = false;
        EXPECT_TRUE(WaitGone(dialog, &everVisible)) << window;
        EXPECT_FALSE(everVisible);
    }
    // The other program's window must survive: the dialog may not close a window just because its
    // handle is valid.
    EXPECT_TRUE(Desktop::IsWindow(other.Window()));
}

}  // namespace

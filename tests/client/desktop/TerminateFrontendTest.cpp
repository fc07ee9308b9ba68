// The close countdown dialog against a scripted Access window, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTest>
#include <algorithm>
#include <cstdlib>

#include "HTMLView.h"
#include "Icon.h"
#include "ScriptedAccessWindow.h"
#include "Win32Display.h"
#include "frmClientTerminateFrontend.h"

namespace {

class TerminateFrontendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TESSALY_TIME_SCALE", "0.05", 1);
        m_script = std::make_shared<ScriptedAccess>();
        frmClientTerminateFrontend::SetWindowOpener([this](Desktop::WindowHandle window) {
            m_openedHandle = window;
            return window == kAccessHandle ? std::make_unique<ScriptedAccessWindow>(m_script) : nullptr;
        });
    }
    void TearDown() override
    {
        for (QWidget* top : QApplication::topLevelWidgets()) delete top;
        frmClientTerminateFrontend::SetWindowOpener({});
        frmClientTerminateFrontend::SetClock({});
        ::unsetenv("TESSALY_TIME_SCALE");
    }

    QPointer<frmClientTerminateFrontend> Open(int32_t seconds, bool force, const std::string& message = "Please close.",
                                              Desktop::WindowHandle window = kAccessHandle)
    {
        QPointer<frmClientTerminateFrontend> dialog = new frmClientTerminateFrontend;
        dialog->ShowDialog(7, window, "Sales", seconds, force, message);
        return dialog;
    }
    // Lets events run until the dialog has gone (deleted).
    static bool Gone(const QPointer<frmClientTerminateFrontend>& dialog, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return dialog.isNull(); }, timeoutMs);
    }

    static constexpr Desktop::WindowHandle kAccessHandle = 0x2a00007;
    std::shared_ptr<ScriptedAccess> m_script;
    Desktop::WindowHandle m_openedHandle = 0;
};

TEST_F(TerminateFrontendTest, ForcedDialogOffersOnlyClosingNow)
{
    auto dialog = Open(90, true);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ("Sales [01:30]", dialog->windowTitle().toStdString());
    EXPECT_FALSE(dialog->cmdContinue->isEnabled());
    EXPECT_TRUE(dialog->cmdCloseNow->isEnabled());
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));

    QTest::mouseClick(dialog->cmdContinue, Qt::LeftButton);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->close());  // the close box and Alt+F4
    QTest::qWait(100);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(m_script->calls.empty());
}

TEST_F(TerminateFrontendTest, ContinueWorkingDismissesAndLeavesAccessRunning)
{
    auto dialog = Open(90, false);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    QTest::mouseClick(dialog->cmdContinue, Qt::LeftButton);
    EXPECT_TRUE(Gone(dialog));
    EXPECT_TRUE(m_script->exists);
    EXPECT_TRUE(m_script->calls.empty());
}

TEST_F(TerminateFrontendTest, UnforcedCloseBoxWorksUntilTheClosingStarts)
{
    auto dialog = Open(90, false);
    EXPECT_TRUE(dialog->close());
    EXPECT_TRUE(Gone(dialog));
    EXPECT_TRUE(m_script->calls.empty());

    m_script->obeysClose = false;
    auto closing = Open(90, false);
    QTest::mouseClick(closing->cmdCloseNow, Qt::LeftButton);
    EXPECT_TRUE(closing->Closing());
    EXPECT_FALSE(closing->cmdCloseNow->isEnabled());
    EXPECT_FALSE(closing->cmdContinue->isEnabled());
    EXPECT_FALSE(closing->close());
    EXPECT_FALSE(closing.isNull());
}

TEST_F(TerminateFrontendTest, NothingOpensForAHandleThatIsNoAccessWindow)
{
    auto dialog = Open(90, false, "x", 0x1234);
    EXPECT_EQ(0x1234u, m_openedHandle);
    EXPECT_TRUE(Gone(dialog));
    EXPECT_TRUE(m_script->calls.empty());
}

TEST_F(TerminateFrontendTest, ZeroSecondsClosesAtOnceWithoutShowingAnything)
{
    m_script->obeysClose = false;  // keep it there, so the dialog stays to watch
    auto dialog = Open(0, false);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(std::vector<std::string>{"close"}, m_script->calls);  // within ShowDialog
    EXPECT_FALSE(dialog->isVisible());
    m_script->exists = false;
    EXPECT_TRUE(Gone(dialog));
    EXPECT_FALSE(dialog);
}

TEST_F(TerminateFrontendTest, AccessClosedByTheUserRemovesTheDialogAndDoesNothingElse)
{
    auto dialog = Open(90, true);
    m_script->exists = false;
    EXPECT_TRUE(Gone(dialog, 2000));
    EXPECT_TRUE(m_script->calls.empty());
}

TEST_F(TerminateFrontendTest, ClosingEscalatesOneRunAtATime)
{
    m_script->obeysClose = false;
    m_script->obeysQuit = false;
    auto dialog = Open(0, false);
    // Countdown steps (every 25 ms here) and clicks during the run start nothing:
    // one close request, then after ten checks of 12.5 ms the quit, then the kill.
    QTest::qWait(30);
    dialog->CloseNow();
    EXPECT_EQ(std::vector<std::string>{"close"}, m_script->calls);
    EXPECT_TRUE(Gone(dialog));
    EXPECT_EQ((std::vector<std::string>{"close", "quit", "terminate"}), m_script->calls);
}

TEST_F(TerminateFrontendTest, ARunEndingWithTheWindowStillThereIsStartedAgain)
{
    m_script->obeysClose = false;
    m_script->obeysQuit = false;
    // Terminate fails, as for a process of another user.
    struct Stubborn : ScriptedAccessWindow {
        using ScriptedAccessWindow::ScriptedAccessWindow;
        bool Terminate() override { return false; }
    };
    frmClientTerminateFrontend::SetWindowOpener(
        [this](Desktop::WindowHandle) { return std::make_unique<Stubborn>(m_script); });
    auto dialog = Open(0, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_script->calls.size() >= 3; }, 5000));
    EXPECT_EQ((std::vector<std::string>{"close", "quit", "close"}), m_script->calls);
    m_script->exists = false;
    EXPECT_TRUE(Gone(dialog));
}

TEST_F(TerminateFrontendTest, TitleCountsDownFromTheInjectedClock)
{
    int64_t now = 10000;
    frmClientTerminateFrontend::SetClock([&] { return now; });
    auto dialog = Open(90, false);
    EXPECT_EQ("Sales [01:30]", dialog->windowTitle().toStdString());
    now += 60000;  // 30.5 s left, blink start at 22 s left
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->windowTitle() == "Sales [00:30]"; }, 2000));
    now = 10000 + 90500 - 249;  // under one second left: the closing starts
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_script->calls.empty(); }, 2000));
    EXPECT_EQ("close", m_script->calls.front());
    EXPECT_TRUE(Gone(dialog));
}

TEST_F(TerminateFrontendTest, LayoutFollowsTheMessageHeight)
{
    std::string longMessage;
    for (int i = 1; i <= 40; ++i) longMessage += "Line " + std::to_string(i) + "<br>";
    for (const std::string& message : {std::string("Please close Sales now."), longMessage}) {
        auto dialog = Open(90, false, "<b>" + message + "</b>");
        ASSERT_FALSE(dialog.isNull());
        HTMLView* viewer = dialog->txtMessage;
        EXPECT_EQ(QPoint(48, 16), viewer->pos());
        // The design's width, unless a message too long for it widens the window.
        if (message != longMessage) {
            EXPECT_EQ(329, viewer->width());
        }
        EXPECT_EQ(QRect(8, 8, 32, 32), dialog->Icon1->geometry());
        EXPECT_EQ(Icon::kWarning, dialog->Icon1->IconType());
        EXPECT_EQ(viewer->width() + 397 - 329, dialog->width());
        EXPECT_EQ(viewer->height() + 40 + 25, dialog->height()) << message;
        const QRect closeNow = dialog->cmdCloseNow->geometry(), keepOn = dialog->cmdContinue->geometry();
        EXPECT_EQ(QSize(121, 25), closeNow.size());
        EXPECT_EQ(QSize(121, 25), keepOn.size());
        EXPECT_EQ(viewer->geometry().bottom() + 1 + 16, closeNow.top());
        EXPECT_EQ(closeNow.top(), keepOn.top());
        EXPECT_EQ(8, keepOn.left() - (closeNow.right() + 1));
        EXPECT_LE(std::abs(dialog->width() - (keepOn.right() + 1) - closeNow.left()), 1);  // centred
        EXPECT_EQ(8, dialog->height() - (closeNow.bottom() + 1));
        EXPECT_EQ((Win32::DisplayWidth() - dialog->frameGeometry().width()) / 2, dialog->frameGeometry().left());
        // A third down the screen, unless that would put the caption above the
        // work area's top (the 40 lines do on the test's screen).
        const Win32::Rect area = Win32::DisplayWorkArea();
        EXPECT_EQ(std::max(area.Top, Win32::DisplayHeight() / 3 - dialog->frameGeometry().height() / 2),
                  dialog->frameGeometry().top());
        dialog->close();
        EXPECT_TRUE(Gone(dialog));
    }
}

TEST_F(TerminateFrontendTest, LongMessagesMakeTallerDialogs)
{
    auto shortOne = Open(90, false, "One line.");
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += "Line<br>";
    auto longOne = Open(90, false, lines);
    EXPECT_GT(longOne->txtMessage->height(), 10 * shortOne->txtMessage->height());
    EXPECT_GT(shortOne->txtMessage->height(), 5);
}

TEST_F(TerminateFrontendTest, AMessageTallerThanTheScreenScrollsAndTheCaptionStaysOnIt)
{
    std::string lines;
    for (int i = 1; i <= 90; ++i) lines += "Line " + std::to_string(i) + "<br>";
    auto dialog = Open(90, false, lines);
    ASSERT_FALSE(dialog.isNull());
    const Win32::Rect area = Win32::DisplayWorkArea();
    const QRect outer = dialog->frameGeometry();
    EXPECT_LE(outer.height(), area.Bottom - area.Top);
    EXPECT_GE(outer.top(), area.Top);
    EXPECT_LE(outer.bottom() + 1, area.Bottom);
    HTMLView* viewer = dialog->txtMessage;
    // No taller than half the screen: a long message scrolls. Its lines are
    // short, so a wider window would only add an empty area beside them.
    EXPECT_LE(outer.height(), (area.Bottom - area.Top) / 2);
    EXPECT_EQ(397, dialog->width());
    EXPECT_EQ(viewer->height() + 40 + 25, dialog->height());  // the layout's rule still holds
    const QScrollBar* scroll = viewer->Browser()->verticalScrollBar();
    EXPECT_GT(scroll->maximum(), 0);  // the rest of the message is a scroll away
    EXPECT_NE(Qt::ScrollBarAlwaysOff, viewer->Browser()->verticalScrollBarPolicy());
}

// A long text of long lines that would not fit at the design's width widens
// the window until it fits: no scroll bar, and still no taller than half the screen.
TEST_F(TerminateFrontendTest, ALongMessageWidensTheWindowUntilItFits)
{
    std::string paragraph;
    for (int i = 1; i <= 9; ++i)
        paragraph += "<p>Step " + std::to_string(i) + ": the order forms and the invoice reports change tonight.</p>";
    auto dialog = Open(90, false, paragraph);
    ASSERT_FALSE(dialog.isNull());
    HTMLView* viewer = dialog->txtMessage;
    const Win32::Rect area = Win32::DisplayWorkArea();
    EXPECT_LE(dialog->frameGeometry().height(), (area.Bottom - area.Top) / 2);
    EXPECT_GT(viewer->width(), 329);
    EXPECT_EQ(viewer->width() + 397 - 329, dialog->width());
    EXPECT_EQ(0, viewer->Browser()->verticalScrollBar()->maximum());  // the whole message shows
}

// Paragraphs too tall for any window scroll in one just wide enough that each
// takes the fewest lines: wider than the design, narrower than the widest
// window, whose right part would stay empty.
TEST_F(TerminateFrontendTest, ParagraphsTooTallForAnyWindowScrollAtTheWidthThatShortensThem)
{
    std::string paragraphs;
    for (int i = 1; i <= 40; ++i)
        paragraphs += "<p>Step " + std::to_string(i) + ": the order forms and the invoice reports change tonight.</p>";
    auto dialog = Open(90, false, paragraphs);
    ASSERT_FALSE(dialog.isNull());
    const Win32::Rect area = Win32::DisplayWorkArea();
    EXPECT_GT(dialog->width(), 397);
    EXPECT_LT(dialog->width(), std::min(2 * 397, (area.Right - area.Left) * 2 / 3));
    EXPECT_GT(dialog->txtMessage->Browser()->verticalScrollBar()->maximum(), 0);
}

}  // namespace

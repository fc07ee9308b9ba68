#include "frmClientTerminateFrontend.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>

#include "GlobalsErrors.h"
#include "HTMLView.h"
#include "Icon.h"
#include "UtilCountdown.h"
#include "UtilTime.h"
#include "UtilTimeScale.h"
#include "Win32Display.h"
#include "Win32Windows.h"

namespace {

frmClientTerminateFrontend::WindowOpener& Opener()
{
    static frmClientTerminateFrontend::WindowOpener opener;
    return opener;
}

frmClientTerminateFrontend::Clock& TickClock()
{
    static frmClientTerminateFrontend::Clock clock;
    return clock;
}

int64_t Now() { return TickClock() ? TickClock()() : Util::GetTickCountEx(); }

}  // namespace

void frmClientTerminateFrontend::SetWindowOpener(WindowOpener opener) { Opener() = std::move(opener); }

void frmClientTerminateFrontend::SetClock(Clock clock) { TickClock() = std::move(clock); }

frmClientTerminateFrontend::frmClientTerminateFrontend(QWidget* parent)
    : QWidget(parent, Win32::NoticeWindowFlags(true))
{
    Win32::MakeNotice(this, "frmClientTerminateFrontend");
    Icon1 = new Icon(this, Icon::kWarning);
    Icon1->setObjectName("Icon1");
    Icon1->move(8, 8);

    txtMessage = new HTMLView(this);
    txtMessage->setObjectName("txtMessage");
    txtMessage->setGeometry(kMessageLeft, kMessageTop, kMessageWidth, 33);
    txtMessage->SetScrollBars(false);
    txtMessage->SetBorderVisible(false);
    txtMessage->SetAutoSize(true);
    txtMessage->SetTahomaMode(true);

    cmdCloseNow = new QPushButton("Close Database Now", this);
    cmdCloseNow->setObjectName("cmdCloseNow");
    cmdCloseNow->resize(kButtonWidth, kButtonHeight);
    cmdContinue = new QPushButton("Continue Working", this);
    cmdContinue->setObjectName("cmdContinue");
    cmdContinue->resize(kButtonWidth, kButtonHeight);
    connect(cmdCloseNow, &QPushButton::clicked, this, [this] { CloseNow(); });
    connect(cmdContinue, &QPushButton::clicked, this, [this] { cmdContinue_Click(); });
    connect(txtMessage, &HTMLView::Resize, this, [this] { txtMessage_Resize(); });

    m_closeTimer = new QTimer(this);
    m_closeTimer->setSingleShot(true);
    m_closeTimer->setTimerType(Qt::PreciseTimer);
    connect(m_closeTimer, &QTimer::timeout, this, [this] { CloseTimer_Elapsed(); });

    m_tmrCountDown.SetEnabled(false);
    m_tmrCountDown.SetInterval(kStepMs);
    m_tmrCountDown.ThatTime = [this] { tmrCountDown_Timer(); };
    txtMessage_Resize();
}

frmClientTerminateFrontend::~frmClientTerminateFrontend() = default;

int32_t frmClientTerminateFrontend::BlinkLead(int32_t seconds) { return std::clamp(seconds / 4, 10, 30); }

int32_t frmClientTerminateFrontend::RemainingSeconds(int64_t now, int64_t deadline)
{
    const int64_t remaining = (deadline - now) / 1000;
    return static_cast<int32_t>(std::clamp<int64_t>(remaining, 0, INT32_MAX));
}

std::string frmClientTerminateFrontend::CountdownTitle(const std::string& name, int64_t now, int64_t deadline,
                                                       int64_t blinkStart)
{
    const int32_t remaining = RemainingSeconds(now, deadline);
    const bool blinkedAway = now > blinkStart && remaining > 0 && Util::IsBlinkOn(now);
    return blinkedAway ? name : name + " [" + Util::MMSS(remaining) + "]";
}

void frmClientTerminateFrontend::ShowDialog(int32_t /*frontendID*/, Desktop::WindowHandle window,
                                            const std::string& frontendName, int32_t seconds, bool force,
                                            const std::string& message)
{
    try {
        m_window = Opener() ? Opener()(window) : AccessMainWindow::Open(window);
        if (!m_window) {
            deleteLater();
            return;
        }
        m_name = frontendName;
        const int64_t now = Now();
        m_deadline = now + int64_t{seconds} * 1000 + 500;
        m_blinkStart = now + (int64_t{seconds} - BlinkLead(seconds)) * 1000;
        m_tmrCountDown.SetEnabled(true);
        tmrCountDown_Timer();
        if (m_unloading) return;
        txtMessage->SetHTMLText(message);
        txtMessage_Resize();
        if (force) {
            cmdContinue->setEnabled(false);
            DisableCloseButton();
        }
        if (seconds < 1) return;
        Win32::ShowOnTopWithoutFocus(this);
        txtMessage_Resize();  // with the frame the window has now
    } catch (...) {
        Globals::HandleError("frmClientTerminateFrontend.ShowDialog");
    }
}

void frmClientTerminateFrontend::tmrCountDown_Timer()
{
    try {
        if (m_unloading) return;
        if (!m_window || !m_window->Exists()) {
            Unload();
            return;
        }
        const int64_t now = Now();
        setWindowTitle(QString::fromStdString(CountdownTitle(m_name, now, m_deadline, m_blinkStart)));
        if (RemainingSeconds(now, m_deadline) < 1) CloseNow();
    } catch (...) {
        Globals::HandleError("frmClientTerminateFrontend.tmrCountDown_Timer");
    }
}

void frmClientTerminateFrontend::cmdContinue_Click() { Unload(); }

void frmClientTerminateFrontend::CloseNow()
{
    try {
        if (Closing() || !m_window) return;
        m_phase = ClosePhase::Checking;  // the run is on from here; CloseCheck sets the phase it is in
        cmdCloseNow->setEnabled(false);
        cmdContinue->setEnabled(false);
        DisableCloseButton();
        m_window->RequestClose();
        m_closeChecks = 0;
        CloseCheck();
    } catch (...) {
        Globals::HandleError("frmClientTerminateFrontend.CloseNow");
    }
}

// One of the checks after the close request; after the last one, SIGTERM.
void frmClientTerminateFrontend::CloseCheck()
{
    if (!m_window->Exists()) {
        EndCloseRun();
        return;
    }
    if (m_closeChecks < kCloseChecks) {
        ++m_closeChecks;
        m_phase = ClosePhase::Checking;
        m_closeTimer->start(static_cast<int>(Util::ScaledInterval(kCloseCheckMs)));
        return;
    }
    m_window->Quit();
    m_phase = ClosePhase::Quitting;
    m_closeTimer->start(static_cast<int>(Util::ScaledInterval(kQuitWaitMs)));
}

void frmClientTerminateFrontend::CloseTimer_Elapsed()
{
    try {
        if (m_phase == ClosePhase::Checking) {
            CloseCheck();
        } else if (m_phase == ClosePhase::Quitting) {
            if (m_window->Exists()) m_window->Terminate();
            EndCloseRun();
        }
    } catch (...) {
        Globals::HandleError("frmClientTerminateFrontend.CloseNow");
    }
}

// The dialog itself goes with the next countdown step that finds the window
// gone; one that finds it still there starts a new run.
void frmClientTerminateFrontend::EndCloseRun()
{
    m_phase = ClosePhase::Idle;
}

void frmClientTerminateFrontend::DisableCloseButton()
{
    if (m_closeDisabled) return;
    m_closeDisabled = true;
    const bool shown = isVisible();
    setWindowFlags(Win32::NoticeWindowFlags(false));  // hides a shown window
    if (shown) Win32::ShowOnTopWithoutFocus(this);
}

void frmClientTerminateFrontend::txtMessage_Resize()
{
    FitMessageOnScreen();
    // The message's margins stay those of the design whatever its width.
    const int insideWidth = txtMessage->width() + kInsideWidth - kMessageWidth;
    const int insideHeight = txtMessage->height() + kButtonBand + kButtonHeight;
    setFixedSize(insideWidth, insideHeight);
    const int top = insideHeight - kButtonHeight - kBottomMargin;
    cmdCloseNow->move(insideWidth / 2 - kButtonWidth - kButtonGap / 2, top);
    cmdContinue->move(insideWidth / 2 + kButtonGap / 2, top);
    PositionOnScreen();
}

// A long message makes no window taller than half the screen (a window as
// tall as the screen hides the user's work) and no narrow strip: the window
// first widens, up to twice its width and two thirds of the screen's, until
// the message fits; a message that does not fit even then scrolls, in a window
// only as wide as shortens it (many short lines scroll at the design's width
// rather than beside an empty half). On a low screen the caption (the
// countdown) and the buttons keep their room.
void frmClientTerminateFrontend::FitMessageOnScreen()
{
    const Win32::Rect area = Win32::DisplayWorkArea();
    const int room = MessageRoom(area);
    if (txtMessage->height() <= room || room <= 0) return;
    if (!txtMessage->AutoSize()) {  // fitted already; the frame has changed since
        txtMessage->resize(txtMessage->width(), room);
        return;
    }
    const int widest =
        std::max(kMessageWidth, std::min(2 * kInsideWidth, (area.Right - area.Left) * 2 / 3) - kInsideWidth + kMessageWidth);
    const int shortest = MessageHeightAt(widest);
    int width = widest;
    for (int candidate = kMessageWidth; candidate < widest; candidate += kWidenStep) {
        const int candidateHeight = MessageHeightAt(candidate);
        if (candidateHeight <= room || candidateHeight <= shortest) {
            width = candidate;
            break;
        }
    }
    const int height = MessageHeightAt(width);
    txtMessage->SetAutoSize(false);
    txtMessage->SetScrollBars(height > room);
    txtMessage->resize(width, std::min(height, room));
}

// The viewer's height on half the work area, less the frame, the buttons and
// their band; on a screen too low for that, what the screen leaves.
int frmClientTerminateFrontend::MessageRoom(const Win32::Rect& area) const
{
    const int screenHeight = area.Bottom - area.Top;
    const int chrome = FrameHeight() + kButtonBand + kButtonHeight;
    return std::max(screenHeight / 2 - chrome, std::min(kLeastMessageRoom, screenHeight - chrome));
}

// The height the viewer takes for its message at a width, as it sizes itself.
int frmClientTerminateFrontend::MessageHeightAt(int width) const
{
    const std::unique_ptr<QTextDocument> document(txtMessage->Browser()->document()->clone());
    document->setTextWidth(width);
    return static_cast<int>(std::ceil(document->size().height()));
}

// The title bar and borders; before the window manager has framed the
// window, the style's title bar with a border.
int frmClientTerminateFrontend::FrameHeight() const
{
    const int framed = frameGeometry().height() - height();
    if (framed > 0) return framed;
    return style()->pixelMetric(QStyle::PM_TitleBarHeight) + 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
}

// Centred across, a third down, and always whole on the work area.
void frmClientTerminateFrontend::PositionOnScreen()
{
    setWindowState(Qt::WindowNoState);
    const QSize outer = frameGeometry().size();
    const Win32::Rect area = Win32::DisplayWorkArea();
    const int left = (Win32::DisplayWidth() - outer.width()) / 2;
    const int top = Win32::DisplayHeight() / 3 - outer.height() / 2;
    move(std::clamp(left, area.Left, std::max(area.Left, area.Right - outer.width())),
         std::clamp(top, area.Top, std::max(area.Top, area.Bottom - FrameHeight() - height())));
}

void frmClientTerminateFrontend::Unload()
{
    if (m_unloading) return;
    m_unloading = true;
    m_tmrCountDown.SetEnabled(false);
    m_closeTimer->stop();
    close();
}

void frmClientTerminateFrontend::closeEvent(QCloseEvent* event)
{
    if (m_closeDisabled && !m_unloading) {
        event->ignore();
        return;
    }
    m_unloading = true;
    m_tmrCountDown.SetEnabled(false);
    m_closeTimer->stop();
    event->accept();
}

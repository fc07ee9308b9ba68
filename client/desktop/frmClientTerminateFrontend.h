#pragma once
// frmClientTerminateFrontend: the close countdown of one Access main window,
// opened in the user's session when the administrator asks to close a
// frontend. It shows the administrator's message, counts down in its title
// bar, lets the user close the database at once or (unless forced) go on
// working, and when the time is up closes the Access program: politely,
// then with SIGTERM, then with SIGKILL. It goes away by itself as soon as
// the window is gone.
//
// The dialog owns itself: created with new, it deletes itself when it is
// unloaded, also when ShowDialog finds no Access window to watch. It is a
// top-level window above all others that never takes the focus; Escape does
// nothing (there is no cancel button).
//
// Timing: the countdown step runs every 500 ms and the waits of the closing
// are 250 ms and 500 ms, all scaled by TESSALY_TIME_SCALE; the order's
// seconds are not scaled. The closing runs as timed steps, one run at a
// time: a countdown step or a click while a run is on starts nothing.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "AccessMainWindow.h"
#include "CTimer.h"
#include "Win32Display.h"

class HTMLView;
class Icon;
class QPushButton;
class QTimer;

class frmClientTerminateFrontend : public QWidget {
    Q_OBJECT
public:
    // Inside width and the controls' places, in pixels.
    static constexpr int kInsideWidth = 397;
    static constexpr int kButtonWidth = 121;
    static constexpr int kButtonHeight = 25;
    static constexpr int kMessageLeft = 48;
    static constexpr int kMessageTop = 16;
    static constexpr int kMessageWidth = 329;
    // Between the viewer's lower edge and the bottom, less the buttons.
    static constexpr int kButtonBand = 40;
    static constexpr int kButtonGap = 8;     // between the buttons
    static constexpr int kBottomMargin = 8;  // below the buttons
    // A long message's viewer: the widths tried, and the least height kept on a low screen.
    static constexpr int kWidenStep = 24;
    static constexpr int kLeastMessageRoom = 60;
    static constexpr int kCloseChecks = 10;
    static constexpr int kCloseCheckMs = 250;
    static constexpr int kQuitWaitMs = 500;
    static constexpr int kStepMs = 500;

    using WindowOpener = std::function<std::unique_ptr<AccessMainWindow>(Desktop::WindowHandle)>;
    using Clock = std::function<int64_t()>;

    explicit frmClientTerminateFrontend(QWidget* parent = nullptr);
    ~frmClientTerminateFrontend() override;

    // Starts the countdown for the window and shows the dialog (not for
    // seconds below 1: the closing starts at once and nothing is shown). A
    // handle that is no Access main window opens nothing.
    void ShowDialog(int32_t frontendID, Desktop::WindowHandle window, const std::string& frontendName,
                    int32_t seconds, bool force, const std::string& message);

    // Closes the Access program: the close request, up to ten checks 250 ms
    // apart, SIGTERM, 500 ms, SIGKILL. Nothing while a run is on.
    void CloseNow();
    // Takes the close box away and refuses every close by the user.
    void DisableCloseButton();
    bool CloseButtonDisabled() const { return m_closeDisabled; }
    // A close run is on (from the close request to its last check).
    bool Closing() const { return m_phase != ClosePhase::Idle; }

    HTMLView* txtMessage = nullptr;
    Icon* Icon1 = nullptr;
    QPushButton* cmdCloseNow = nullptr;
    QPushButton* cmdContinue = nullptr;

    // The blink lead: a quarter of the seconds, at least 10, at most 30.
    static int32_t BlinkLead(int32_t seconds);
    // Whole seconds left (towards zero), not below 0.
    static int32_t RemainingSeconds(int64_t now, int64_t deadline);
    // name + " [mm:ss]"; the suffix is left out after the blink start, while
    // time remains, in the half seconds when the blink is on.
    static std::string CountdownTitle(const std::string& name, int64_t now, int64_t deadline, int64_t blinkStart);

    // Test seams: how a handle becomes a watched window and the tick source
    // (Util::GetTickCountEx). Empty functions restore the defaults.
    static void SetWindowOpener(WindowOpener opener);
    static void SetClock(Clock clock);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class ClosePhase { Idle, Checking, Quitting };

    void tmrCountDown_Timer();
    void cmdContinue_Click();
    void txtMessage_Resize();
    void FitMessageOnScreen();
    int MessageRoom(const Win32::Rect& area) const;
    int MessageHeightAt(int width) const;
    int FrameHeight() const;
    void PositionOnScreen();
    void Unload();
    void CloseCheck();
    void CloseTimer_Elapsed();
    void EndCloseRun();

    std::unique_ptr<AccessMainWindow> m_window;
    std::string m_name;
    int64_t m_deadline = 0;
    int64_t m_blinkStart = 0;
    CTimer m_tmrCountDown;
    QTimer* m_closeTimer = nullptr;
    ClosePhase m_phase = ClosePhase::Idle;
    int m_closeChecks = 0;
    bool m_closeDisabled = false;
    bool m_unloading = false;
};

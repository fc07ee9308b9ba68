/*
 * Starts one frontend through the client service and shows a small loading window meanwhile. Start
 * takes over or opens the local link; hello and login go out, the end of the service's frontend
 * list triggers the start request, and the "done" answer starts a poll that unloads the window
 * once no message box is open. Lost links, time-outs and a vanished server go through Abort, which
 * shows one box and then unloads. Unload is the common end, and m_unloaded keeps it from running
 * twice. Message boxes let other events run, so code behind them checks through a QPointer that
 * the form still exists.
 */
#include "frmClientStartFrontend.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "DesktopLink.h"
#include "ErrorRecord.h"
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "HelperProcess.h"
#include "LauncherGreeting.h"
#include "LocalLink.h"
#include "ProgramHooks.h"
#include "LocalServiceListener.h"
#include "SocketClient.h"
#include "Twips.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"
#include "UtilNumbers.h"
#include "UtilPorts.h"
#include "UtilUserFullName.h"
#include "UtilWait.h"
#include "Win32Client.h"
#include "Win32Display.h"
#include "Win32Windows.h"

namespace {
constexpr const char* kAdvice =
    "Try restarting your computer and contact your system adminstrator if the problem persists.";
constexpr const char* kServerGone = "Server no longer available. Please try again shortly.";
}  // namespace

// CustomizeWindowHint switches off the default title bar buttons, so the window has just the
// title, the system menu and the close button, with none to minimize or maximize it.
frmClientStartFrontend::frmClientStartFrontend(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName("frmClientStartFrontend");
    setFixedSize(Twips::Pixels(kInsideWidth), Twips::Pixels(kInsideHeight));

    lblMessage = new QLabel(this);
    lblMessage->setObjectName("lblMessage");
    lblMessage->setTextFormat(Qt::PlainText);
    lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblMessage->move(Twips::Pixels(kLabelLeft), Twips::Pixels(kLabelTop));

    // Both timers are only prepared here: Start switches on the time-out, StartFrontendDone the
    // quit poll.
    tmrTimeout.SetEnabled(false);
    tmrTimeout.SetInterval(kTimeoutMs);
    tmrTimeout.ThatTime = [this] { tmrTimeout_Timer(); };
    tmrQuitTime.SetEnabled(false);
    tmrQuitTime.SetInterval(kQuitPollMs);
    tmrQuitTime.ThatTime = [this] { tmrQuitTime_Timer(); };
}

frmClientStartFrontend::~frmClientStartFrontend() {
    // The timers and the socket hold callbacks with a plain pointer to this form, so they are
    // stopped before its members go.
    tmrTimeout.SetEnabled(false);
    tmrQuitTime.SetEnabled(false);
    m_sck.reset();
}

std::string frmClientStartFrontend::LoadingText(const std::string& frontendName) {
    return frontendName + " is loading, please wait...";
}

// A name too long for the label gives up its end ("..."), never the
// sentence: the user must still read that the start is under way.
QString frmClientStartFrontend::FittedLoadingText(const std::string& frontendName) const {
    const QString whole = QString::fromStdString(LoadingText(frontendName));
    // An empty name leaves " is loading, please wait..." with its leading space, ready to be put
    // behind a shortened name.
    const QString sentence = QString::fromStdString(LoadingText(""));
    const QFontMetrics metrics(lblMessage->font());
    if (metrics.horizontalAdvance(whole) <= lblMessage->width()) return whole;
    // In a label 300 wide with a sentence of 180, the name gets 120. If the sentence alone is
    // wider than the label the difference is negative, and the limit below makes it 0.
    const int room = lblMessage->width() - metrics.horizontalAdvance(sentence);
    return metrics.elidedText(QString::fromStdString(frontendName), Qt::ElideRight, std::max(0, room)) + sentence;
}

std::string frmClientStartFrontend::UnableToStartText(const std::string& frontendName) {
    return "Unable to start " + frontendName + ".\r\n\r\n" + kAdvice;
}

// Returns without waiting for the frontend: the form lives on the heap and works from events until
// Unload has it deleted.
void frmClientStartFrontend::ShowModal(int32_t frontendID, const std::string& frontendName) {
    auto* form = new frmClientStartFrontend;
    Globals::KeepProcessAlive(form);
    form->Start(frontendID, frontendName);
}

void frmClientStartFrontend::ShowLoading(int32_t frontendID, const std::string& frontendName) {
    // Set first, and not cleared again, so that ShowLoadingOnce does nothing after this, whichever
    // of its callers comes next.
    m_loadingShown = true;
    m_FrontendID = frontendID;
    m_FrontendName = frontendName;
    setWindowTitle(QString::fromStdString(frontendName));
    // The label needs its final width before the next line, because FittedLoadingText measures the
    // name against it.
    lblMessage->resize(Twips::Pixels(kLabelWidth), lblMessage->sizeHint().height());
    lblMessage->setText(FittedLoadingText(frontendName));
    // The tool tip holds the full name, also when the label had to shorten it.
    lblMessage->setToolTip(QString::fromStdString(LoadingText(frontendName)));
    PlaceOnScreen();
    show();
    Win32::OfferMoveOnly(this, true);
}

void frmClientStartFrontend::Start(int32_t frontendID, const std::string& frontendName) {
    try {
        m_FrontendID = frontendID;
        m_FrontendName = frontendName;
        // The window appears after this delay or as soon as the link is up, whichever comes first.
        // With the form as context object, the call is dropped if the form is deleted before.
        QTimer::singleShot(ShowLoadingAfterMs, this, [this] { ShowLoadingOnce(); });
        // Runs from before the connection attempt, so a single limit covers connecting, logging in
        // and the service's work. A "done", a box from the service or Abort stops it.
        tmrTimeout.SetEnabled(true);

        Globals::LogMessage("Connecting to server");
        m_sck = std::make_unique<SocketClient>();
        // The callbacks are set before Adopt or Init gives the socket a link, so its first event
        // already finds a handler.
        m_sck->ConnectionEstablished = [this] { m_sck_ConnectionEstablished(); };
        m_sck->ConnectionLost = [this] { m_sck_ConnectionLost(); };
        m_sck->ConnectionRetryFailed = [this] { m_sck_ConnectionRetryFailed(); };
        m_sck->MessageReceived = [this](std::string_view message) { m_sck_MessageReceived(std::string(message)); };
        // The greeting said before the window's toolkit was loaded: its link
        // is this form's, and what the service answered meanwhile is handled
        // first, as if read here.
        std::vector<std::string> received;
        const int greeted = LauncherGreeting::Take(received);
        // A negative value means there is no greeted link to take over. In that case, or if Adopt
        // refuses it, the form connects for itself below.
        if (greeted >= 0 && m_sck->Adopt("127.0.0.1", Util::LocalPort(), kRetryIntervalMs, greeted)) {
            Globals::LogMessage("Connection Established");
            // The early answers are handled from the event loop, after Start has returned, because
            // handling one can open a box or unload the form.
            QTimer::singleShot(0, this, [this, received = std::move(received)] {
                QPointer<frmClientStartFrontend> self(this);
                for (const std::string& message : received) {
                    // The message before may have ended the form, so this is checked again ahead
                    // of each one.
                    if (!self || m_unloaded) return;
                    m_sck_MessageReceived(message);
                }
                ShowLoadingOnce();
            });
        } else {
            // On this path hello and login are still to be said; m_sck_ConnectionEstablished sends
            // them.
            m_sck->Init("127.0.0.1", Util::LocalPort(), kRetryIntervalMs);
        }
    } catch (...) {
        Globals::HandleError("frmClientStartFrontend.ShowModal");
    }
}

void frmClientStartFrontend::ShowLoadingOnce() {
    if (!m_loadingShown && !m_unloaded) ShowLoading(m_FrontendID, m_FrontendName);
}

void frmClientStartFrontend::PlaceOnScreen() {
    // Centred, but not beyond the top left corner: on a display 1920 wide a window of 400 starts
    // at 760, while one wider than the display starts at 0.
    move(std::max(0, (Win32::DisplayWidth() - width()) / 2), std::max(0, (Win32::DisplayHeight() - height()) / 2));
}

void frmClientStartFrontend::Unload() {
    if (m_unloaded) return;
    // Set before anything else, so a second call arriving during the steps below returns at once.
    m_unloaded = true;
    tmrTimeout.SetEnabled(false);
    tmrQuitTime.SetEnabled(false);
    if (m_sck) m_sck->Reset();
    hide();
    // Deletion is left to the event loop, since Unload is also called from the form's own timer
    // and message handlers, which must still return through it.
    deleteLater();
}

void frmClientStartFrontend::closeEvent(QCloseEvent* event) {
    event->accept();
    Unload();
}

// ---- the link ----

void frmClientStartFrontend::m_sck_ConnectionEstablished() {
    try {
        Globals::LogMessage("Connection Established");
        // A program that is not the client service gets nothing, and its
        // boxes never appear as the system's answers.
        if (!LocalServiceListener::IsTheService(*m_sck)) {
            // Treated like a failed connection: the user gets the "Service Unavailable" box and
            // the form ends.
            m_sck_ConnectionRetryFailed();
            return;
        }
        // The state starts afresh with the link, so ServerAvailableChanged does not take a first
        // "0" for a loss.
        m_ServerAvailable = false;
        SendMessage(LocalLink::HelloMessage(LocalLink::RemoteTypeUI));
        // The start request does not follow here; HandleMessage sends it when the service reports
        // the end of the list.
        SendMessage(LocalLink::UILogin(Util::FullUsername(), Util::UserFullName(), Win32::UserLocalSettingsAppDataPath()));
        ShowLoadingOnce();
    } catch (...) {
        Globals::HandleError("frmClientStartFrontend.m_sck_ConnectionEstablished");
    }
}

void frmClientStartFrontend::m_sck_ConnectionLost() {
    try {
        Globals::LogMessage("Connection Lost");
        Globals::LogMessage("Connection to client service has been lost, failing");
        // A lost link is final for this start: Abort resets the socket instead of waiting for a
        // new connection.
        Abort(UnableToStartText(m_FrontendName), "Service Failure");
    } catch (...) {
        Globals::HandleError("frmClientStartFrontend.m_sck_ConnectionLost");
    }
}

void frmClientStartFrontend::m_sck_ConnectionRetryFailed() {
    try {
        Globals::LogMessage("Unable to connect to the service, failing");
        Abort(UnableToStartText(m_FrontendName), "Service Unavailable");
    } catch (...) {
        Globals::HandleError("frmClientStartFrontend.m_sck_ConnectionRetryFailed");
    }
}

void frmClientStartFrontend::SendData(const std::string& context, const std::string& cmd,
                                      const std::vector<std::string>& params) {
    try {
        DesktopLink::Send(m_sck.get(), {}, context, cmd, params, true);
    } catch (...) {
        Globals::HandleError("frmClientStartFrontend.SendData");
    }
}

void frmClientStartFrontend::SendMessage(const LocalLink::Message& message) {
    SendData("", message.Command, message.Params);
}

void frmClientStartFrontend::m_sck_MessageReceived(const std::string& message) {
    try {
        if (message.empty()) return;  // keep-alive
        Globals::MaybeLogProtocolData(message, false, {});
        std::string context, cmd, data;
        Util::SplitMessage(message, context, cmd, data);
        HandleMessage(cmd, data);
    } catch (...) {
        ErrorRecord record = Globals::CaptureError();
        // Adds the message being handled to the report, as the error record alone would not show
        // which one failed.
        Globals::AppendDataToError(record, message);
        Globals::ReportError("frmClientStartFrontend.m_sck_MessageReceived", record);
    }
}

void frmClientStartFrontend::HandleMessage(const std::string& cmd, const std::string& data) {
    if (cmd == LocalLink::FrontendListBegin || cmd == LocalLink::FrontendEntry || cmd == LocalLink::FrontendAdd ||
        cmd == LocalLink::FrontendRemove || cmd == LocalLink::UpdatedBinary || cmd == LocalLink::FrontendUpdated) {
        // The service sends the list to every "UI"; the launcher only waits for its end.
    } else if (cmd == LocalLink::ServerAvailable) {
        // A message without parameters is read as an empty text, so that params[0] is not touched
        // when there is none.
        const std::vector<std::string> params = Util::SplitParams(data);
        ServerAvailableChanged(Util::toBool(params.empty() ? std::string() : params[0], false));
    } else if (cmd == LocalLink::FrontendListEnd) {
        SendMessage(LocalLink::StartFrontendRequest(m_FrontendID, m_FrontendName));
    } else if (cmd == LocalLink::StartHelper) {
        StartHelper();
    } else if (cmd == LocalLink::StartFrontendDone) {
        StartFrontendDone();
    } else if (cmd == LocalLink::MsgBox) {
        ShowServiceMessageBox(Util::SplitParams(data));
    } else {
        Globals::LogMessage("Unknown server message: " + cmd);
    }
}

// ---- the service's answers ----

void frmClientStartFrontend::ServerAvailableChanged(bool available) {
    // Only the step from available to unavailable ends the start. The sequence 0, 1, 0 aborts at
    // the third message; 0, 0 does not abort at all.
    const bool wasAvailable = m_ServerAvailable;
    m_ServerAvailable = available;
    // A first "0" is no failure: the service can start a cached version.
    if (wasAvailable && !available) Abort(kServerGone, {});
}

// Other messages are handled during the wait and may unload the form, so nothing here uses its
// members afterwards.
void frmClientStartFrontend::StartHelper() {
    HelperProcess::StartOnRequest();
    // The service goes on once the helper has logged in; meanwhile its
    // messages are handled as they come.
    Util::Wait(kHelperWaitMs);
}

void frmClientStartFrontend::ShowServiceMessageBox(std::vector<std::string> params) {
    // The box is the service's answer: no time-out box follows it, also when
    // the "done" behind it waits in the same read until the box is closed.
    tmrTimeout.SetEnabled(false);
    QPointer<frmClientStartFrontend> self(this);
    DesktopLink::ShowServiceMessageBox(std::move(params), Globals::Hooks().ProgramTitle);
    // Any box from the service ends the start once it is closed, whether or not a "done" has come.
    if (self) Unload();
}

void frmClientStartFrontend::StartFrontendDone() {
    Globals::LogMessage("Time to go, waiting for safe time to quit..");
    tmrTimeout.SetEnabled(false);
    // Unloading is left to the poll because this message can arrive while a box is still open,
    // with its code waiting further up the call stack.
    tmrQuitTime.SetEnabled(true);
}

// ---- ending ----

void frmClientStartFrontend::Abort(std::string message, const std::string& code) {
    if (m_unloaded) return;
    // The link goes before the box opens, so no further answer of the service is handled while the
    // user reads it.
    if (m_sck) m_sck->Reset();
    hide();
    // The failure is the answer: no time-out box follows it.
    tmrTimeout.SetEnabled(false);
    // The code forms a last paragraph, such as "Error code: Service Timeout". A vanished server
    // passes no code and gets its sentence alone.
    if (!code.empty()) message += "\r\n\r\nError code: " + code;
    QPointer<frmClientStartFrontend> self(this);
    Globals::MsgBox(message, Globals::MsgBoxStyle::OKOnly | Globals::MsgBoxStyle::Critical, m_FrontendName);
    if (self) Unload();
}

void frmClientStartFrontend::tmrTimeout_Timer() {
    try {
        Abort(kAdvice, "Service Timeout");
    } catch (...) {
        Globals::HandleError("frmClientStartFrontend.tmrTimeout_Timer");
    }
}

// While a box is open the early return leaves the timer running, so the check repeats every
// kQuitPollMs until the last box is closed.
void frmClientStartFrontend::tmrQuitTime_Timer() {
    try {
        // A box the service sent with its "done" stays until the user closes it.
        if (Globals::MsgBoxDepth() >= 1) return;
        Globals::LogMessage("Our work here is done.");
        tmrQuitTime.SetEnabled(false);
        if (m_sck) m_sck->Reset();
        Unload();
    } catch (...) {
        Globals::HandleError("frmClientStartFrontend.tmrQuitTime_Timer");
    }
}

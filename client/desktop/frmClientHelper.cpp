/*
 * Runs the per-user helper: it keeps a link to the client service, watches the session for Access
 * windows and carries out the service's orders. Load creates the instance, and Form_Load wires the
 * socket and starts the poll timer. Each poll compares the windows it finds with the table left by
 * the last one and reports starts and ends; the close and new-version orders consult the same
 * table. Setting the table's count to 0 forgets it, so that the next poll reports every open
 * database again, which a login and the reset order rely on.
 */
#include "frmClientHelper.h"

#include <QApplication>
#include <QCloseEvent>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

#include "AccessInteraction.h"
#include "AccessInteractionWindows.h"
#include "ComRuntime.h"
#include "DesktopLink.h"
#include "DesktopWindows.h"
#include "ForceFore.h"
#include "GlobalsClient.h"
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "GlobalsState.h"
#include "LocalLink.h"
#include "LocalServiceListener.h"
#include "ProgramHooks.h"
#include "SessionEnd.h"
#include "Socket.h"
#include "SocketClient.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"
#include "UtilNumbers.h"
#include "UtilPorts.h"
#include "UtilText.h"
#include "UtilTime.h"
#include "UtilTimeScale.h"
#include "UtilUserFullName.h"
#include "Win32Client.h"
#include "Win32UserFolders.h"
#include "frmClientNewVersion.h"
#include "frmClientTerminateFrontend.h"

namespace {
frmClientHelper* g_instance = nullptr;

// The debug-mode window: closing it unloads the helper.
class HelperDebugWindow : public QWidget {
public:
    explicit HelperDebugWindow(frmClientHelper* helper) : m_helper(helper) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        // The window refuses to close by itself: it stays until the helper's destructor deletes
        // it, after the event that asked for the unload has returned.
        event->ignore();
        if (m_helper) m_helper->Unload(frmClientHelper::vbFormControlMenu);
    }

private:
    frmClientHelper* m_helper;
};

// The forms of the desktop roles are the top-level widgets named "frm...".
bool OtherFormsOpen() {
    // The widget list belongs to QApplication, which a helper without a display may not have.
    // Hidden forms count as open too, since Qt lists every top-level widget.
    if (!Globals::GuiApplicationExists()) return false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const QString name = widget->objectName();
        if (name.startsWith("frm") && name != "frmClientHelper") return true;
    }
    return false;
}

std::string Decimal(int64_t value) { return std::to_string(value); }
}  // namespace

// Only prepares the poll timer; Form_Load switches it on once the socket's handlers are in place.
frmClientHelper::frmClientHelper(QObject* parent) : QObject(parent) {
    setObjectName("frmClientHelper");
    tmrAccessPoll.ThatTime = [this] { tmrAccessPoll_Timer(); };
    tmrAccessPoll.SetInterval(kPollIntervalMs);
}

frmClientHelper::~frmClientHelper() {
    // A later Load may have put another helper here; its pointer must survive the end of this one.
    if (g_instance == this) g_instance = nullptr;
    tmrAccessPoll.SetEnabled(false);
    m_sck.reset();
    delete m_debugWindow;
}

frmClientHelper* frmClientHelper::Load() {
    auto* helper = new frmClientHelper();
    // Set before Form_Load, so that Instance already answers while the helper loads.
    g_instance = helper;
    Globals::KeepProcessAlive(helper);
    helper->WatchSessionEnd();
    helper->Form_Load();
    return helper;
}

frmClientHelper* frmClientHelper::Instance() { return g_instance; }

// Polls at once instead of waiting for the timer, so that a new frontend is reported early. It
// does nothing without a helper, during an unload or while another form is open; the timer's next
// poll finds the window then.
void frmClientHelper::FrontendStarted() {
    if (g_instance && !g_instance->m_unloading && !OtherFormsOpen()) g_instance->CheckForAccessWindows();
}

void frmClientHelper::Form_Load() {
    try {
        std::string caption = Globals::Hooks().ProgramTitle + " Helper";
        // The new title is stored for the whole program, and ShowMessageBox uses it later. The
        // debug suffix is added afterwards, so it appears in the debug window's caption only.
        Globals::Hooks().ProgramTitle = caption;
        // Unattended: an error is written to the log and the helper goes on.
        Globals::SuppressErrorDialog() = true;
        caption += " Debug Mode";
        if (Globals::DebugMode() && Globals::GuiApplicationExists()) {
            m_debugWindow = new HelperDebugWindow(this);
            // The same name as the helper's own, which OtherFormsOpen leaves out; with any other
            // "frm" name this window would hold back the polls of FrontendStarted.
            m_debugWindow->setObjectName("frmClientHelper");
            m_debugWindow->setWindowTitle(QString::fromStdString(caption));
            m_debugWindow->resize(320, 120);
            m_debugWindow->show();
        }
        if (!Desktop::DisplayAvailable()) {
            const char* display = std::getenv("DISPLAY");
            Globals::LogMessage("No usable display (DISPLAY=\"" + std::string(display ? display : "") +
                                "\"): no Access window can be watched or started; the helper keeps its link");
        }
        m_sck = std::make_unique<SocketClient>();
        // The handlers are set before Init starts the connection, so that no event of the link can
        // come without one.
        m_sck->ConnectionEstablished = [this] { m_sck_ConnectionEstablished(); };
        m_sck->ConnectionLost = [this] { m_sck_ConnectionLost(); };
        m_sck->MessageReceived = [this](std::string_view message) { m_sck_MessageReceived(std::string(message)); };
        // Polling does not wait for the link. What it reports before the login is dropped, and the
        // login makes up for it by resetting the table.
        tmrAccessPoll.SetEnabled(true);
        m_sck->Init("127.0.0.1", Util::LocalPort(), kRetryIntervalMs);
    } catch (...) {
        Globals::HandleError("frmClientHelper.Form_Load");
    }
}

void frmClientHelper::WatchSessionEnd() {
    auto* sessionEnd = new SessionEnd(this);
    connect(sessionEnd, &SessionEnd::Ending, this, [this] { Unload(vbAppWindows); });
}

// Every way out leads here: the debug window, the session's end and the service's orders. The
// first call wins, and its mode is the one logged.
void frmClientHelper::Unload(int16_t unloadMode) {
    if (m_unloading) return;
    m_unloading = true;
    Form_QueryUnload(unloadMode);
    // Deferred to the event loop, because the caller may be a handler that still runs on this
    // object.
    deleteLater();
}

void frmClientHelper::Form_QueryUnload(int16_t unloadMode) {
    try {
        Globals::LogMessage("Client Helper exiting (" + Util::UnloadModeToString(unloadMode) + ")");
        // The timer stops before the link goes, so that no further timed poll starts during the
        // exit.
        tmrAccessPoll.SetEnabled(false);
        m_sck.reset();
        // Writes the pending count, which would otherwise be lost; the trimming follows, when the
        // exit's own lines are in the log.
        LogRepeatedPollErrors();
        Globals::TrimLogFile(1048576, 1572864);
    } catch (...) {
        Globals::HandleError("frmClientHelper.Form_QueryUnload");
    }
}

// The socket is gone once Form_QueryUnload has run, hence the null check.
bool frmClientHelper::LinkUp() const { return m_sck && m_sck->IsConnected(); }

// ---- the link ----

void frmClientHelper::m_sck_ConnectionEstablished() {
    try {
        Globals::LogMessage("Connection Established");
        // Checked before anything is sent: a listener that is not the service gets neither
        // greeting nor login.
        if (!LocalServiceListener::IsTheService(*m_sck)) {
            m_sck->Drop();
            return;
        }
        SendMessage(LocalLink::HelloMessage(LocalLink::RemoteTypeHelper));
        SendMessage(LocalLink::HelperLogin(Util::FullUsername(), Util::UserFullName(),
                                           Win32::UserLocalSettingsAppDataPath(), Win32::UserDesktopPath(),
                                           Win32::UserStartMenuProgramsPath()));
        // Forgets what earlier polls saw, since their reports may have been dropped while the link
        // was down. It comes after the login, so that the reports of the poll below follow it on
        // the link.
        m_RunningFrontendCount = 0;
        CheckForAccessWindows();
    } catch (...) {
        Globals::HandleError("frmClientHelper.m_sck_ConnectionEstablished");
    }
}

void frmClientHelper::m_sck_ConnectionLost() { Globals::LogMessage("Connection Lost"); }

// Errors of a send are handled here and not in the caller, so that one failed report need not
// break off the poll that makes it.
void frmClientHelper::SendData(const std::string& context, const std::string& cmd,
                               const std::vector<std::string>& params) {
    try {
        // While the link is down a message is dropped silently: the next
        // login reports every running frontend again.
        DesktopLink::Send(m_sck.get(), {}, context, cmd, params, false);
    } catch (...) {
        Globals::HandleError("frmClientHelper.SendData");
    }
}

void frmClientHelper::SendMessage(const LocalLink::Message& message) { SendData("", message.Command, message.Params); }

void frmClientHelper::m_sck_MessageReceived(const std::string& message) {
    try {
        if (message.empty()) return;  // keep-alive
        Globals::MaybeLogProtocolData(message, false, {});
        std::string context, cmd, data;
        Util::SplitMessage(message, context, cmd, data);
        HandleMessage(context, cmd, data);
    } catch (...) {
        ErrorRecord record = Globals::CaptureError();
        // The raw message goes into the error report, to show which order failed.
        Globals::AppendDataToError(record, message);
        Globals::ReportError("frmClientHelper.m_sck_MessageReceived", record);
    }
}

void frmClientHelper::HandleMessage(const std::string& outerContext, const std::string& outerCmd,
                                    const std::string& outerData) {
    // Working copies, because unwrapping replaces all three parts with those of the wrapped
    // message.
    std::string context = outerContext, cmd = outerCmd, data = outerData;
    DesktopLink::UnwrapPassThrough(context, cmd, data);
    struct Row {
        const char* command;
        size_t minimum;
    };
    // Each minimum is one more than the highest index the order's handler reads: StartFrontend
    // reads up to params[7], so 8. Raise it when a handler reads further. Commands not listed here
    // are not checked for length.
    static const Row rows[] = {{LocalLink::UpdatedBinary, 1}, {LocalLink::StartFrontend, 8},
                               {LocalLink::CloseFrontend, 6}, {LocalLink::NewVersion, 2}};
    const std::vector<std::string> params = Util::SplitParams(data);
    for (const Row& row : rows) {
        if (cmd == row.command && params.size() < row.minimum) {
            Globals::LogMessage("Invalid parameters on " + cmd);
            return;
        }
    }
    if (cmd == LocalLink::Terminate) {
        Globals::LogMessage("Terminating on request of service");
        // The socket is destroyed inside this call, so nothing after it may use the link.
        Unload(vbFormCode);
    } else if (cmd == LocalLink::UpdatedBinary) {
        UpdatedBinary(params[0]);
    } else if (cmd == LocalLink::StartFrontend) {
        StartFrontend(params);
    } else if (cmd == LocalLink::CloseFrontend) {
        CloseFrontend(params);
    } else if (cmd == LocalLink::ResetActiveFrontendsStatus) {
        // Makes every window look new to the poll that follows, which then reports each open
        // database again.
        m_RunningFrontendCount = 0;
        CheckForAccessWindows();
    } else if (cmd == LocalLink::MsgBox) {
        ShowMessageBox(params);
    } else if (cmd == LocalLink::ServerAvailable || cmd == LocalLink::FrontendUpdated) {
        // Nothing for the helper.
    } else if (cmd == LocalLink::NewVersion) {
        MaybeShowNewVersionMessage(Util::toLong(params[0], 0), params[1]);
    } else {
        Globals::LogMessage("Unknown server message: " + cmd);
    }
}

// ---- the orders ----

void frmClientHelper::UpdatedBinary(const std::string& path) {
    // The helper leaves only when the wait mode has started; otherwise it goes on running.
    if (GlobalsClient::StartClientUpgradeWaitMode(path)) Unload(vbFormCode);
}

void frmClientHelper::StartFrontend(const std::vector<std::string>& params) {
    // params[4] names the database file. An instance that has it open is brought to the front, and
    // no second one is started.
    ComPtr<IAccessApplication> running = AccessInteraction::FindOpenAccessObjectByDBFilename(params[4]);
    if (running) {
        Globals::LogMessage("Instance already running, we'll just foreground it");
        AutomationValue window;
        const HRESULT hr = running->GetValue("hWndAccessApp", &window);
        if (Failed(hr))
            RaiseError(ComRuntime::ErrorFromCall(hr, running.Get(), IID_IAccessApplication, "frmClientHelper.StartFrontend"));
        ForceFore::ForceForegroundWindow(
            static_cast<Desktop::WindowHandle>(Util::toLong(AccessInteraction::AutomationText(window), 0)));
        return;
    }
    AccessInteraction::StartFrontend(Util::toLong(params[0], 0), Util::toLong(params[1], 0), params[2], params[3],
                                     params[4], params[5], params[6], params[7]);
}

void frmClientHelper::CloseFrontend(const std::vector<std::string>& params) {
    const int32_t frontendID = Util::toLong(params[0], 0);
    const auto window = static_cast<Desktop::WindowHandle>(Util::toLong(params[1], 0));
    // Only a window that this helper saw running that frontend is closed: the
    // order names a window, and any other window of the session could be named.
    bool known = false;
    // Window and frontend must match in the same entry. A window that has changed to another
    // database was given frontend 0 by the poll, so an order that still names its old frontend is
    // ignored.
    for (int32_t i = 0; i < m_RunningFrontendCount; ++i) {
        const RunningFrontend& entry = m_RunningFrontends[static_cast<size_t>(i)];
        if (entry.hWnd == window && entry.FrontendID == frontendID) known = true;
    }
    if (!known) {
        Globals::LogMessage("Ignoring CLOSE_FRONTEND: window " + Decimal(window) + " is not a running instance of frontend #" +
                            Decimal(frontendID));
        return;
    }
    if (!Globals::GuiApplicationExists()) {
        Globals::LogMessage("Ignoring CLOSE_FRONTEND: no display to show the countdown on");
        return;
    }
    auto* dialog = new frmClientTerminateFrontend();
    dialog->ShowDialog(frontendID, window, params[2], Util::toLong(params[3], 0), Util::toBool(params[4], false),
                       params[5]);
}

void frmClientHelper::ShowMessageBox(std::vector<std::string> params) {
    DesktopLink::ShowServiceMessageBox(std::move(params), Globals::Hooks().ProgramTitle);
}

// Answers from the last poll's table, not from the windows themselves: a frontend started since
// then is not seen yet.
bool frmClientHelper::IsFrontendRunning(int32_t frontendID) const {
    for (int32_t i = 0; i < m_RunningFrontendCount && i < static_cast<int32_t>(m_RunningFrontends.size()); ++i) {
        if (m_RunningFrontends[static_cast<size_t>(i)].FrontendID == frontendID) return true;
    }
    return false;
}

void frmClientHelper::MaybeShowNewVersionMessage(int32_t frontendID, const std::string& frontendName) {
    try {
        if (!IsFrontendRunning(frontendID)) return;
        // One notice per frontend: a repeated order adds no second one while the first is open.
        if (frmClientNewVersion::IsOpen(frontendID)) return;
        if (!Globals::GuiApplicationExists()) {
            Globals::LogMessage("Not showing the new version of " + frontendName + ": no display");
            return;
        }
        auto* notice = new frmClientNewVersion();
        notice->ShowDialog(frontendID, frontendName);
    } catch (...) {
        Globals::HandleError("frmClientHelper.MaybeShowNewVersionMessage");
    }
}

// ---- the Access window watcher ----

void frmClientHelper::tmrAccessPoll_Timer() { CheckForAccessWindows(); }

// A full match needs the window, the frontend and the open database. A partial match leaves out
// the database, which is how the poll recognises a window that has changed files.
bool frmClientHelper::IsRunningFrontendEqual(const RunningFrontend& a, const RunningFrontend& b, bool partial) {
    if (a.hWnd != b.hWnd || a.FrontendID != b.FrontendID) return false;
    return partial || a.FullName == b.FullName;
}

// Gives the index of the first match, or -1. Only the first count entries are searched, so a table
// whose count was set to 0 matches nothing even though its vector is still filled.
int32_t frmClientHelper::FindRunningFrontend(const std::vector<RunningFrontend>& table, int32_t count,
                                             const RunningFrontend& item, bool partial) {
    const int32_t n = std::min(count, static_cast<int32_t>(table.size()));
    for (int32_t i = 0; i < n; ++i) {
        if (IsRunningFrontendEqual(table[static_cast<size_t>(i)], item, partial)) return i;
    }
    return -1;
}

// Closes Access's box about changes that cannot be made. Class, title and owner must fit before
// the children are read, so that other dialogs are left alone.
void frmClientHelper::DoCantMakeChangesCheck(Desktop::WindowHandle window) {
    if (window == 0) return;
    if (Desktop::WindowClassName(window) != "#32770") return;
    if (Desktop::WindowTitle(window) != "Microsoft Access") return;
    if (!AccessInteraction::IsUsersWindow(window)) return;
    for (const Desktop::WindowInfo& child : Desktop::ChildWindows(window)) {
        if (child.className != "MSOUNISTAT") continue;
        if (Util::StartsWith(child.title, "You can't make changes")) {
            Desktop::RequestClose(window);  // the close message, as the box's own close button
        }
        // The first MSOUNISTAT child decides; a box with another text there stays open.
        return;
    }
}

// Reads the window's marks first, then asks its Application object for version and database.
// Nothing is returned only when the instance disconnects during the reads; other failures of the
// required values are raised and end the whole poll.
std::optional<RunningFrontend> frmClientHelper::ReadRunningFrontend(Desktop::WindowHandle window) {
    const char* const source = "frmClientHelper.CheckForAccessWindows";
    RunningFrontend entry;
    entry.hWnd = window;
    const AccessInteraction::WindowMarks marks = AccessInteraction::GetWindowMarks(window);
    entry.FrontendID = marks.frontendID;
    entry.FrontendVersionID = marks.frontendVersionID;
    entry.StartTick = marks.startTick;
    ComPtr<IAccessApplication> application = AccessInteraction::GetAccessApplication(window, source);
    // Without the object the entry keeps its marks but has no FullName, so the poll stores it and
    // reports no start.
    if (!application) return entry;
    bool ended = false;
    auto read = [&](const char* name, AutomationValue& value) {
        const HRESULT hr = application->GetValue(name, &value);
        // A disconnect means that the instance has ended, which is no error; it is remembered here
        // and the caller stops.
        ended = ended || hr == RPC_E_DISCONNECTED;
        if (Failed(hr) && !ended) RaiseError(ComRuntime::ErrorFromCall(hr, application.Get(), IID_IAccessApplication, source));
        return hr == S_OK;
    };
    AutomationValue value;
    read("Version", value);
    if (ended) return std::nullopt;
    entry.AccessVersion = AccessInteraction::AutomationText(value);
    // Access may not tell its build: the version alone then.
    if (Succeeded(application->GetValue("Build", &value)))
        entry.AccessVersion += "." + AccessInteraction::AutomationText(value);
    if (read("CurrentProject.FullName", value)) entry.FullName = AccessInteraction::AutomationText(value);
    if (ended) return std::nullopt;
    return entry;
}

void frmClientHelper::CheckForAccessWindows() {
    // A call that arrives while a poll is under way returns at once, as two polls would work on
    // the same table.
    if (m_pollBusy) return;
    m_pollBusy = true;
    try {
        // The box in front is looked at first, then the first matching dialog of the session; any
        // further ones wait for later polls.
        DoCantMakeChangesCheck(Desktop::ForegroundWindow());
        const std::vector<Desktop::WindowInfo> topLevel = Desktop::TopLevelWindowClasses();
        for (const Desktop::WindowInfo& info : topLevel) {
            if (info.className == "#32770" && Desktop::WindowTitle(info.window) == "Microsoft Access" &&
                AccessInteraction::IsUsersWindow(info.window)) {
                DoCantMakeChangesCheck(info.window);
                break;
            }
        }

        std::vector<Desktop::WindowHandle> windows;
        for (const Desktop::WindowInfo& info : topLevel) {
            if (info.className == "OMain") windows.push_back(info.window);
        }
        // Only windows of this user are read and reported.
        windows = AccessInteraction::UsersWindows(windows);
        // The new table takes this order, so start reports go out by ascending window handle.
        std::sort(windows.begin(), windows.end());
        std::vector<RunningFrontend> fresh;
        fresh.reserve(windows.size());
        // An instance that ended between the listing and its read is ended.
        for (Desktop::WindowHandle window : windows)
            if (std::optional<RunningFrontend> entry = ReadRunningFrontend(window)) fresh.push_back(*entry);
        const auto freshCount = static_cast<int32_t>(fresh.size());

        // Ended instances, and windows that now show another database.
        const int32_t keptCount = std::min(m_RunningFrontendCount, static_cast<int32_t>(m_RunningFrontends.size()));
        // Example: the table holds window 70, frontend 5, "a.mdb", and the window now shows
        // "b.mdb". The full match fails and the end of frontend 5 is reported. The partial match
        // finds the window, and its new entry gets frontend 0. The loop for new instances then
        // finds no equal in the old table and reports a start with frontend 0 and "b.mdb".
        for (int32_t i = 0; i < keptCount; ++i) {
            const RunningFrontend kept = m_RunningFrontends[static_cast<size_t>(i)];
            if (FindRunningFrontend(fresh, freshCount, kept, false) >= 0) continue;
            // An entry without a database never had a start reported, so it gets no end either.
            if (!kept.FullName.empty()) SendMessage(LocalLink::FrontendEndReport(kept.FrontendID, kept.hWnd));
            const int32_t same = FindRunningFrontend(fresh, freshCount, kept, true);
            // The window is gone, or its frontend mark has changed; a changed one is handled as a
            // new instance below.
            if (same < 0) continue;
            RunningFrontend& changed = fresh[static_cast<size_t>(same)];
            changed.FrontendID = 0;
            changed.StartTick = 0;
            if (Desktop::IsWindow(changed.hWnd)) {
                // The marks on the window are cleared as well. The next poll reads them again, and
                // an old number there would differ from the 0 in the table and cause another end
                // and start.
                AccessInteraction::SetWindowFrontendID(changed.hWnd, 0);
                AccessInteraction::SetWindowStartTick(changed.hWnd, 0);
                Globals::LogMessage("Access instance " + Decimal(changed.hWnd) + " changed files");
            } else {
                Globals::LogMessage("Access instance " + Decimal(changed.hWnd) + " uhh.. disappaeared?");
            }
        }

        // New instances.
        for (const RunningFrontend& entry : fresh) {
            // Compares with the old table, which must therefore stay in place until this loop is
            // done.
            if (FindRunningFrontend(m_RunningFrontends, keptCount, entry, false) >= 0) continue;
            // Milliseconds from the marked start to this poll: a start at tick 5000 seen at tick
            // 8200 gives 3200. Without a mark it is 0.
            const int64_t loadTime = entry.StartTick != 0 ? Util::GetTickCountEx() - entry.StartTick : 0;
            // Not reported yet, but kept in the table. Once a later poll reads a database for it,
            // the entry no longer equals the kept one and is reported then.
            if (entry.FullName.empty()) continue;
            SendMessage(LocalLink::FrontendStartReport(entry.FrontendID, entry.hWnd, loadTime, entry.AccessVersion,
                                                       entry.FullName, entry.FrontendVersionID));
        }

        // Replaced only after all comparisons. A poll that throws earlier leaves the old table,
        // and the next one compares with that again.
        m_RunningFrontends = std::move(fresh);
        m_RunningFrontendCount = freshCount;
        PollSucceeded();
    } catch (...) {
        const ErrorRecord record = Globals::CaptureError();
        // Cleared before the failure is reported, on this path as on the normal one; a flag left
        // set would stop all later polls.
        m_pollBusy = false;
        PollFailed(record);
        return;
    }
    m_pollBusy = false;
}

// A poll error is reported once; while the next polls fail the same way they
// are only counted, and the count is logged when the failure changes or ends,
// and every ten minutes while it lasts.
void frmClientHelper::PollFailed(const ErrorRecord& record) {
    // The same error number from the same source counts as the same failure; a different message
    // text does not make it new.
    const bool repeat = m_hasPollError && record.Number == m_lastPollError.Number && record.Source == m_lastPollError.Source;
    if (repeat) {
        ++m_pollErrorRepeats;
        if (Util::GetTickCountEx() - m_pollErrorSummaryTick >= Util::ScaledInterval(kRepeatSummaryMs))
            LogRepeatedPollErrors();
        return;
    }
    // Must come before the new record is stored, because the summary quotes the old one. Example:
    // error A on four polls, then B: A is reported once, then "3 times" is logged for it, then B
    // is reported.
    LogRepeatedPollErrors();
    m_lastPollError = record;
    m_hasPollError = true;
    m_pollErrorSummaryTick = Util::GetTickCountEx();
    Globals::ReportError("frmClientHelper.CheckForAccessWindows", record);
}

void frmClientHelper::PollSucceeded() {
    LogRepeatedPollErrors();
    // After a good poll even the same failure is reported in full again.
    m_hasPollError = false;
}

// Writes the count of repeats, if there are any, and starts a new counting period. The first
// occurrence is not in the count, as PollFailed has reported it already.
void frmClientHelper::LogRepeatedPollErrors() {
    if (m_pollErrorRepeats > 0) {
        Globals::LogMessage("The last poll error came again " + Decimal(m_pollErrorRepeats) +
                            " times: " + Globals::FormatErrorOneLine(m_lastPollError));
    }
    m_pollErrorRepeats = 0;
    m_pollErrorSummaryTick = Util::GetTickCountEx();
}

#pragma once
// frmClientHelper: the per-user helper, one per process, hidden (a window
// only in debug mode). It keeps the local link to the client service as
// remote type "HELPER", carries out the service's orders for its user (start
// a frontend in Access, close one after a countdown, tell of a new version,
// show a box, end, hand over to a new executable) and watches the user's
// Access main windows once a second, reporting each running frontend
// ("FRONTEND_START") and its end ("FRONTEND_END").
//
// The link is trusted only when the kernel says that its far end belongs to
// the uid that owns the client service's pid file: a program of another user
// listening on the local port receives nothing, and the link is tried again.
//
// The helper owns its socket client, its poll timer and the table of the last
// completed poll. The dialogs it opens own themselves. Without a display it
// runs on the core application object: boxes answer themselves, no dialog
// opens, and it keeps serving the link.

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CTimer.h"
#include "ErrorRecord.h"
#include "RunningFrontend.h"

class QWidget;
class SocketClient;
namespace LocalLink {
struct Message;
}

class frmClientHelper : public QObject {
    Q_OBJECT
public:
    static constexpr int32_t kPollIntervalMs = 1000;
    static constexpr int32_t kRetryIntervalMs = 5000;
    // A repeating poll error is summed up at least this often.
    static constexpr int32_t kRepeatSummaryMs = 600000;
    // Unload modes, as Util::UnloadModeToString names them.
    static constexpr int16_t vbFormControlMenu = 0;
    static constexpr int16_t vbFormCode = 1;
    static constexpr int16_t vbAppWindows = 2;  // the session ends

    explicit frmClientHelper(QObject* parent = nullptr);
    ~frmClientHelper() override;

    // The helper role: creates the form, keeps the process alive while it is
    // loaded and starts it.
    static frmClientHelper* Load();
    // The helper of this process, if loaded.
    static frmClientHelper* Instance();
    // Right after the helper has started Access: polls at once when the
    // helper's form is the process's only form (no dialog open).
    static void FrontendStarted();

    void Form_Load();
    // Form_QueryUnload, then the form goes (deleted later); the process ends
    // with its last form. Never cancelled; a second call does nothing.
    void Unload(int16_t unloadMode);

    // One poll of the Access main windows.
    void CheckForAccessWindows();
    // Closes the window when it is Access's "You can't make changes" box.
    void DoCantMakeChangesCheck(Desktop::WindowHandle window);
    static int32_t FindRunningFrontend(const std::vector<RunningFrontend>& table, int32_t count,
                                       const RunningFrontend& item, bool partial);
    static bool IsRunningFrontendEqual(const RunningFrontend& a, const RunningFrontend& b, bool partial);
    bool IsFrontendRunning(int32_t frontendID) const;
    void MaybeShowNewVersionMessage(int32_t frontendID, const std::string& frontendName);

    // Sends one message on the link (dropped while it is down).
    virtual void SendData(const std::string& context, const std::string& cmd, const std::vector<std::string>& params);

    void SendMessage(const LocalLink::Message& message);

    // One message as the service sent it; a "PASS_THROUGH" is taken apart first.
    void HandleMessage(const std::string& context, const std::string& cmd, const std::string& data);

    CTimer tmrAccessPoll;
    std::vector<RunningFrontend> m_RunningFrontends;
    int32_t m_RunningFrontendCount = 0;

    bool LinkUp() const;

private:
    void m_sck_ConnectionEstablished();
    void m_sck_ConnectionLost();
    void m_sck_MessageReceived(const std::string& message);
    void tmrAccessPoll_Timer();
    void Form_QueryUnload(int16_t unloadMode);
    // SIGTERM and SIGHUP (the session ends) unload the helper.
    void WatchSessionEnd();

    void StartFrontend(const std::vector<std::string>& params);
    void CloseFrontend(const std::vector<std::string>& params);
    void ShowMessageBox(std::vector<std::string> params);
    void UpdatedBinary(const std::string& path);
    // The instance of an Access main window; none when its program ended
    // while it was read (its automation object disconnected meanwhile).
    std::optional<RunningFrontend> ReadRunningFrontend(Desktop::WindowHandle window);
    void PollFailed(const ErrorRecord& record);
    void PollSucceeded();
    void LogRepeatedPollErrors();

    std::unique_ptr<SocketClient> m_sck;
    QWidget* m_debugWindow = nullptr;
    bool m_pollBusy = false;
    bool m_unloading = false;
    // The last poll error and how often it came again since it was reported.
    ErrorRecord m_lastPollError;
    bool m_hasPollError = false;
    int64_t m_pollErrorRepeats = 0;
    int64_t m_pollErrorSummaryTick = 0;
};

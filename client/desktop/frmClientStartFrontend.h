#pragma once
// frmClientStartFrontend: the launcher, the short-lived window that a
// frontend's shortcut runs ("-start_frontend <id> <name>"). It says that the
// frontend is loading, asks the client service over the local link (remote
// type "UI") to start the frontend once the service has sent the user's
// frontend list, starts the per-user helper when the service says none runs,
// shows the service's message box, and ends when the service reports that its
// work is done. It never starts Access itself.
//
// Every failure (no service, a listener that is not the service, the link
// lost, nothing done within the time limit, the server gone while waiting)
// ends in one critical box titled with the frontend's name, and the end.
//
// The form owns its socket client and its two timers. Unloading deletes it
// later; ShowModal's form keeps the process alive until then. Boxes and the
// helper's wait run the event loop, so a handler may find its form unloaded
// (or gone) when they return.

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CTimer.h"

class QLabel;
class SocketClient;
namespace LocalLink {
struct Message;
}

class frmClientStartFrontend : public QWidget {
    Q_OBJECT
public:
    // Documented intervals (CTimer and Util::Wait scale them).
    static constexpr int32_t kTimeoutMs = 30000;
    static constexpr int32_t kQuitPollMs = 50;
    static constexpr int32_t kRetryIntervalMs = 1000;
    static constexpr int32_t kHelperWaitMs = 2000;
    // The window's inside and the label, in twips.
    static constexpr int32_t kInsideWidth = 5550;
    static constexpr int32_t kInsideHeight = 1875;
    static constexpr int32_t kLabelLeft = 120;
    static constexpr int32_t kLabelTop = 840;
    static constexpr int32_t kLabelWidth = 5325;

    explicit frmClientStartFrontend(QWidget* parent = nullptr);
    ~frmClientStartFrontend() override;

    // The launcher role: a new form that keeps the process alive, started
    // for the frontend. Returns at once; the process lives as long as the form.
    static void ShowModal(int32_t frontendID, const std::string& frontendName);
    // Starts the time limit and connects (or takes the link that
    // LauncherGreeting greeted on); the window for the frontend shows once
    // the greeting is on its way, or after ShowLoadingAfterMs when the link
    // is not up by then: drawing it (fonts, the display's first round trips)
    // costs more than the whole link, and the greeting is what the service
    // waits for.
    void Start(int32_t frontendID, const std::string& frontendName);
    static constexpr int32_t ShowLoadingAfterMs = 100;
    // Only the window: captioned with the name, saying that it is loading.
    void ShowLoading(int32_t frontendID, const std::string& frontendName);
    // Drops the link, hides the window and deletes the form later. A second
    // call does nothing.
    void Unload();

    // "<name> is loading, please wait..."
    static std::string LoadingText(const std::string& frontendName);
    // The loading text as it fits the label.
    QString FittedLoadingText(const std::string& frontendName) const;
    // "Unable to start <name>." and the advice, as the link failures say it.
    static std::string UnableToStartText(const std::string& frontendName);

    int32_t FrontendID() const { return m_FrontendID; }
    const std::string& FrontendName() const { return m_FrontendName; }
    bool ServerAvailable() const { return m_ServerAvailable; }
    bool Unloaded() const { return m_unloaded; }

    QLabel* lblMessage = nullptr;
    CTimer tmrTimeout;
    CTimer tmrQuitTime;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void m_sck_ConnectionEstablished();
    void m_sck_ConnectionLost();
    void m_sck_ConnectionRetryFailed();
    void m_sck_MessageReceived(const std::string& message);
    void HandleMessage(const std::string& cmd, const std::string& data);
    void SendData(const std::string& context, const std::string& cmd, const std::vector<std::string>& params);
    void SendMessage(const LocalLink::Message& message);
    void ServerAvailableChanged(bool available);
    void StartHelper();
    void ShowServiceMessageBox(std::vector<std::string> params);
    void StartFrontendDone();
    // The common failure exit: one critical box titled with the frontend's
    // name ("Error code: " and the code below the message when there is
    // one), then the form unloads.
    void Abort(std::string message, const std::string& code);
    void tmrTimeout_Timer();
    void tmrQuitTime_Timer();
    void PlaceOnScreen();
    // The loading window, unless it is shown already or the form is unloading.
    void ShowLoadingOnce();

    int32_t m_FrontendID = 0;
    std::string m_FrontendName;
    bool m_ServerAvailable = false;
    bool m_unloaded = false;
    bool m_loadingShown = false;
    std::unique_ptr<SocketClient> m_sck;
};

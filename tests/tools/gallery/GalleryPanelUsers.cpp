// The control panel's Users and Workstations tabs and the three dialogs of
// those tabs and of closing frontends: users grouped by domain, workstations
// with live connections (and with the old row of one installed again), the workstation details, the connection method and
// the close dialog. The repository, settings and log go to a folder of the
// gallery's own.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "GalleryScene.h"
#include "GridControl.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServer.h"
#include "GlobalsServerRepository.h"
#include "ProgramHooks.h"
#include "ServerMain_ConnWorkstation.h"
#include "ServicePaths.h"
#include "SocketServer.h"
#include "UtilMessage.h"
#include "frmServerMain.h"
#include "frmServerMainFrontendClose.h"
#include "frmServerMainWorkstation.h"
#include "frmServerMainWorkstationConnMethod.h"

namespace {
// Opens the real panel window or one of its dialogs over a small made-up office and hands the
// widget back to the gallery. The scenes first pass through UseMachine, which points the process
// at a shared temporary folder and fills its database on the first call. The tab scenes then go
// through OpenPanelOnTab, where a socket server in this same process plays the service: it waits
// for the window's login, then sends messages whose IDs and UUIDs match the database rows. The
// dialog scenes need no connection and get their answers from the callbacks of GalleryAccess.
// Waiting is done by running the Qt event loop, since window and service share one thread.
template <class Condition>
bool Spin(Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // The condition is tested before the clock, so one that already holds returns true at once
        // without handling any events. After five seconds the caller gets false instead of a
        // gallery that hangs.
        if (timer.elapsed() > 5000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Unlike Spin this waits for nothing in particular: it keeps events flowing for 300 ms so that the
// window can be mapped, sized and painted. Each pass handles events for at most 20 ms, so the
// clock is looked at regularly.
void Settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A machine of these scenes' own, made once; every scene points the process at it.
void UseMachine() {
    // Static, so the folder lasts until the program ends; a local one would be deleted on return,
    // under the open database.
    static QTemporaryDir folder;
    const std::string path = folder.path().toStdString();
    ::setenv("TESSALY_ROOT", path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
    Globals::Hooks().NameProgram("Server");
    Globals::Hooks().DatabasePath = GlobalsServer::DatabasePath;
    Globals::Hooks().UpdateDatabaseFormat = GlobalsServer::UpdateDatabaseFormat;
    Globals::SetLogFilePath(path + "/QAVServer.log");
    GlobalsServer::SetRepositoryPath(path + "/repository/");
    static bool made = false;
    // The settings above are process-wide and other scenes may have pointed them elsewhere, so
    // they are set again on each call. What follows inserts rows with fixed IDs and must run once.
    if (made) return;
    made = true;
    QDir().mkpath(QString::fromStdString(path + "/repository"));
    // A database left open by another scene is let go before the template is copied and opened
    // under the new repository path.
    Globals::CloseDatabase();
    QFile::copy(QString(GALLERY_BIN_DIR) + "/QAVServerTemplate.mdb",
                QString::fromStdString(path + "/repository/Frontends.mdb"));
    Globals::InitializeDatabase();
    // The IDs are written out because the later rows, the service's messages and GalleryAccess
    // refer to them by number.
    Globals::ExecuteSQL("INSERT INTO Frontends (FrontendID, FrontendName) VALUES (1, 'Sales')");
    Globals::ExecuteSQL(
        "INSERT INTO Workstations (WorkstationID, WorkstationUUID, ComputerName, DomainName, LastConnected, "
        "ClientVersion, ClientIP, OSString, LastUserID, InstalledAccessVersions, InstallLocation) VALUES "
        "(1, '{6F9619FF-8B86-4011-B42D-00C04FC964FF}', 'PC7', 'OFFICE', '2026-12-14 09:12:00', '1.4.0', '10.0.0.7', 'Windows XP Service Pack 2', 1, "
        "'8,9,11', '/opt/tessaly'), "
        "(2, '{A3C1E2B4-5D6F-4A7B-8C9D-0E1F2A3B4C5D}', 'PC8', 'OFFICE', '2026-12-14 09:40:00', '1.4.0', '10.0.0.8', 'Windows 2000 Service Pack 4', 2, "
        "'9', '/srv/machines/office-pc8-build-h7731/target/usr/lib/access-tessaly/Client/'), "
        "(3, '{17E4D2C9-90AB-4CDE-8F01-23456789ABCD}', 'LAPTOP3', 'SALES', '2026-12-11 17:02:00', '1.3.2', '10.0.1.3', 'Windows 7', 3, '11', "
        "'/opt/tessaly')");
    // The names carry three prefixes for the grouping by domain: OFFICE and SALES with two users
    // each, and PC8 with one local account. LastWorkstationID refers to the workstation rows 1 to
    // 3 above.
    Globals::ExecuteSQL(
        "INSERT INTO Users (UserID, WindowsUsername, FullName, LastWorkstationID, LastTimeSeen) VALUES "
        "(1, 'OFFICE\\alice', 'Alice Moss', 1, '2026-12-14 09:12:00'), "
        "(2, 'OFFICE\\bob', 'Bob Lane', 2, '2026-12-14 09:40:00'), "
        "(3, 'SALES\\carol', 'Carol Fry', 3, '2026-12-11 17:02:00'), "
        "(4, 'PC8\\admin', 'Local admin', 2, '2026-12-01 08:00:00'), "
        "(5, 'SALES\\dan', 'Dan Hart', 3, '2026-12-10 11:30:00')");
    QDir().mkpath(QString::fromStdString(Svc::RunFolder()));
    // The pid written is the gallery's own, so a reader of the file finds a process that is really
    // running.
    QFile pid(QString::fromStdString(Svc::PidFilePath("QAVServer")));
    if (pid.open(QIODevice::WriteOnly)) pid.write(std::to_string(::getpid()).c_str());
}

// A service end that answers the login and reports two connected workstations,
// once for each scene's window.
class UsersGalleryService {
public:
    UsersGalleryService() {
        // The newest connection becomes the one Send writes to, and its message count starts at
        // zero.
        m_server.ClientConnected = [this](int32_t id) { m_client = id, m_received = 0; };
        m_server.MessageReceived = [this](int32_t, std::string_view) { ++m_received; };
        // Port 0 lets the system choose a free port, so that no fixed one has to be available;
        // Port() tells which it became.
        m_server.Init(0, "127.0.0.1");
    }
    int32_t Port() const { return m_server.ListeningPort(); }
    // Each scene's window logs in anew: what an earlier one sent is forgotten.
    void Forget() { m_client = -1, m_received = 0; }
    // The messages are counted, not read: a connected client that has sent two counts as logged
    // in. False means that this did not happen within five seconds.
    bool WaitLogin() { return Spin([this] { return m_client >= 0 && m_received >= 2; }); }
    // The message goes to the client in m_client, so call this after WaitLogin has returned true;
    // before that the ID may still be -1.
    void Send(const std::string& command, const std::vector<std::string>& params) {
        m_server.SendData(Util::BuildMessage("", command, Util::JoinParams(params)), m_client);
    }

private:
    SocketServer m_server;
    int32_t m_client = -1;
    int m_received = 0;
};

// The order matters: the port must be in the environment and the old login forgotten before the
// window loads, or WaitLogin could be satisfied by the previous window's messages. With live false
// the port is 1 and the wait is skipped. If the login does not come in time, the window is still
// returned, without the live rows.
frmServerMain* OpenPanelOnTab(int tab, bool live) {
    UseMachine();
    static UsersGalleryService service;
    ::setenv("TESSALY_SERVER_PORT", live ? std::to_string(service.Port()).c_str() : "1", 1);
    service.Forget();
    auto* window = new frmServerMain;
    window->Load();
    window->show();
    if (live && service.WaitLogin()) {
        service.Send("LOGIN_OK", {GlobalsServer::DatabasePath()});
        service.Send("WORKSTATION_CONNECT", {"1", "1", "{6F9619FF-8B86-4011-B42D-00C04FC964FF}", "PC7", "OFFICE", "broadcast:SRV1"});
        service.Send("WORKSTATION_CONNECT", {"2", "2", "{A3C1E2B4-5D6F-4A7B-8C9D-0E1F2A3B4C5D}", "PC8", "OFFICE", "fixed:SRV2"});
        // One push that is finished and one under way, so both kinds of text can be seen. The
        // figures agree with each other: 1133474 of 81228800 bytes is 1.4 %.
        service.Send("WORKSTATION_TRANSFER", {"1", "1", "Version 2.0.0 sent: a patch from version 1.0.0, whole; "
                                                        "1133474 bytes on the wire for 81228800 (1.4 %)"});
        service.Send("WORKSTATION_TRANSFER", {"2", "2", "Version 2.0.0: sending Sales.mdb as a patch from version "
                                                        "1.0.0 (912345 bytes for 79123456)"});
        service.Send("HELPER_CONNECT", {"1", "1", "60000", "1", "OFFICE\\alice", "Alice Moss"});
        service.Send("HELPER_CONNECT", {"2", "1", "60000", "2", "OFFICE\\bob", "Bob Lane"});
        service.Send("FRONTEND_START", {"1", "1", "1", "1", "100", "5000", "11", "/x/Sales.mdb"});
        // The text follows from the messages above: two workstations, two helpers and one started
        // frontend. Change one and this must change too, or the wait runs its full five seconds
        // before the scene goes on.
        Spin([window] { return window->StatusMessage() == "2 workstations, 2 users, 1 open frontend"; });
    }
    // The tab is chosen and given time to settle before Form_Resize, so that the layout uses the
    // final window size; the lists are refreshed last.
    window->tabMain->setCurrentIndex(tab);
    Settle();
    window->Form_Resize();
    window->UpdateUsers();
    window->UpdateWorkstations();
    return window;
}

// Stands in for the main window behind the dialogs. Workstation 2 is the one it knows, PC8 in the
// database, and other IDs give null. Sending reports failure, and no running instances are
// offered.
PanelWindowAccess GalleryAccess() {
    PanelWindowAccess access;
    access.GetWorkstationByWorkstationID = [](int32_t id) -> std::shared_ptr<ServerMain_ConnWorkstation> {
        if (id != 2) return nullptr;
        auto ws = std::make_shared<ServerMain_ConnWorkstation>();
        ws->WorkstationID = 2;
        ws->DiscoverMethod = "fixed:SRV2";
        return ws;
    };
    access.SendData = [](const std::string&, const std::string&, const std::vector<std::string>&) { return false; };
    access.SelectedFrontendID = [] { return 1; };
    access.SelectedFrontendName = [] { return std::string("Sales"); };
    access.SelectedInstanceRows = [] { return std::vector<int32_t>(); };
    access.SelectedFrontendOpenInstanceByRow = [](int32_t) { return nullptr; };
    return access;
}
}  // namespace

TESSALY_GALLERY_SCENE("panel-users-grouped-by-domain", [] {
    frmServerMain* window = OpenPanelOnTab(frmServerMain::TabUsers, true);
    window->lxpUsers_Click("KEY_GROUP_DOMAIN");
    return window;
});

TESSALY_GALLERY_SCENE("panel-workstations-live", [] {
    return OpenPanelOnTab(frmServerMain::TabWorkstations, true);
});

// The same list scrolled to its last column, where the push to each connected
// workstation shows how it goes.
TESSALY_GALLERY_SCENE("panel-workstations-transfer", [] {
    frmServerMain* window = OpenPanelOnTab(frmServerMain::TabWorkstations, true);
    // Runs after the scene has returned, when the list has been laid out and the scroll bar's
    // maximum is known. With the window as context, the call is dropped if the window is destroyed
    // first.
    QTimer::singleShot(300, window, [window] {
        QScrollBar* sideways = window->grdWorkstations->View()->horizontalScrollBar();
        sideways->setValue(sideways->maximum());
    });
    return window;
});

TESSALY_GALLERY_SCENE("panel-workstation-details", [] {
    UseMachine();
    auto* dialog = new frmServerMainWorkstation(GalleryAccess());
    // The ID has to be 2, the one workstation that GalleryAccess can look up.
    dialog->Fill(2);
    dialog->show();
    return dialog;
});

TESSALY_GALLERY_SCENE("panel-workstation-connection-method", [] {
    UseMachine();
    auto* dialog = new frmServerMainWorkstationConnMethod(GalleryAccess());
    dialog->Prepare(2, "PC8", "fixed:SRV2");
    dialog->show();
    return dialog;
});

TESSALY_GALLERY_SCENE("panel-disconnect-users", [] {
    UseMachine();
    auto* dialog = new frmServerMainFrontendClose(GalleryAccess());
    dialog->show();
    return dialog;
});

// PC8 purged and installed again: its old row, from before, beside the row of
// the new installation, which is connected; the identity column tells them
// apart. The last scene of this machine: the old row stays.
TESSALY_GALLERY_SCENE("panel-workstations-reinstalled", [] {
    UseMachine();
    // Shares name, domain and address with row 2 but has a UUID of its own. The service reports
    // PC8 with the ID and UUID of row 2, so this row gets no connection.
    Globals::ExecuteSQL(
        "INSERT INTO Workstations (WorkstationID, WorkstationUUID, ComputerName, DomainName, LastConnected, "
        "ClientVersion, ClientIP, OSString) VALUES (4, '{0D5E21A7-3B9C-4F61-8E2A-5C7D90B41F3E}', 'PC8', "
        "'OFFICE', '2026-11-02 16:20:00', '1.3.2', '10.0.0.8', 'Windows 2000 Service Pack 4')");
    return OpenPanelOnTab(frmServerMain::TabWorkstations, true);
});

// The control panel's main window and its status strip: logged in to a
// service of the gallery's own, with the newest activity and the live counts,
// and with no service to log in to. The repository, settings and log go to a
// folder of the gallery's own.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "GalleryPanelRepository.h"
#include "GalleryScene.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServer.h"
#include "GlobalsServerRepository.h"
#include "JetValue.h"
#include "ProgramHooks.h"
#include "ServicePaths.h"
#include "SocketServer.h"
#include "UtilMessage.h"
#include "frmServerMain.h"

namespace {
template <class Condition>
bool Spin(Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 5000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The folder, the repository with a few rows and the server service's pid
// file, made once for both scenes.
const std::string& Machine() {
    static QTemporaryDir folder;
    static const std::string root = [] {
        const std::string path = folder.path().toStdString();
        OpenGalleryRepository(path);
        for (const char* name : {"Sales", "Stock", "Payroll"})
            Globals::ExecuteSQL("INSERT INTO Frontends (FrontendName) VALUES (?)", {std::string(name)});
        Globals::ExecuteSQL("INSERT INTO Workstations (ComputerName, DomainName) VALUES ('PC7', 'OFFICE')");
        QDir().mkpath(QString::fromStdString(Svc::RunFolder()));
        QFile pid(QString::fromStdString(Svc::PidFilePath("QAVServer")));
        if (pid.open(QIODevice::WriteOnly)) pid.write(std::to_string(::getpid()).c_str());
        return path;
    }();
    return root;
}

// The gallery's server service: answers the login and sends a snapshot.
class GalleryServerService {
public:
    GalleryServerService() {
        m_server.ClientConnected = [this](int32_t id) { m_client = id; };
        m_server.MessageReceived = [this](int32_t, std::string_view) { ++m_received; };
        m_server.Init(0, "127.0.0.1");
    }
    int32_t Port() const { return m_server.ListeningPort(); }
    bool WaitLogin() { return Spin([this] { return m_client >= 0 && m_received >= 2; }); }
    void Send(const std::string& command, const std::vector<std::string>& params) {
        m_server.SendData(Util::BuildMessage("", command, Util::JoinParams(params)), m_client);
    }

private:
    SocketServer m_server;
    int32_t m_client = -1;
    int m_received = 0;
};

GalleryServerService& Service() {
    static GalleryServerService service;
    return service;
}

frmServerMain* OpenPanel() {
    auto* window = new frmServerMain;
    window->Load();
    window->show();
    // Laid out again once the window manager has given the window its size.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
    window->Form_Resize();
    return window;
}
}  // namespace

TESSALY_GALLERY_SCENE("panel-status-logged-in", [] {
    Machine();
    const std::string now = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss").toStdString();
    Globals::ExecuteSQL(
        "INSERT INTO ActivityLog (LogTimeStamp, LogEntryTypeID, LogText, FrontendID, WorkstationID) VALUES "
        "(?, 4, 'Frontend started: Sales 1.2', 1, (SELECT MAX(WorkstationID) FROM Workstations))",
        {Jet::Date{now}});
    ::setenv("TESSALY_SERVER_PORT", std::to_string(Service().Port()).c_str(), 1);
    frmServerMain* window = OpenPanel();
    if (Service().WaitLogin()) {
        GalleryServerService& service = Service();
        service.Send("LOGIN_OK", {GlobalsServer::DatabasePath()});
        service.Send("WORKSTATION_CONNECT", {"1", "1", "{U1}", "PC7", "OFFICE", "fixed"});
        service.Send("WORKSTATION_CONNECT", {"2", "2", "{U2}", "PC8", "OFFICE", "fixed"});
        service.Send("HELPER_CONNECT", {"1", "1", "60000", "1", "OFFICE\\alice", "Alice"});
        service.Send("HELPER_CONNECT", {"2", "1", "60000", "2", "OFFICE\\bob", "Bob"});
        service.Send("HELPER_CONNECT", {"2", "2", "60000", "3", "OFFICE\\carol", "Carol"});
        service.Send("FRONTEND_START", {"1", "1", "1", "1", "100", "5000", "11", "/x/Sales.mdb"});
        service.Send("FRONTEND_START", {"2", "2", "2", "2", "200", "5000", "11", "/x/Stock.mdb"});
        Spin([window] { return window->StatusMessage() == "2 workstations, 3 users, 2 open frontends"; });
    }
    window->UpdateStatus();
    return window;
});

TESSALY_GALLERY_SCENE("panel-status-not-connected", [] {
    Machine();
    // A port nobody listens on.
    ::setenv("TESSALY_SERVER_PORT", "1", 1);
    frmServerMain* window = OpenPanel();
    window->UpdateStatus();
    return window;
});

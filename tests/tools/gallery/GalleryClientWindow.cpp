// The client window "Vudare Vizizereduv": the switchboard with frontend icons,
// the advanced tab with a history that holds a revoked version, and the look
// while the server is away. A client service of the gallery's own, on a port
// of its own, feeds the window as the real one would; the window's settings
// and log go to a folder of the gallery's own.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFont>
#include <QPainter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "GalleryScene.h"
#include "GlobalsLog.h"
#include "ProgramHooks.h"
#include "SocketServer.h"
#include "UtilMessage.h"
#include "frmClientMain.h"

namespace {

QTemporaryDir& Folder() {
    static QTemporaryDir folder;
    return folder;
}

// The gallery's client service: one window at a time.
class GalleryService {
public:
    GalleryService() {
        m_server.ClientConnected = [this](int32_t id) { m_client = id; };
        m_server.MessageReceived = [this](int32_t, std::string_view) { ++m_received; };
        m_server.Init(0, "127.0.0.1");
    }
    int32_t Port() const { return m_server.ListeningPort(); }
    // Waits (a few seconds at most) until the window has logged in.
    bool WaitLogin() {
        return Spin([this] { return m_client >= 0 && m_received >= 2; });
    }
    void Send(const std::string& command, const std::vector<std::string>& params = {}) {
        m_server.SendData(Util::BuildMessage("", command, Util::JoinParams(params)), m_client);
    }
    void Reset() {
        m_client = -1;
        m_received = 0;
    }
    template <class Condition>
    static bool Spin(Condition condition) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > 5000) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

private:
    SocketServer m_server;
    int32_t m_client = -1;
    int m_received = 0;
};

GalleryService& Service() {
    static GalleryService service;
    return service;
}

// A 48-pixel icon: a coloured tile with a letter.
std::string IconFile(const char* name, const QColor& colour) {
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(colour.darker(150));
    painter.drawRoundedRect(QRectF(2, 2, 44, 44), 8, 8);
    painter.setPen(Qt::white);
    QFont font;
    font.setPixelSize(28);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 48, 48), Qt::AlignCenter, QString(QChar(name[0])));
    painter.end();
    const std::string file = std::string(name) + ".png";
    image.save(QString::fromStdString(Folder().path().toStdString() + "/" + file));
    return file;
}

std::vector<std::string> Entry(int id, const char* name, const char* version, const std::string& icon) {
    return {std::to_string(id), "WORKSTATION\\ann", name, Folder().path().toStdString() + "/", std::string(name) + ".mdb",
            "", "1", version, icon, "", ""};
}

// Opens the window with the frontend list complete and the server as given.
frmClientMain* OpenWindow(bool serverUp) {
    const std::string folder = Folder().path().toStdString();
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    // The gallery's service is the client service: its pid file is the gallery's.
    ::setenv("TESSALY_ROOT", folder.c_str(), 1);
    Globals::Hooks().NameProgram("Client");
    QDir().mkpath(QString::fromStdString(folder + "/run/access-tessaly"));
    QFile pid(QString::fromStdString(folder + "/run/access-tessaly/QAVClient.pid"));
    if (pid.open(QIODevice::WriteOnly)) pid.write("1\n");
    ::setenv("TESSALY_LOCAL_PORT", std::to_string(Service().Port()).c_str(), 1);
    Globals::SetLogFilePath(folder + "/QAVClient.log");
    Service().Reset();
    auto* window = new frmClientMain;
    window->Load();
    if (!Service().WaitLogin()) return window;
    if (serverUp) Service().Send("SERVER_AVAILABLE", {"1"});
    Service().Send("FRONTEND_LIST_BEGIN");
    Service().Send("FRONTEND_ENTRY", Entry(7, "Sales", "2.0.0", IconFile("Sales", QColor(0, 120, 200))));
    Service().Send("FRONTEND_ENTRY", Entry(8, "Stock Control", "1.4.2", IconFile("Stock", QColor(40, 150, 60))));
    Service().Send("FRONTEND_ENTRY", Entry(9, "Payroll", "3.1.0", IconFile("Payroll", QColor(200, 90, 30))));
    Service().Send("FRONTEND_ENTRY", Entry(10, "Customer Contacts", "1.0.0", ""));  // the built-in icon
    Service().Send("FRONTEND_LIST_END");
    GalleryService::Spin([window] { return window->ListComplete(); });
    return window;
}

std::vector<std::string> Version(int id, const char* friendly, const char* notes, const char* date, bool revoked) {
    return {"7", std::to_string(id), friendly, notes, "", date, "1", "0", revoked ? "1" : "0"};
}

TESSALY_GALLERY_SCENE("client-switchboard", [] {
    frmClientMain* window = OpenWindow(true);
    return static_cast<QWidget*>(window);
});

TESSALY_GALLERY_SCENE("client-advanced-history", [] {
    frmClientMain* window = OpenWindow(true);
    window->tabMain->setCurrentIndex(1);
    window->lvwAdvanced->setCurrentIndex(window->lvwAdvanced->model()->index(0, 0));
    window->LoadAdvanced(7, true);
    Service().Send("FRONTEND_VERSION_HISTORY_BEGIN", {"7"});
    Service().Send("FRONTEND_VERSION_HISTORY_ENTRY", Version(1, "1.0.0", "", "#2024-01-15 09:00:00#", false));
    Service().Send("FRONTEND_VERSION_HISTORY_ENTRY",
                   Version(2, "1.1.0", "Faster <b>order</b> search.<br>New customer report.",
                           "#2024-03-02 14:30:00#", false));
    Service().Send("FRONTEND_VERSION_HISTORY_ENTRY",
                   Version(3, "1.2.0", "Withdrawn: the invoice totals were rounded wrongly.", "#2024-06-20 08:15:00#",
                           true));
    Service().Send("FRONTEND_VERSION_HISTORY_ENTRY",
                   Version(4, "2.0.0",
                           "<p>New layout of every form.</p><p>Invoice totals corrected. The customer list now "
                           "opens at the last customer used, the order form remembers its filter, and the "
                           "monthly report can be sent by mail straight from its preview window.</p>",
                           "#2024-07-01 16:45:00#", false));
    Service().Send("FRONTEND_VERSION_HISTORY_END", {"7"});
    GalleryService::Spin([window] { return window->History().Count() == 4; });
    return static_cast<QWidget*>(window);
});

TESSALY_GALLERY_SCENE("client-disconnected", [] {
    frmClientMain* window = OpenWindow(false);
    window->tabMain->setCurrentIndex(1);
    return static_cast<QWidget*>(window);
});

}  // namespace

// The control panel's Frontends page at work: frontends with icons of their
// own, one locked out (red, bold), the selected frontend's releases with
// their notes as preview lines (a revoked one in grey) and the users running
// it now. The repository, the frontends' sources and the log go to a folder
// of the scene's own; a scripted service end reports the running instances.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "CurrentRow.h"
#include "GalleryPanelRepository.h"
#include "GalleryScene.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServer.h"
#include "GlobalsServerRepository.h"
#include "GridControl.h"
#include "JetValue.h"
#include "ProgramHooks.h"
#include "ServicePaths.h"
#include "SocketServer.h"
#include "UtilMessage.h"
#include "clsServerMainFrontend.h"
#include "frmServerMain.h"
#include "support/LoadableFrontend.h"

namespace {
// Builds a panel window in which frontends, releases and running users can be seen together.
// PrepareMachine opens a fresh repository, draws the icons, adds four frontends with their
// releases and returns the ID of Orders, with the IDs of its releases in a vector. The scene then
// starts a socket server in this process, lets the window log in to it and reports two running
// instances using those same IDs. Database and messages therefore have to be made in that order.
// Once the instances have arrived, the window is refreshed with Orders and one of its releases
// selected.
template <class Condition>
bool Spin(Condition condition, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void WriteIcon(const std::string& path, const QColor& color, const QString& letter) {
    QImage image(32, 32, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; without this the corners outside the rounded square
    // would show whatever was in memory.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(color);
    painter.setPen(color.darker());
    // One pixel is left free on each side of the 32 by 32 image, so the outline is not cut off at
    // the edge.
    painter.drawRoundedRect(1, 1, 30, 30, 6, 6);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(22);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, letter);
    // Painting has to be finished before the image is read for saving.
    painter.end();
    image.save(QString::fromStdString(path), "PNG");
}

// Saves through the panel's own record class rather than by SQL, so the row is filled the way that
// class does it. The callers use the returned number as the new row's FrontendID. An empty icon
// path gives a frontend without an icon of its own.
int32_t AddFrontend(const std::string& dev, const std::string& name, const std::string& description,
                    const std::string& icon) {
    clsServerMainFrontend record = LoadableFrontend(dev, name, "Items (ID INTEGER PRIMARY KEY, Name TEXT(50))");
    record.Description = description;
    record.IconFile = icon;
    auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = 0");
    return record.SaveToRecordset(*rs, true);
}

// Returns the new release's ID by reading the highest one straight after the insert. This relies
// on IDs that rise and on no other insert coming in between.
int32_t AddVersion(int32_t frontendID, const char* number, const char* date, bool released, bool revoked,
                   bool forced, const char* notes) {
    Globals::ExecuteSQL(
        "INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber, CommitDate, Released, Revoked, "
        "RequiredUpdate, VersionDescription) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {int64_t{frontendID}, std::string(number), Jet::Date{date}, released, revoked, forced, std::string(notes)});
    return static_cast<int32_t>(
        Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT max(FrontendVersionID) FROM FrontendVersions", 0)));
}

// A machine of the scene's own; the database of an earlier scene is closed first.
int32_t PrepareMachine(std::vector<int32_t>& versions) {
    static QTemporaryDir folder;
    const std::string root = folder.path().toStdString();
    // OpenGalleryRepository copies the template over Frontends.mdb in this folder, and on a second
    // run that same database could still be open.
    Globals::CloseDatabase();
    OpenGalleryRepository(root);
    const std::string icons = root + "/icons/";
    // QImage does not create folders when it saves, so this has to come before the icons are
    // written.
    std::filesystem::create_directories(icons);
    WriteIcon(icons + "accounts.png", QColor(0x2e, 0x7d, 0x32), "A");
    WriteIcon(icons + "orders.png", QColor(0x15, 0x65, 0xc0), "O");
    WriteIcon(icons + "stock.png", QColor(0xef, 0x6c, 0x00), "S");
    const std::string dev = root + "/dev/";
    AddFrontend(dev, "Accounts", "Ledgers, invoices and the monthly close", icons + "accounts.png");
    const int32_t orders = AddFrontend(dev, "Orders", "Order entry for the sales desk", icons + "orders.png");
    const int32_t stock = AddFrontend(dev, "Stock", "Warehouse stock and deliveries", icons + "stock.png");
    AddFrontend(dev, "Timesheets", "Hours booked per project and week", "");
    // Stock is the frontend shown as locked out: IsAvailable is cleared after it has been saved.
    Globals::ExecuteSQL("UPDATE Frontends SET IsAvailable = ? WHERE FrontendID = ?", {false, int64_t{stock}});
    // The ID is not kept, because the vector holds the releases of Orders alone.
    AddVersion(stock, "3.0", "2026-11-02 09:00:00", true, false, false, "");
    // The scene picks releases by position: 0 is 1.0, 1 is 1.1, 2 is 1.2 and 3 is 1.3. A release
    // put in between would shift them. The three flags are released, revoked and required, so 1.1
    // is a required update and 1.2 is revoked.
    versions.push_back(AddVersion(orders, "1.0", "2026-09-01 08:30:00", true, false, false,
                                  "<p>First release for the <b>sales desk</b>.</p>"));
    versions.push_back(AddVersion(orders, "1.1", "2026-10-12 14:05:00", true, false, true,
                                  "<p>Faster customer search; the order form remembers the last customer.</p>"));
    versions.push_back(AddVersion(orders, "1.2", "2026-11-20 10:45:00", true, true, false,
                                  "<p>Withdrawn: printing failed on A5 paper.</p>"));
    versions.push_back(AddVersion(orders, "1.3", "2026-12-01 16:20:00", true, false, false, ""));
    std::filesystem::create_directories(Svc::RunFolder());
    // The temporary stream is closed at the end of the statement, so the pid is on disk before the
    // window is made.
    std::ofstream(Svc::PidFilePath("QAVServer")) << ::getpid() << "\n";
    return orders;
}

// The scene's server service: answers the login and reports the instances.
class SceneService {
public:
    SceneService() {
        m_server.ClientConnected = [this](int32_t id) { m_client = id; };
        m_server.MessageReceived = [this](int32_t, std::string_view) { ++m_received; };
        // The system picks a free port, which Port() passes on to the scene.
        m_server.Init(0, "127.0.0.1");
    }
    int32_t Port() const { return m_server.ListeningPort(); }
    // Two messages from a connected client are taken as the login, whatever they say. The wait
    // gives up after Spin's default of five seconds.
    bool WaitLogin() { return Spin([this] { return m_client >= 0 && m_received >= 2; }); }
    void Send(const std::string& command, const std::vector<std::string>& params) {
        m_server.SendData(Util::BuildMessage("", command, Util::JoinParams(params)), m_client);
    }

private:
    SocketServer m_server;
    int32_t m_client = -1;
    int m_received = 0;
};
}  // namespace

TESSALY_GALLERY_SCENE("panel-frontends-at-work", [] {
    std::vector<int32_t> versions;
    const int32_t orders = PrepareMachine(versions);
    // Static because the returned window stays connected after the scene's function has ended.
    static SceneService service;
    ::setenv("TESSALY_SERVER_PORT", std::to_string(service.Port()).c_str(), 1);
    auto* window = new frmServerMain;
    window->Load();
    window->resize(900, 640);
    window->show();
    if (service.WaitLogin()) {
        service.Send("LOGIN_OK", {GlobalsServer::DatabasePath()});
        service.Send("WORKSTATION_CONNECT", {"1", "1", "{U1}", "PC-SALES1", "CORP", "fixed"});
        service.Send("WORKSTATION_CONNECT", {"2", "2", "{U2}", "LAPTOP7", "CORP", "fixed"});
        service.Send("HELPER_CONNECT", {"1", "1", "3600000", "1", "CORP\\anna", "Anna Berg"});
        service.Send("HELPER_CONNECT", {"2", "1", "3600000", "2", "CORP\\bob", "Bob Olsen"});
        const std::string id = std::to_string(orders);
        // The two instances run different releases of Orders: Anna's is versions[3], release 1.3,
        // and Bob's is versions[1], release 1.1. The IDs come from the database, so the window can
        // match them to its rows.
        service.Send("FRONTEND_START", {"1", "1", id, std::to_string(versions[3]), "100", "1800000", "11", "/x/o.mdb"});
        service.Send("FRONTEND_START", {"2", "1", id, std::to_string(versions[1]), "200", "5400000", "11", "/x/o.mdb"});
        // Sending does not mean that the window has read the messages, so events run until it
        // counts both instances. After five seconds the scene goes on with what has arrived.
        Spin([&] { return window->GetOpenFrontendInstances(orders).Count() == 2; });
    }
    window->UpdateFrontends(orders);
    // Release 1.1 belongs to Orders, so Orders has to be the current frontend first. It is also
    // the release Bob is running.
    window->SelectedFrontendVersionID(versions[1]);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Laid out again now that the window has had 300 ms to get its real size.
    window->Form_Resize();
    return window;
});

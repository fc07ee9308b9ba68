// The client window against a scripted client service on a port of its own,
// offscreen: the local link, the frontend lists, starting, the history grid,
// the service's orders and the window's placement.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QListView>
#include <QPointer>
#include <QScreen>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ErrorRecord.h"
#include "GlobalsChecksum.h"
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "HelperProcess.h"
#include "GridControl.h"
#include "Registry.h"
#include "SocketServer.h"
#include "Splitter.h"
#include "UtilForms.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"
#include "UtilPaths.h"
#include "UtilSQL.h"
#include "WidgetsProvider.h"
#include "common/widgets/ModalHelper.h"
#include "common/foundation/LogFixture.h"
#include "frmClientMain.h"
#include "support/FileText.h"
#include "support/ProgramRun.h"

namespace {

struct Message {
    std::string command;
    std::vector<std::string> params;
};

// The client service's end of the local link, as a script: it records what
// the window sends and sends what the test says.
class ScriptedService {
public:
    ScriptedService() {
        m_server.ClientConnected = [this](int32_t id) { m_client = id; };
        m_server.ClientDisconnected = [this](int32_t) { m_client = -1; };
        m_server.MessageReceived = [this](int32_t, std::string_view message) {
            std::string context, command, data;
            Util::SplitMessage(message, context, command, data);
            received.push_back({command, Util::SplitParams(data)});
        };
        m_server.Init(0, "127.0.0.1");
    }
    int32_t Port() const { return m_server.ListeningPort(); }
    bool Connected() const { return m_client >= 0; }
    void Send(const std::string& command, const std::vector<std::string>& params = {}) {
        m_server.SendData(Util::BuildMessage("", command, Util::JoinParams(params)), m_client);
    }
    void Drop() { m_server.KillClient(m_client), m_client = -1; }
    std::vector<Message> Sent(const std::string& command) const {
        std::vector<Message> found;
        for (const Message& m : received)
            if (m.command == command) found.push_back(m);
        return found;
    }

    std::vector<Message> received;

private:
    SocketServer m_server;
    int32_t m_client = -1;
};

std::vector<std::string> Entry(int id, const std::string& name, const std::string& version,
                               const std::string& location = "", const std::string& icon = "") {
    return {std::to_string(id), "VM\\user", name, location, name + ".mdb", "", "3", version, icon, "", ""};
}

std::vector<std::string> HistoryEntry(int frontend, int version, const std::string& friendly,
                                      const std::string& notes, const std::string& date, bool revoked) {
    return {std::to_string(frontend), std::to_string(version), friendly, notes, "private notes", date, "1", "0",
            revoked ? "1" : "0"};
}

class ClientMainTest : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        ::setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        ::setenv("TESSALY_LOCAL_PORT", std::to_string(m_service.Port()).c_str(), 1);
        // The scripted service runs as the client service would: its pid file is ours.
        Globals::Hooks().NameProgram("Client");
        ClaimClientServicePidFile(m_root.Path());
        Globals::Gui().ShowMessageBox = [this](const std::string& prompt, int32_t buttons, const std::string& title,
                                               bool) {
            m_boxes.push_back({prompt, buttons, title});
            if (m_duringBox) m_duringBox();
            return 1;
        };
        Globals::ErrorDisplayHooks().ShowErrorDialog = [this](int32_t number, const std::string&,
                                                              const std::string& text, const std::string& function) {
            m_errors.push_back(std::to_string(number) + " " + function + ": " + text);
        };
        m_savedWaitMode = frmClientMain::StartUpgradeWaitMode();
        HelperProcess::SetSpawner([this](const std::vector<std::string>& argv) {
            m_spawned.push_back(argv);
            return true;
        });
        frmClientMain::StartUpgradeWaitMode() = [this](const std::string& path) {
            m_upgradePaths.push_back(path);
            return m_waitModeStarts;
        };
    }
    void TearDown() override {
        if (m_window) delete m_window.data();
        for (QWidget* top : QApplication::topLevelWidgets()) delete top;
        Globals::Gui().ShowMessageBox = nullptr;
        HelperProcess::SetSpawner({});
        frmClientMain::StartUpgradeWaitMode() = m_savedWaitMode;
        LogFixture::TearDown();
    }

    // Opens the window and waits for its "HELLO" and "LOGIN".
    void Open() {
        m_window = new frmClientMain;
        m_window->Load();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_service.Sent("LOGIN").size() == 1; }, 10000)) << LogText();
    }
    // Lets the window take what the service sent (the service is in this
    // process, so a round trip through the loop is enough), then a marker
    // message proves that everything before it arrived.
    void Settle() {
        const size_t before = m_service.received.size();
        m_window->SendData("", "PROBE", {});
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_service.received.size() > before; }, 10000));
        m_service.received.pop_back();
    }
    // Waits until the window has handled everything the service sent: a box
    // with a marker text comes last, on the same link.
    void RoundTrip() {
        const std::string marker = "marker-" + std::to_string(++m_markers);
        m_service.Send("MSGBOX", {marker});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_boxes.empty() && m_boxes.back().prompt == marker; }, 10000));
        m_boxes.pop_back();
    }
    bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }
    std::string Caption() const { return m_window->windowTitle().toStdString(); }
    int Rows() const { return m_window->lvwSwitchboard->model()->rowCount(); }
    void ListFrontends(const std::vector<std::vector<std::string>>& entries) {
        m_service.Send("FRONTEND_LIST_BEGIN");
        for (const auto& entry : entries) m_service.Send("FRONTEND_ENTRY", entry);
        m_service.Send("FRONTEND_LIST_END");
        RoundTrip();
    }
    // As the user double-clicks: a click, then the double click.
    static void DoubleClick(QAbstractItemView* view, const QPoint& at) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    }
    // The centre of an item, once the view has laid its items out.
    static QPoint ItemCentre(QAbstractItemView* view, int row) {
        const QModelIndex item = view->model()->index(row, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->visualRect(item).isValid(); }));
        return view->visualRect(item).center();
    }
    std::string Stored(const char* name) {
        Reg::Registry reg;
        return reg.GetString(Reg::HKEY_CURRENT_USER, "Software\\Access Tessaly\\Client\\WindowPos", name, "<missing>");
    }

    struct Box {
        std::string prompt;
        int32_t style;
        std::string title;
    };
    TempDir m_root;
    ScriptedService m_service;
    QPointer<frmClientMain> m_window;
    std::vector<Box> m_boxes;
    std::vector<std::string> m_errors;
    std::vector<std::vector<std::string>> m_spawned;
    std::vector<std::string> m_upgradePaths;
    bool m_waitModeStarts = false;
    std::function<void()> m_duringBox;
    std::function<bool(const std::string&)> m_savedWaitMode;
    int m_markers = 0;
};

TEST_F(ClientMainTest, HandshakeAndCaptions) {
    Open();
    EXPECT_TRUE(Logged("Server is disconnected"));
    EXPECT_TRUE(Logged("Connection Established"));
    ASSERT_EQ(m_service.received.size(), 2u);
    EXPECT_EQ(m_service.received[0].command, "HELLO");
    EXPECT_EQ(m_service.received[0].params, (std::vector<std::string>{"QAV", "UI", Util::AppVersion()}));
    const Message& login = m_service.received[1];
    ASSERT_EQ(login.params.size(), 4u);
    EXPECT_EQ(login.params[1], Util::FullUsername());
    EXPECT_EQ(login.params[0], Globals::GenerateQAVChecksum(login.params[1]));
    EXPECT_EQ(Caption(), "Vudare Vizizereduv [Loading]");

    m_service.Send("SERVER_AVAILABLE", {"1"});
    RoundTrip();
    EXPECT_EQ(Caption(), "Vudare Vizizereduv [Loading]");  // the list is not complete yet
    ListFrontends({});
    EXPECT_EQ(Caption(), "Vudare Vizizereduv");
    EXPECT_EQ(Rows(), 0);
    m_service.Send("SERVER_AVAILABLE", {"0"});
    RoundTrip();
    EXPECT_EQ(Caption(), "Vudare Vizizereduv [Connecting to server]");

    // The link lost while the server was already away: the caption stays.
    m_service.Drop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Logged("Connection Lost"); }, 10000));
    EXPECT_EQ(Caption(), "Vudare Vizizereduv [Connecting to server]");
    // The window connects again (5000 ms, scaled) and logs in anew.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_service.Sent("LOGIN").size() == 2; }, 20000));
    m_service.Send("SERVER_AVAILABLE", {"1"});
    ListFrontends({});
    EXPECT_EQ(Caption(), "Vudare Vizizereduv");
    // Lost while the server was up: loading again.
    m_service.Drop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Caption() == "Vudare Vizizereduv [Loading]"; }, 10000));
    EXPECT_TRUE(m_errors.empty());
}

// Only the client service's own listener hears the login: without its pid
// file (no service) the link is given up again, and nothing is sent.
TEST_F(ClientMainTest, ListenerThatIsNotTheServiceIsRefused) {
    std::filesystem::remove(m_root / "run/access-tessaly/QAVClient.pid");
    m_window = new frmClientMain;
    m_window->Load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Logged("Refusing the local link: the client service's pid file"); },
                                10000));
    // The refusal comes before anything is sent on that connection.
    EXPECT_TRUE(m_service.Sent("HELLO").empty());
    EXPECT_TRUE(m_service.Sent("LOGIN").empty());
    EXPECT_EQ(Caption(), "Vudare Vizizereduv [Loading]");
}

TEST_F(ClientMainTest, FrontendEntriesFillBothLists) {
    // An icon in the user's copy, named relative to the copy's folder.
    const std::string copy = m_root / "copy";
    Util::CreateLongDirectory(copy, nullptr);
    QImage red(48, 48, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(copy + "/sales.png")));
    Open();
    ListFrontends({Entry(7, "Sales", "1.2.3", copy + "/", "sales.png"), Entry(9, "Stock", "2.0.0", copy, "none.ico"),
                   Entry(11, "Empty", "0.0.1")});
    auto shortEntry = Entry(12, "Short", "1.0.0");
    shortEntry.pop_back();
    m_service.Send("FRONTEND_ENTRY", shortEntry);
    RoundTrip();
    EXPECT_TRUE(Logged("Invalid parameters on FRONTEND_ENTRY"));
    ASSERT_EQ(Rows(), 3);
    QAbstractItemModel* model = m_window->lvwAdvanced->model();
    EXPECT_EQ(model, m_window->lvwSwitchboard->model());
    const char* names[] = {"Sales", "Stock", "Empty"};
    const char* versions[] = {"1.2.3", "2.0.0", "0.0.1"};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(model->index(row, 0).data().toString().toStdString(), names[row]);
        EXPECT_EQ(model->index(row, 1).data().toString().toStdString(), versions[row]);
        EXPECT_EQ(model->index(row, 0).data(Qt::ToolTipRole).toString(), "Double click to launch application");
    }
    EXPECT_EQ(model->index(0, 0).data(frmClientMain::KeyRole).toString(), "_7");
    EXPECT_EQ(m_window->FrontendIdOfRow(2), 11);
    // The icon file of the copy at both sizes; the others the built-in icon.
    const QIcon sales = model->index(0, 0).data(Qt::DecorationRole).value<QIcon>();
    EXPECT_EQ(sales.pixmap(32, 32).toImage().pixelColor(16, 16), QColor(Qt::red));
    EXPECT_EQ(sales.pixmap(16, 16).size(), QSize(16, 16));
    const QIcon builtIn = frmClientMain::DefaultIcon();
    for (const int row : {1, 2}) {
        const QIcon icon = model->index(row, 0).data(Qt::DecorationRole).value<QIcon>();
        EXPECT_EQ(icon.pixmap(32, 32).toImage(), builtIn.pixmap(32, 32).toImage()) << row;
    }
    // The columns fit the widest of their content and header.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->lvwAdvanced->columnWidth(1) > 0; }));

    m_service.Send("FRONTEND_REMOVE", {"9"});
    RoundTrip();
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(model->index(1, 0).data().toString(), "Empty");
    m_service.Send("FRONTEND_LIST_BEGIN");
    RoundTrip();
    EXPECT_EQ(Rows(), 0);
}

TEST_F(ClientMainTest, StartingAFrontend) {
    Open();
    ListFrontends({Entry(7, "Sales", "1.0.0"), Entry(8, "Stock", "1.0.0")});
    QListView* list = m_window->lvwSwitchboard;
    // Enter with nothing selected, a double click on empty space: nothing.
    QTest::keyClick(list, Qt::Key_Return);
    DoubleClick(list, QPoint(list->viewport()->width() - 3, list->viewport()->height() - 3));
    Settle();
    EXPECT_TRUE(m_service.Sent("START_FRONTEND").empty());

    // A double click on an item selects it and starts it.
    DoubleClick(list, ItemCentre(list, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_service.Sent("START_FRONTEND").size() == 1; }, 10000));
    EXPECT_EQ(m_service.Sent("START_FRONTEND")[0].params, (std::vector<std::string>{"7", "Sales"}));
    EXPECT_TRUE(Logged("Asking to start frontend #7 \"Sales\""));
    // The same frontend is selected in the other list.
    EXPECT_TRUE(m_window->lvwAdvanced->selectionModel()->isRowSelected(0, {}));

    // A click in the report list selects in the icon list; Enter starts it.
    m_window->tabMain->setCurrentIndex(1);
    QTest::mouseClick(m_window->lvwAdvanced->viewport(), Qt::LeftButton, {}, ItemCentre(m_window->lvwAdvanced, 1));
    EXPECT_TRUE(list->selectionModel()->isRowSelected(1, {}));
    m_window->tabMain->setCurrentIndex(0);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_service.Sent("START_FRONTEND").size() >= 2; }, 10000));
    Settle();
    ASSERT_EQ(m_service.Sent("START_FRONTEND").size(), 2u);  // once per key
    EXPECT_EQ(m_service.Sent("START_FRONTEND")[1].params, (std::vector<std::string>{"8", "Stock"}));

    // With the link down nothing is sent, and the log says why.
    m_service.Drop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Logged("Connection Lost"); }, 10000));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(Logged("Sending message while disconnected"));
}

TEST_F(ClientMainTest, VersionHistory) {
    Open();
    ListFrontends({Entry(7, "Sales", "1.0.0"), Entry(8, "Stock", "1.0.0")});
    QTreeView* list = m_window->lvwAdvanced;
    m_window->tabMain->setCurrentIndex(1);
    // While the server is away no history is asked for.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, ItemCentre(list, 0));
    Settle();
    EXPECT_TRUE(m_service.Sent("PASS_THROUGH").empty());
    EXPECT_FALSE(m_window->grdVersionHistory->isEnabled());

    m_service.Send("SERVER_AVAILABLE", {"1"});
    RoundTrip();
    EXPECT_TRUE(m_window->grdVersionHistory->isEnabled());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, ItemCentre(list, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_service.Sent("PASS_THROUGH").size() == 1; }, 10000));
    EXPECT_EQ(m_service.Sent("PASS_THROUGH")[0].params, (std::vector<std::string>{"FRONTEND_VERSION_HISTORY", "7"}));
    // A second click on the same frontend asks nothing more.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, ItemCentre(list, 0));
    Settle();
    EXPECT_EQ(m_service.Sent("PASS_THROUGH").size(), 1u);

    // The server's answer, oldest first, relayed through the service; two
    // BEGINs hold the busy pointer once.
    const int hourglass = Util::HourglassCount();
    m_service.Send("PASS_THROUGH", {"FRONTEND_VERSION_HISTORY_BEGIN", "7"});
    m_service.Send("FRONTEND_VERSION_HISTORY_BEGIN", {"7"});
    RoundTrip();
    EXPECT_TRUE(m_window->HistoryBusy());
    EXPECT_EQ(Util::HourglassCount(), hourglass + 1);
    m_service.Send("FRONTEND_VERSION_HISTORY_ENTRY", HistoryEntry(7, 1, "1.0.0", "", "#2004-01-15 17:00:00#", false));
    m_service.Send("FRONTEND_VERSION_HISTORY_ENTRY",
                   HistoryEntry(7, 2, "1.1.0", "Faster <b>reports</b>", "#2004-07-31 12:00:00#", true));
    auto shortEntry = HistoryEntry(7, 3, "1.1.5", "x", "#2004-08-01 12:00:00#", false);
    shortEntry.pop_back();
    m_service.Send("FRONTEND_VERSION_HISTORY_ENTRY", shortEntry);
    // An entry of another frontend (a late answer) does not show.
    m_service.Send("FRONTEND_VERSION_HISTORY_ENTRY", HistoryEntry(8, 9, "9.9.9", "", "#2004-01-01 00:00:00#", false));
    m_service.Send("FRONTEND_VERSION_HISTORY_ENTRY",
                   HistoryEntry(7, 4, "2.0.0", "New<br>layout", "#2004-12-01 08:30:00#", false));
    m_service.Send("FRONTEND_VERSION_HISTORY_END", {"7"});
    RoundTrip();
    EXPECT_TRUE(Logged("Invalid parameters on FRONTEND_VERSION_HISTORY_ENTRY"));
    EXPECT_FALSE(m_window->HistoryBusy());
    EXPECT_EQ(Util::HourglassCount(), hourglass);

    GridControl* grid = m_window->grdVersionHistory;
    ASSERT_EQ(grid->ItemCount(), 3);
    const char* order[] = {"2.0.0", "1.1.0", "1.0.0"};  // newest first
    for (int row = 1; row <= 3; ++row) EXPECT_EQ(grid->Value(row, 1).ToString(), order[row - 1]);
    // Dates in local time.
    const std::string local = Util::SQLDate(Util::UTCSQLDateToLocal("#2004-12-01 08:30:00#"));
    EXPECT_EQ(grid->Value(1, 2).ToString(), local.substr(1, local.size() - 2));
    // The notes as plain text after a line break; empty notes, an empty preview.
    EXPECT_EQ(grid->Value(1, 3).ToString(), "\r\nNew\r\nlayout");
    EXPECT_EQ(grid->Value(3, 3).ToString(), "");
    EXPECT_EQ(grid->Value(2, 4).ToLong(), 1);
    EXPECT_EQ(grid->Value(1, 4).ToLong(), 0);
    EXPECT_EQ(grid->PreviewColumn(), 3);
    EXPECT_EQ(grid->PreviewForeColor(), QColor(0, 0, 255));
    EXPECT_FALSE(grid->Column(4).Visible());
    // The revoked version: grey and struck through; the others plain.
    QAbstractItemModel* rows = grid->View()->model();
    EXPECT_EQ(rows->index(1, 0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(128, 128, 128));
    EXPECT_TRUE(rows->index(1, 1).data(Qt::FontRole).value<QFont>().strikeOut());
    EXPECT_FALSE(rows->index(0, 0).data(Qt::FontRole).value<QFont>().strikeOut());

    // "FRONTEND_UPDATED" for the shown frontend while the switchboard shows:
    // forgotten, so the next click asks again.
    m_window->tabMain->setCurrentIndex(0);
    m_service.Send("FRONTEND_UPDATED", {"7"});
    RoundTrip();
    EXPECT_EQ(m_window->HistoryFrontendID(), 0);
    m_window->tabMain->setCurrentIndex(1);  // the selection asks again at once
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_service.Sent("PASS_THROUGH").size() == 2; }, 10000));
    // The server going away empties the grid and forgets the frontend.
    m_service.Send("SERVER_AVAILABLE", {"0"});
    RoundTrip();
    EXPECT_EQ(grid->ItemCount(), 0);
    EXPECT_EQ(m_window->HistoryFrontendID(), 0);
    EXPECT_FALSE(list->isEnabled());
    EXPECT_FALSE(grid->isEnabled());
    EXPECT_EQ(grid->BackColor(), QApplication::palette().color(QPalette::Button));
    EXPECT_TRUE(m_errors.empty()) << m_errors.front();
}

TEST_F(ClientMainTest, DatesTheWindowCannotReadAreReportedAndSkipped) {
    Open();
    ListFrontends({Entry(7, "Sales", "1.0.0")});
    m_service.Send("SERVER_AVAILABLE", {"1"});
    RoundTrip();
    m_window->LoadAdvanced(7, true);
    m_service.Send("FRONTEND_VERSION_HISTORY_BEGIN", {"7"});
    m_service.Send("FRONTEND_VERSION_HISTORY_ENTRY", HistoryEntry(7, 1, "1.0.0", "", "yesterday", false));
    m_service.Send("FRONTEND_VERSION_HISTORY_ENTRY", HistoryEntry(7, 2, "1.1.0", "", "#2004-01-01 00:00:00#", false));
    m_service.Send("FRONTEND_VERSION_HISTORY_END", {"7"});
    RoundTrip();
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_NE(m_errors[0].find("frmClientMain.m_sck_MessageReceived"), std::string::npos) << m_errors[0];
    EXPECT_EQ(m_window->grdVersionHistory->ItemCount(), 1);
}

// The server sends an empty date for a version committed without one.
TEST_F(ClientMainTest, AVersionWithoutADateIsSkippedWithALogLineAndNoBox) {
    Open();
    ListFrontends({Entry(7, "Sales", "1.0.0")});
    m_service.Send("SERVER_AVAILABLE", {"1"});
    RoundTrip();
    for (int load = 0; load < 2; ++load) {
        m_window->LoadAdvanced(7, true);
        m_service.Send("FRONTEND_VERSION_HISTORY_BEGIN", {"7"});
        m_service.Send("FRONTEND_VERSION_HISTORY_ENTRY", HistoryEntry(7, 1, "1.0.0", "", "", false));
        m_service.Send("FRONTEND_VERSION_HISTORY_ENTRY", HistoryEntry(7, 2, "1.1.0", "", "#2004-01-01 00:00:00#", false));
        m_service.Send("FRONTEND_VERSION_HISTORY_END", {"7"});
        RoundTrip();
        EXPECT_EQ(m_window->grdVersionHistory->ItemCount(), 1);
        EXPECT_EQ(m_window->grdVersionHistory->Value(1, 1).ToString(), "1.1.0");
    }
    EXPECT_TRUE(m_errors.empty()) << m_errors.front();
    EXPECT_TRUE(Logged("Version history entry without a date skipped: 1.0.0 (#1)"));
    EXPECT_FALSE(m_window->HistoryBusy());
}

TEST_F(ClientMainTest, MessagesFromTheService) {
    Open();
    // Message boxes: the program's title for an empty one, style 0 for a text alone.
    m_service.Send("MSGBOX", {"Not now", "", "16"});
    m_service.Send("MSGBOX", {"Only text"});
    m_service.Send("PASS_THROUGH", {"PASS_THROUGH", "MSGBOX", "Wrapped twice", "Sales", "64"});
    RoundTrip();
    ASSERT_EQ(m_boxes.size(), 3u);
    EXPECT_EQ(m_boxes[0].title, "Vudare Vizizereduv");
    EXPECT_EQ(m_boxes[0].style, 16);
    EXPECT_EQ(m_boxes[1].style, 0);
    EXPECT_EQ(m_boxes[1].title, "Vudare Vizizereduv");
    EXPECT_EQ(m_boxes[2].prompt, "Wrapped twice");
    EXPECT_EQ(m_boxes[2].title, "Sales");

    // However deep the wrapping, the message is unwrapped without recursion.
    std::vector<std::string> deep(30000, "PASS_THROUGH");
    deep.push_back("SERVER_AVAILABLE");
    deep.push_back("1");
    m_service.Send("PASS_THROUGH", deep);
    RoundTrip();
    EXPECT_TRUE(m_window->ServerAvailable());

    m_service.Send("START_HELPER");
    m_service.Send("NO_SUCH_THING");
    RoundTrip();
    ASSERT_EQ(m_spawned.size(), 1u);
    EXPECT_EQ(m_spawned[0], (std::vector<std::string>{Util::Self(), "-service_helper"}));
    EXPECT_TRUE(Logged("Service requested the helper be started"));
    EXPECT_TRUE(Logged("Unknown server message: NO_SUCH_THING"));

    // An update whose wait mode cannot start leaves the window open.
    m_service.Send("UPDATED_BINARY", {"/opt/new/QAVClient"});
    RoundTrip();
    EXPECT_EQ(m_upgradePaths, (std::vector<std::string>{"/opt/new/QAVClient"}));
    EXPECT_TRUE(m_window && m_window->isVisible());
}

TEST_F(ClientMainTest, UpdateClosesEveryWindowThenItself) {
    Open();
    QWidget other;
    other.setObjectName("frmOther");
    other.show();
    m_waitModeStarts = true;
    const size_t logStart = LogText().size();
    m_service.Send("UPDATED_BINARY", {"/opt/new/QAVClient"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window.isNull(); }, 10000));
    EXPECT_FALSE(other.isVisible());
    std::vector<std::string> lines;
    for (const std::string& line : LogLines(LogText().substr(logStart))) {
        const std::string message = LogMessageOf(line);
        if (message.rfind("local service: ", 0) != 0) lines.push_back(message);  // not the trace
    }
    const std::vector<std::string> expected = {
        "There are 2 forms to close",          "Will close \"frmClientMain\" later",
        "Attempting to close \"frmOther\"",    "Successfully closed 1 forms",
        "There are 1 forms to close",          "Will close \"frmClientMain\" later",
        "Successfully closed 0 forms",         "Attempting to close \"frmClientMain\"",
        "Client UI exiting (Unloaded)"};
    EXPECT_EQ(lines, expected) << LogText();
}

// A window that goes away while one of its boxes is open (the update arrives
// meanwhile) is not touched after the box.
TEST_F(ClientMainTest, WindowUnloadedWhileItsBoxIsOpen) {
    Open();
    m_duringBox = [this] {
        m_duringBox = nullptr;
        m_window->Unload(frmClientMain::UnloadCode);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    m_service.Send("MSGBOX", {"Please wait"});
    m_service.Send("FRONTEND_LIST_END");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window.isNull(); }, 10000));
    EXPECT_TRUE(Logged("Client UI exiting (Unloaded)"));
}

// The end of the session (SIGTERM, SIGHUP) while one of the window's modals
// is open: the modal closes, then the window unloads, and nothing it freed is
// touched again.
TEST_F(ClientMainTest, TheSessionsEndWithAModalOpenClosesItThenTheWindow) {
    const struct {
        const char* modal;
        std::function<void(ScriptedService&, frmClientMain*)> open;
    } modals[] = {
        {"the service's box", [](ScriptedService& service, frmClientMain*) { service.Send("MSGBOX", {"Please wait"}); }},
        {"the error dialog",
         [](ScriptedService&, frmClientMain* window) {
             QTimer::singleShot(0, window, [] {
                 try {
                     RaiseError(5, "Test", "failed in a handler");
                 } catch (...) {
                     Globals::HandleError("frmClientMain.Test");
                 }
             });
         }},
    };
    for (const int signal : {SIGTERM, SIGHUP}) {
        for (const auto& m : modals) {
            SCOPED_TRACE(std::string(m.modal) + ", signal " + std::to_string(signal));
            m_service.received.clear();
            Open();
            // Real boxes and dialogs, as the program shows them.
            Widgets::InstallWidgetsProvider();
            QApplication::setActiveWindow(m_window);
            std::string opened;
            OnNextModal([&](QWidget* modal) {
                opened = modal->metaObject()->className();
                ::raise(signal);
            });
            m.open(m_service, m_window);
            EXPECT_TRUE(QTest::qWaitFor([&] { return m_window.isNull(); }, 20000)) << "open: " << opened;
            EXPECT_FALSE(opened.empty());
            EXPECT_TRUE(Logged("Client UI exiting (Session Ending)")) << LogText();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !m_service.Connected(); }, 10000));
        }
    }
}

TEST_F(ClientMainTest, EscapeUnloadsAndThePlacementComesBack) {
    Open();
    // A first start is centred at the designed size; the window cannot be made smaller than 400 x 250.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    EXPECT_EQ(m_window->size(), QSize(673, 416));
    EXPECT_NEAR(m_window->frameGeometry().center().x(), screen.width() / 2, 2);
    EXPECT_NEAR(m_window->frameGeometry().center().y(), screen.height() / 2, 2);
    m_window->resize(100, 100);
    EXPECT_EQ(m_window->size(), QSize(400, 250));
    m_window->setGeometry(20, 30, 500, 300);
    m_window->tabMain->setCurrentIndex(1);
    QApplication::processEvents();
    m_window->splAdvanced->PositionPhysical(150);
    const float position = m_window->splAdvanced->PositionVirtual();
    QTest::keyClick(m_window->lvwAdvanced, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window.isNull(); }, 10000));
    EXPECT_TRUE(Logged("Client UI exiting (Unloaded)"));
    EXPECT_EQ(Stored("Width"), "500");
    EXPECT_FLOAT_EQ(std::stof(Stored("Advanced Splitter")), position);

    Open();
    EXPECT_EQ(m_window->geometry(), QRect(20, 30, 500, 300));
    m_window->tabMain->setCurrentIndex(1);
    QApplication::processEvents();
    EXPECT_FLOAT_EQ(m_window->splAdvanced->PositionVirtual(), position);
    // Ctrl+Tab pages through the tabs.
    QTest::keyClick(m_window->lvwAdvanced, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(m_window->tabMain->currentIndex(), 0);
    // The close box is "Closing".
    m_window->close();
    EXPECT_TRUE(Logged("Client UI exiting (Closing)"));
}

}  // namespace

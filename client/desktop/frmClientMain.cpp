/*
 * Shows a user the list of frontends as large icons and as a report with version histories, and
 * passes the user's wishes to the local client service. Load prepares the window and opens the
 * link; from then on messages arrive in OnMessage, Dispatch turns each into a change of the list
 * model, the history or the caption, and requests leave through SendData. Both lists share one
 * model and one selection model, so a row number means the same frontend in either.
 * m_HistoryFrontendID ties the history on show to the answers that are accepted. Unload and
 * closeEvent end the link before the window's placement is saved.
 */
#include "frmClientMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QImageReader>
#include <QKeyEvent>
#include <QListView>
#include <QScreen>
#include <QStyle>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "ClientVerHistoryEntry.h"
#include "DesktopLink.h"
#include "GlobalsClient.h"
#include "HelperProcess.h"
#include "GridControl.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "ListViewModule.h"
#include "LocalLink.h"
#include "LocalServiceListener.h"
#include "ProgramHooks.h"
#include "RegistrySettingsModule.h"
#include "SessionEnd.h"
#include "SocketClient.h"
#include "Splitter.h"
#include "UtilForms.h"
#include "UtilKeys.h"
#include "UtilMessage.h"
#include "UtilNumbers.h"
#include "UtilPaths.h"
#include "UtilPorts.h"
#include "UtilSQL.h"
#include "UtilText.h"
#include "UtilIdentity.h"
#include "UtilUserFullName.h"
#include "Win32Client.h"

namespace {
// Names the far end of the link in the protocol log and when sending.
constexpr const char* Peer = "local service";
constexpr int LargeIcon = 32;
constexpr int SmallIcon = 16;
constexpr int IconSpacing = 80;
// The tab numbers follow the order of the addTab calls in BuildControls; reordering the pages
// there means changing these too.
constexpr int SwitchboardTab = 0;
constexpr int AdvancedTab = 1;

}  // namespace

// The program's default icon beside the executable at both sizes; where it
// is missing, the style's file icon.
// One icon, shared by every item that shows it.
QIcon frmClientMain::DefaultIcon() {
    // The static is filled on the first call, which needs a running QApplication for the style's
    // icon. Later calls hand out copies of the same icon without looking at the disk again.
    static const QIcon shared = [] {
        const std::string icons = Util::AppPath() + "icons/";
        QIcon icon;
        for (const char* file : {"DEFAULT_ICON.png", "DEFAULT_ICON_SML.png"})
            if (Util::FileExists(icons + file)) icon.addFile(QString::fromStdString(icons + file));
        // An icon to which no file was added is null, so the style's icon is used only when both
        // files are absent; one file alone is enough.
        return icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_FileIcon) : icon;
    }();
    return shared;
}

namespace {
// The frontend's icon at both sizes from its file, or the built-in icon.
QIcon FrontendIcon(const std::string& path) {
    // An empty path, a missing file and a file that Qt cannot decode all end at the shared default
    // icon, so a bad icon never keeps a frontend out of the list.
    if (!path.empty() && Util::FileExists(path)) {
        QImageReader reader(QString::fromStdString(path));
        const QImage image = reader.read();
        if (!image.isNull()) {
            QIcon icon;
            // Scaling keeps the proportions: a 64 x 32 image gives pixmaps of 32 x 16 and 16 x 8,
            // one for the switchboard and one for the report list.
            for (const int size : {LargeIcon, SmallIcon})
                icon.addPixmap(QPixmap::fromImage(
                    image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            return icon;
        }
    }
    return frmClientMain::DefaultIcon();
}

// The icon file of an entry lies in the user's copy of the frontend.
std::string IconPath(const std::string& location, const std::string& iconFile) {
    // An empty name stays empty, which makes FrontendIcon take the default; joining it to the
    // location would yield a directory instead. An absolute path is used as it stands, and any
    // other name is taken relative to the location.
    if (iconFile.empty() || iconFile.front() == '/') return iconFile;
    return Util::AddBackslash(location) + iconFile;
}

// Falls back to the class name, so that a window without an object name still has something to be
// sorted and logged by.
std::string WindowName(const QWidget* window) {
    const QString name = window->objectName();
    return name.isEmpty() ? window->metaObject()->className() : name.toStdString();
}

// The open windows of the process (dialogs included, popups and tips not):
// first the given one, the others by name, so that the log reads the same
// from one run to the next.
std::vector<QWidget*> OpenWindows(QWidget* first) {
    std::vector<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        if (widget->isVisible() && (type == Qt::Window || type == Qt::Dialog)) windows.push_back(widget);
    }
    std::stable_sort(windows.begin(), windows.end(), [first](const QWidget* a, const QWidget* b) {
        // When exactly one of the two is the given window, it goes in front; otherwise the names
        // decide. Two windows of equal name compare as equal, and the stable sort leaves them in
        // the order Qt listed them.
        if ((a == first) != (b == first)) return a == first;
        return WindowName(a) < WindowName(b);
    });
    return windows;
}

// Changes a copy of the widget's own palette, so its other colours stay. Base is the role that
// item views paint their background with.
void SetBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, colour);
    widget->setPalette(palette);
}
}  // namespace

// Returns a reference to the stored function, so a caller can put another in its place.
// UpgradeCloseDown calls whatever is stored at that moment and goes on only if it returns true.
std::function<bool(const std::string&)>& frmClientMain::StartUpgradeWaitMode() {
    static std::function<bool(const std::string&)> start = GlobalsClient::StartClientUpgradeWaitMode;
    return start;
}

// The filter is installed on the application after BuildControls, because eventFilter dereferences
// both lists for events that are not key presses.
frmClientMain::frmClientMain(QWidget* parent) : QWidget(parent) {
    setObjectName("frmClientMain");
    setWindowTitle(AppTitle);
    BuildControls();
    qApp->installEventFilter(this);  // key preview: the window sees its keys first
}

// Takes the filter off before the child widgets go, and gives back the busy pointer if the window
// is destroyed while a history is still arriving.
frmClientMain::~frmClientMain() {
    qApp->removeEventFilter(this);
    SetHistoryBusy(false);
}

void frmClientMain::BuildControls() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(Margin, Margin, Margin, Margin);
    tabMain = new QTabWidget(this);
    tabMain->setObjectName("tabMain");
    tabMain->setFont(QFont("Tahoma"));
    outer->addWidget(tabMain);

    // One row per frontend. Column 0 carries the icon, the name and, under KeyRole, the frontend's
    // key; column 1 carries the version. The switchboard shows only column 0, as a list view does
    // by default.
    m_frontends = new QStandardItemModel(0, 2, this);
    m_frontends->setHorizontalHeaderLabels({"Application Name", "Version"});

    auto* switchboard = new QWidget;
    auto* switchboardLayout = new QVBoxLayout(switchboard);
    switchboardLayout->setContentsMargins(Margin, Margin, Margin, Margin);
    lvwSwitchboard = new QListView;
    lvwSwitchboard->setObjectName("lvwSwitchboard");
    lvwSwitchboard->setViewMode(QListView::IconMode);
    lvwSwitchboard->setIconSize(QSize(LargeIcon, LargeIcon));
    lvwSwitchboard->setMovement(QListView::Static);
    lvwSwitchboard->setResizeMode(QListView::Adjust);
    lvwSwitchboard->setWordWrap(true);
    lvwSwitchboard->setGridSize(QSize(IconSpacing, IconSpacing));  // the large-icon view's spacing
    lvwSwitchboard->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvwSwitchboard->setSelectionMode(QAbstractItemView::SingleSelection);
    lvwSwitchboard->setSelectionBehavior(QAbstractItemView::SelectRows);
    switchboardLayout->addWidget(lvwSwitchboard);
    tabMain->addTab(switchboard, "Switchboard");

    auto* advanced = new QWidget;
    auto* advancedLayout = new QVBoxLayout(advanced);
    advancedLayout->setContentsMargins(Margin, Margin, Margin, Margin);
    splAdvanced = new Splitter;
    splAdvanced->setObjectName("splAdvanced");
    lvwAdvanced = new QTreeView(splAdvanced);
    lvwAdvanced->setObjectName("lvwAdvanced");
    lvwAdvanced->setRootIsDecorated(false);
    lvwAdvanced->setUniformRowHeights(true);
    lvwAdvanced->setIconSize(QSize(SmallIcon, SmallIcon));
    lvwAdvanced->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvwAdvanced->setSelectionMode(QAbstractItemView::SingleSelection);
    lvwAdvanced->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvwAdvanced->setItemsExpandable(false);
    // A report view's headers look like buttons until Load makes them flat.
    lvwAdvanced->header()->setSectionsClickable(true);
    // The last column must not stretch, or it would override the width that AutoSizeColumn works
    // out for it.
    lvwAdvanced->header()->setStretchLastSection(false);
    tabAdvanced = new QTabWidget(splAdvanced);
    tabAdvanced->setObjectName("tabAdvanced");
    auto* historyPage = new QWidget;
    auto* historyLayout = new QVBoxLayout(historyPage);
    historyLayout->setContentsMargins(Margin, Margin, Margin, Margin);
    grdVersionHistory = new GridControl;
    grdVersionHistory->setObjectName("grdVersionHistory");
    historyLayout->addWidget(grdVersionHistory);
    tabAdvanced->addTab(historyPage, "Version History");
    advancedLayout->addWidget(splAdvanced);
    tabMain->addTab(advanced, "Advanced");

    lvwSwitchboard->setModel(m_frontends);
    lvwAdvanced->setModel(m_frontends);
    // setModel gives each view a selection model of its own, so the sharing has to come after both
    // setModel calls. The view does not delete the selection model it gives up, hence the delete
    // here.
    QItemSelectionModel* former = lvwSwitchboard->selectionModel();
    lvwSwitchboard->setSelectionModel(lvwAdvanced->selectionModel());
    delete former;

    BuildHistoryGrid();

    // Mouse events of an item view are delivered to its viewport, not to the view itself, so that
    // is where the filter has to sit.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(lvwSwitchboard),
                                    static_cast<QAbstractItemView*>(lvwAdvanced)})
        view->viewport()->installEventFilter(this);
    // Connected only now, because adding the first page to a tab widget already emits
    // currentChanged, and the handlers need the finished controls.
    connect(tabMain, &QTabWidget::currentChanged, this, [this] { OnTabMainChanged(); });
    connect(tabAdvanced, &QTabWidget::currentChanged, this, [this] { Util::UpdateTabStops(this); });
}

// Read-only, unbound: the grid asks for each row it shows and the window
// answers from m_History.
void frmClientMain::BuildHistoryGrid() {
    GridControl* grid = grdVersionHistory;
    grid->AddColumn("Version", "Version");
    grid->AddColumn("Date", "Date Released");
    grid->AddColumn("Description", "Release Notes");
    // Hidden from the user; the column exists so that the format condition below has a value to
    // test. A 1 in it turns the row grey and strikes it through.
    grid->AddColumn("Revoked", "Revoked").Visible(false);
    grid->PreviewColumn(DescriptionColumn);
    grid->PreviewForeColor(QColor(0, 0, 255));
    grid->PreviewToolTip(true);
    GridStyle revoked;
    revoked.ForeColor = QColor(128, 128, 128);
    revoked.StrikeThrough = true;
    grid->AddFormatCondition(RevokedColumn, Variant(1), revoked);
    grid->ColumnAutoResize(true);
    QHeaderView* header = grid->View()->header();
    header->setSectionsMovable(false);
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setFixedHeight(HeaderHeight);
    grid->On().ReadRow = [this](int32_t item, std::vector<Variant>& values) {
        grdVersionHistory_UnboundReadData(item, values);
    };
    // Stays disabled until the service reports the server as available; SetAdvancedLook then
    // enables it.
    grid->setEnabled(false);
}

// Answers the grid's request for one row. Rows and column numbers count from 1 while m_History and
// values count from 0, so row 1 reads Item(0). A row outside the history, or a values vector too
// short for the last column, leaves the values untouched.
void frmClientMain::grdVersionHistory_UnboundReadData(int32_t row, std::vector<Variant>& values) const {
    if (row < 1 || row > m_History.Count() || values.size() < RevokedColumn) return;
    const auto entry = std::dynamic_pointer_cast<ClientVerHistoryEntry>(m_History.Item(row - 1).ToObject());
    if (!entry) return;
    values[VersionColumn - 1] = entry->FriendlyID;
    const std::string date = Util::SQLDate(entry->CommitDate);  // "#yyyy-mm-dd HH:nn:ss#"
    // Cuts off the enclosing # signs: of the 21 characters of "#2024-03-05 14:30:00#" the 19 from
    // index 1 remain, "2024-03-05 14:30:00".
    values[DateColumn - 1] = date.substr(1, date.size() - 2);
    const std::string notes = Util::DeHTML(entry->Description);  // the grid shows up to 1000 lines of it
    // The line break in front sets the notes off from the row above them; empty notes stay empty,
    // so that they do not produce a blank line.
    values[DescriptionColumn - 1] = notes.empty() ? notes : "\r\n" + notes;
    values[RevokedColumn - 1] = entry->Revoked ? 1 : 0;
}

void frmClientMain::Load() {
    try {
        // Closing the window also deletes it, later, from the event loop. Code that runs an event
        // loop or closes windows therefore has to check whether this object still exists, as the
        // QPointer guards further down do.
        setAttribute(Qt::WA_DeleteOnClose);
        m_sessionEnd = new SessionEnd(this);
        connect(m_sessionEnd, &SessionEnd::Ending, this, [this] { Unload(UnloadSessionEnding); });
        Globals::Hooks().ProgramTitle = AppTitle;
        m_MinSize.MinHeight(MinHeight);
        m_MinSize.MinWidth(MinWidth);
        m_MinSize.hWnd(this);
        ListViewModule::FlatColumnHeader(lvwAdvanced);
        tabMain->setCurrentIndex(SwitchboardTab);
        tabAdvanced->setCurrentIndex(0);
        // UpdateServerConnected returns early when the state does not change. Setting true first
        // makes the following call with false a real change, which sets the caption and the
        // disabled look of the advanced page.
        m_ServerAvailable = true;
        UpdateServerConnected(false);
        resize(ClientWidth, ClientHeight);
        if (!RegistrySettingsModule::LoadWindowPos(this, PlacementKey, false)) Util::CenterFormOnScreen(this);
        const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        if (screen) splAdvanced->resize(screen->geometry().width(), splAdvanced->height());
        RegistrySettingsModule::LoadSplitterPos(SplitterValue, *splAdvanced, PlacementKey);
        m_ListComplete = false;
        m_History.Clear();
        show();
        // Comes last, so that the lists are empty and the window is set up before the first
        // message can arrive.
        ConnectLink();
    } catch (...) {
        Globals::HandleError("frmClientMain.Form_Load");
    }
}

void frmClientMain::ConnectLink() {
    // The callbacks are set before Init starts the connection, so no event of the link finds them
    // empty. They capture this, which holds because the window owns the client.
    m_sck = std::make_unique<SocketClient>();
    m_sck->ConnectionEstablished = [this] { OnConnected(); };
    m_sck->ConnectionLost = [this] { OnConnectionLost(); };
    m_sck->MessageReceived = [this](std::string_view message) { OnMessage(std::string(message)); };
    m_sck->Init("127.0.0.1", Util::LocalPort(), RetryIntervalMs);
}

// close() runs closeEvent before it returns, so the mode needs to sit in the member only for that
// call. Afterwards it goes back to the value for a window that is closed directly. The deferred
// deletion means that the member still exists at that point.
void frmClientMain::Unload(int16_t mode) {
    if (m_unloaded) return;
    m_unloadMode = mode;
    close();
    m_unloadMode = UnloadClosing;
}

void frmClientMain::closeEvent(QCloseEvent* event) {
    // The unloading steps run once; a further close event is just accepted.
    if (m_unloaded) return event->accept();
    m_unloaded = true;
    // Form_QueryUnload
    Globals::LogMessage("Client UI exiting (" + Util::UnloadModeToString(m_unloadMode) + ")");
    // Ends the link first, so that no message is dispatched into a window that is closing.
    m_sck.reset();
    Globals::TrimLogFile(1048576, 1572864);
    // Form_Unload
    SetHistoryBusy(false);
    // Window and splitter positions are read from the live widgets, so they must be saved before
    // the window is deleted.
    RegistrySettingsModule::SaveWindowPos(this, PlacementKey, false);
    RegistrySettingsModule::SaveSplitterPos(SplitterValue, *splAdvanced, PlacementKey);
    event->accept();
}

// ---- local link --------------------------------------------------------------

void frmClientMain::SendData(const LocalLink::Message& message) { SendData("", message.Command, message.Params); }

void frmClientMain::OnConnected() {
    try {
        Globals::LogMessage("Connection Established");
        // The check comes before the first message, because the login carries the user's name and
        // a path of the user's. If it fails, nothing is sent and the connection is dropped.
        if (!LocalServiceListener::IsTheService(*m_sck)) {
            m_sck->Drop();  // and again after the retry interval
            return;
        }
        // The hello tells the service which kind of program is calling, and the login then says
        // for which user. Both go out again after every reconnect, since this runs for each new
        // connection.
        SendData(LocalLink::HelloMessage(LocalLink::RemoteTypeUI));
        SendData(LocalLink::UILogin(Util::FullUsername(), Util::UserFullName(), Win32::UserLocalSettingsAppDataPath()));
    } catch (...) {
        Globals::HandleError("frmClientMain.m_sck_ConnectionEstablished");
    }
}

void frmClientMain::OnConnectionLost() {
    try {
        Globals::LogMessage("Connection Lost");
        // Without the link the state of the server is unknown, so it counts as disconnected until
        // the service reports it again.
        UpdateServerConnected(false);
    } catch (...) {
        Globals::HandleError("frmClientMain.m_sck_ConnectionLost");
    }
}

void frmClientMain::SendData(const std::string& Context, const std::string& Command,
                             const std::vector<std::string>& Params) {
    // Errors in sending end here and are reported, so callers such as LoadAdvanced carry on as if
    // the message had gone out.
    try {
        DesktopLink::Send(m_sck.get(), Peer, Context, Command, Params, true);
    } catch (...) {
        Globals::HandleError("frmClientMain.SendData");
    }
}

void frmClientMain::OnMessage(const std::string& message) {
    // A command can run an event loop or close the window, and the window may be deleted by the
    // time control returns. The guard is a local variable, so it can be asked even then.
    QPointer<frmClientMain> self(this);
    try {
        Globals::MaybeLogProtocolData(message, false, Peer);
        std::string context, command, data;
        Util::SplitMessage(message, context, command, data);
        // Replaces the three strings with those of the wrapped message, if there is one, so that
        // Dispatch sees only the inner command.
        DesktopLink::UnwrapPassThrough(context, command, data);
        Dispatch(context, command, Util::SplitParams(data));
    } catch (...) {
        if (self) Globals::HandleError("frmClientMain.m_sck_MessageReceived");
    }
}

void frmClientMain::Dispatch(const std::string&, const std::string& command, const std::vector<std::string>& params) {
    // Must pass before any parameter is read, since number and params[i] do not check the index. A
    // message that is too short is logged and otherwise ignored.
    const auto enough = [&](size_t count) {
        if (params.size() >= count) return true;
        Globals::LogMessage("Invalid parameters on " + command);
        return false;
    };
    const auto number = [&](size_t i) { return Util::toLong(params[i], 0); };
    if (command == LocalLink::ServerAvailable) {
        if (enough(1)) UpdateServerConnected(number(0) != 0);
    } else if (command == LocalLink::FrontendListBegin) {
        // A new list replaces the old one: the rows go now, and the entries that follow are
        // appended one at a time.
        m_frontends->removeRows(0, m_frontends->rowCount());
        ScheduleColumnSizing();
    } else if (command == LocalLink::FrontendEntry || command == LocalLink::FrontendAdd) {
        // Indexes 0, 2 and 7 hold the ID, name and version; 3 and 8 hold the location and the icon
        // file. Eleven parameters are demanded although index 8 is the highest one read.
        if (enough(11)) AddFrontend(number(0), params[2], params[7], IconPath(params[3], params[8]));
    } else if (command == LocalLink::FrontendRemove) {
        if (enough(1)) RemFrontend(number(0));
    } else if (command == LocalLink::FrontendListEnd) {
        m_ListComplete = true;
        UpdateCaption();
    } else if (command == LocalLink::UpdatedBinary) {
        if (enough(1)) UpgradeCloseDown(params[0]);
    } else if (command == LocalLink::StartHelper) {
        StartHelper();
    } else if (command == LocalLink::StartFrontendDone) {
    } else if (command == LocalLink::MsgBox) {
        ShowMessageBox(params);
    } else if (command == LocalLink::FrontendVersionHistoryBegin) {
        // Starts afresh, so entries left from a transfer that never reached its end do not mix
        // with the new ones. The history on show stays until the end message.
        m_PendingHistory = VariantVector();
        SetHistoryBusy(true);
    } else if (command == LocalLink::FrontendVersionHistoryEntry) {
        if (enough(9)) OnHistoryEntry(params);
    } else if (command == LocalLink::FrontendVersionHistoryEnd) {
        OnHistoryEnd();
    } else if (command == LocalLink::FrontendUpdated) {
        if (enough(1)) OnFrontendUpdated(number(0));
    } else {
        Globals::LogMessage("Unknown server message: " + command);
    }
}

// ---- frontend lists -------------------------------------------------------------

void frmClientMain::AddFrontend(int32_t FrontendID, const std::string& FrontendName, const std::string& Version,
                                const std::string& IconFile) {
    try {
        auto* name = new QStandardItem(FrontendIcon(IconFile), QString::fromStdString(FrontendName));
        // The key is the ID behind an underscore, such as "_12"; FrontendIdOfRow takes it apart
        // again, so both must keep to the same form.
        name->setData(QString::fromStdString("_" + std::to_string(FrontendID)), KeyRole);
        name->setToolTip("Double click to launch application");
        name->setEditable(false);
        auto* version = new QStandardItem(QString::fromStdString(Version));
        version->setEditable(false);
        m_frontends->appendRow({name, version});
        ScheduleColumnSizing();
    } catch (...) {
        Globals::HandleError("frmClientMain.AddFrontend");
    }
}

void frmClientMain::RemFrontend(int32_t FrontendID) {
    try {
        // The history on show belongs to the frontend that is about to leave the list, so it is
        // emptied along with it.
        if (FrontendID == m_HistoryFrontendID) ClearAdvancedTab();
        for (int row = 0; row < m_frontends->rowCount(); ++row) {
            if (FrontendIdOfRow(row) == FrontendID) {
                m_frontends->removeRow(row);
                break;
            }
        }
        ScheduleColumnSizing();
    } catch (...) {
        Globals::HandleError("frmClientMain.RemFrontend");
    }
}

int32_t frmClientMain::FrontendIdOfRow(int row) const {
    // "_12" gives 12. A row without a key, or with nothing behind the underscore, gives 0, for
    // which LoadAdvanced sends no request.
    const std::string key = m_frontends->index(row, 0).data(KeyRole).toString().toStdString();
    return key.size() > 1 ? Util::toLong(key.substr(1), 0) : 0;
}

// Sizing the columns after each entry would read every row each time; one
// pass after the entries of a burst gives the same widths.
void frmClientMain::ScheduleColumnSizing() {
    if (m_columnSizingDue) return;
    m_columnSizingDue = true;
    // A delay of 0 runs the pass when control is back in the event loop. With this as the context
    // object, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this] {
        m_columnSizingDue = false;
        ListViewModule::AutoSizeColumn(lvwAdvanced, 0);
        ListViewModule::AutoSizeColumn(lvwAdvanced, 1);
    });
}

void frmClientMain::StartFrontend(int32_t FrontendID, const std::string& FrontendName) {
    try {
        Globals::LogMessage("Asking to start frontend #" + std::to_string(FrontendID) + " \"" + FrontendName + "\"");
        // Only asks the service to start the program; nothing is launched from this process.
        SendData(LocalLink::StartFrontendRequest(FrontendID, FrontendName));
    } catch (...) {
        Globals::HandleError("frmClientMain.StartFrontend");
    }
}

// ---- version history ------------------------------------------------------------

void frmClientMain::LoadAdvanced(int32_t FrontendID, bool Force) {
    // Requests a frontend's history and empties the grid until it arrives. Without Force, a
    // repeated call for the same frontend does nothing, so clicking the selected row again does
    // not reload it. An ID of 0 clears the grid without a request.
    try {
        if (!m_ServerAvailable) return;
        if (!Force && FrontendID == m_HistoryFrontendID) return;
        if (FrontendID > 0) SendData(LocalLink::FrontendVersionHistoryRequest(FrontendID));
        // The row count goes to 0 before the history is replaced, so the grid does not ask for
        // rows that are no longer there.
        grdVersionHistory->ItemCount(0);
        m_History = VariantVector();
        m_HistoryFrontendID = FrontendID;
    } catch (...) {
        Globals::HandleError("frmClientMain.LoadAdvanced");
    }
}

void frmClientMain::ClearAdvancedTab() {
    try {
        m_ListComplete = false;
        grdVersionHistory->ItemCount(0);
        m_History = VariantVector();
        // With no frontend current, history entries still on their way for the former one are
        // dropped by OnHistoryEntry.
        m_HistoryFrontendID = 0;
    } catch (...) {
        Globals::HandleError("frmClientMain.CloseAdvancedTab");
    }
}

// Collects one version into the pending list, which the grid does not see. Dispatch has made sure
// that indexes 0 to 8 exist.
void frmClientMain::OnHistoryEntry(const std::vector<std::string>& params) {
    auto entry = std::make_shared<ClientVerHistoryEntry>();
    entry->FrontendID = Util::toLong(params[0], 0);
    // An answer to an earlier request must not show under the frontend asked for now.
    if (entry->FrontendID != m_HistoryFrontendID) return;
    entry->VersionID = Util::toLong(params[1], 0);
    entry->FriendlyID = params[2];
    entry->Description = params[3];
    entry->Notes = params[4];
    // The server sends an empty date for a version that has none: such a
    // version is left out of the list, as a date that cannot be read is,
    // but it is no error to put before the user.
    if (params[5].empty()) {
        Globals::LogMessage("Version history entry without a date skipped: " + params[2] + " (#" + params[1] + ")");
        return;
    }
    // The server's dates are in UTC; the grid shows local time.
    entry->CommitDate = Util::UTCSQLDateToLocal(params[5]);
    entry->Released = Util::toLong(params[6], 0) != 0;
    entry->Required = Util::toLong(params[7], 0) != 0;
    entry->Revoked = Util::toLong(params[8], 0) != 0;
    m_PendingHistory.Add(Variant(entry));
}

void frmClientMain::OnHistoryEnd() {
    grdVersionHistory->ItemCount(0);
    // The collected entries become visible all at once. The count was set to 0 first and is set
    // again only after the reversal, so the grid never reads a half-built list. If 1.0, 1.1 and
    // 1.2 arrive in that order, row 1 shows 1.2.
    m_History = m_PendingHistory;
    m_PendingHistory = VariantVector();
    m_History.Reverse();  // the server sends the oldest first
    grdVersionHistory->ItemCount(m_History.Count());
    SetHistoryBusy(false);
}

void frmClientMain::OnFrontendUpdated(int32_t FrontendID) {
    if (FrontendID != m_HistoryFrontendID) return;
    // Forgets the current frontend, so that its outdated history is not taken as loaded. If the
    // switchboard is in front, nothing is requested now, and the next visit to the advanced page
    // loads it without Force.
    m_HistoryFrontendID = 0;
    if (tabMain->currentIndex() == AdvancedTab) LoadAdvanced(FrontendID, true);
}

// One flag, so that a BEGIN without its END, or two BEGINs, cannot leave the
// busy pointer behind.
void frmClientMain::SetHistoryBusy(bool busy) {
    // Acts only on a change, so that each SetHourglass(true) is matched by one SetHourglass(false)
    // and callers may clear the state without knowing whether it was set.
    if (busy == m_historyBusy) return;
    m_historyBusy = busy;
    Util::SetHourglass(busy);
}

// ---- server state and caption -----------------------------------------------------

void frmClientMain::UpdateServerConnected(bool Connected) {
    try {
        // Stands before the comparison on purpose: the pointer is released even if the state is
        // unchanged, because a history under way may never get its end message.
        SetHistoryBusy(false);
        if (Connected == m_ServerAvailable) return;
        m_ServerAvailable = Connected;
        Globals::LogMessage(std::string("Server is ") + (Connected ? "connected" : "disconnected"));
        UpdateCaption();
        // SetAdvancedLook empties the grid, so the next click has to request the history again,
        // even for the same frontend.
        m_HistoryFrontendID = 0;
        SetAdvancedLook(Connected);
        if (tabMain->currentIndex() == AdvancedTab && Connected) LoadAdvanced(m_HistoryFrontendID, true);
    } catch (...) {
        Globals::HandleError("frmClientMain.UpdateServerConnected");
    }
}

// Enables or disables the advanced page as a whole. While disconnected, the list and the grid take
// the button colour as background, so that they look inactive.
void frmClientMain::SetAdvancedLook(bool connected) {
    const QPalette& standard = QApplication::palette();
    const QColor colour = standard.color(connected ? QPalette::Base : QPalette::Button);
    tabAdvanced->setEnabled(connected);
    lvwAdvanced->setEnabled(connected);
    SetBackground(lvwAdvanced, colour);
    grdVersionHistory->ItemCount(0);
    grdVersionHistory->setEnabled(connected);
    grdVersionHistory->BackColor(colour);
}

void frmClientMain::UpdateCaption() {
    try {
        std::string caption = AppTitle;
        // The title alone means that the list is complete and the server available. A complete
        // list without the server adds " [Connecting to server]"; a missing link or an incomplete
        // list adds " [Loading]". m_sck is still null when Load calls this through
        // UpdateServerConnected.
        if (m_sck && m_ListComplete && m_sck->IsConnected())
            caption += m_ServerAvailable ? "" : " [Connecting to server]";
        else
            caption += " [Loading]";
        setWindowTitle(QString::fromStdString(caption));
    } catch (...) {
        Globals::HandleError("frmClientMain.UpdateCaption");
    }
}

// ---- service orders -------------------------------------------------------------------

void frmClientMain::StartHelper() { HelperProcess::StartOnRequest(); }

void frmClientMain::ShowMessageBox(const std::vector<std::string>& params) {
    DesktopLink::ShowServiceMessageBox(params, AppTitle);
    // The box ran the event loop: the window may be gone now, and the caller checks.
}

void frmClientMain::UpgradeCloseDown(const std::string& newExecutable) {
    // The program for the new version has to be waiting before anything closes; if it could not be
    // started, this window stays in use.
    if (!StartUpgradeWaitMode()(newExecutable)) return;
    QPointer<frmClientMain> self(this);
    // Copied up front, so that the log lines do not depend on the window.
    const std::string ownName = WindowName(this);
    try {
        size_t closed = 0;
        // Repeats as long as a pass gets rid of a window, since one that refused may give way once
        // another has gone. With this window and two dialogs, the first pass closes 2 and the
        // second closes 0, which ends the loop.
        do {
            const std::vector<QWidget*> windows = OpenWindows(this);
            Globals::LogMessage("There are " + std::to_string(windows.size()) + " forms to close");
            for (QWidget* window : windows) {
                if (window == this) {
                    Globals::LogMessage("Will close \"" + ownName + "\" later");
                    continue;
                }
                Globals::LogMessage("Attempting to close \"" + WindowName(window) + "\"");
                try {
                    window->close();
                } catch (...) {
                }
                // Closing another window can bring this one down as well; then none of its members
                // may be touched.
                if (!self) return;
            }
            const size_t open = OpenWindows(this).size();
            // Closing a window may open others. With 3 listed and 4 open afterwards, the unsigned
            // subtraction would wrap to a huge number and keep the loop going, so the result is
            // held at 0.
            closed = windows.size() > open ? windows.size() - open : 0;
            Globals::LogMessage("Successfully closed " + std::to_string(closed) + " forms");
        } while (closed > 0);
        Globals::LogMessage("Attempting to close \"" + ownName + "\"");
        Unload(UnloadCode);
    } catch (...) {
    }
    try {
        // Counts what is still visible after this window has closed. A window that refused would
        // keep the process alive and hold up the upgrade, so the process is then ended by force.
        const size_t open = OpenWindows(this).size();
        if (open > 0) {
            Globals::LogMessage("Forcing close of switchboard with " + std::to_string(open) + " forms still open");
            Globals::Terminate(0);
        }
    } catch (...) {
        Globals::HandleError("frmClientMain.m_sck_MessageReceived");
    }
}

// ---- controls -----------------------------------------------------------------------------

void frmClientMain::OnItemClick(int row, bool advanced) {
    try {
        const QModelIndex item = m_frontends->index(row, 0);
        if (!item.isValid()) return;
        // One selection serves both lists; both show the item.
        lvwAdvanced->selectionModel()->setCurrentIndex(item, QItemSelectionModel::ClearAndSelect |
                                                                 QItemSelectionModel::Rows);
        lvwSwitchboard->scrollTo(item);
        lvwAdvanced->scrollTo(item);
        // Only a click on the advanced page loads the history; for a click on the switchboard,
        // OnTabMainChanged does so once the user changes pages.
        if (advanced) LoadAdvanced(FrontendIdOfRow(row), false);
    } catch (...) {
        Globals::HandleError(advanced ? "frmClientMain.lvwAdvanced_ItemClick" : "frmClientMain.lvwSwitchboard_ItemClick");
    }
}

void frmClientMain::OnListPressed(QAbstractItemView* view, QMouseEvent* event) {
    try {
        const QModelIndex hit = ListViewModule::SelectItemAtPoint(view, event->buttons(), event->position().toPoint());
        if (hit.isValid()) OnItemClick(hit.row(), view == lvwAdvanced);
    } catch (...) {
        Globals::HandleError(view == lvwAdvanced ? "frmClientMain.lvwAdvanced_MouseDown"
                                                 : "frmClientMain.lvwSwitchboard_MouseDown");
    }
}

void frmClientMain::OnDoubleClick(QAbstractItemView* view, QMouseEvent* event) {
    try {
        const QModelIndex item = ListViewModule::ItemUnderCursor(view, event->position().toPoint());
        // A double click on empty space, or on an item that is not selected, does nothing.
        if (!item.isValid() || !view->selectionModel()->isRowSelected(item.row(), QModelIndex())) return;
        const int32_t id = FrontendIdOfRow(item.row());
        if (view == lvwSwitchboard)
            StartFrontend(id, m_frontends->index(item.row(), 0).data().toString().toStdString());
        else
            LoadAdvanced(id, true);
    } catch (...) {
        Globals::HandleError(view == lvwAdvanced ? "frmClientMain.lvwAdvanced_DblClick"
                                                 : "frmClientMain.lvwSwitchboard_DblClick");
    }
}

void frmClientMain::OnSwitchboardKey(QKeyEvent* event) {
    try {
        // Key_Return is the main key and Key_Enter the one on the number pad. The key is not
        // consumed here, so the list still receives it.
        if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return;
        const QModelIndexList selected = lvwSwitchboard->selectionModel()->selectedRows(0);
        if (selected.isEmpty()) return;
        const int row = selected.first().row();
        StartFrontend(FrontendIdOfRow(row), m_frontends->index(row, 0).data().toString().toStdString());
    } catch (...) {
        Globals::HandleError("frmClientMain.lvwSwitchboard_KeyPress");
    }
}

void frmClientMain::OnTabMainChanged() {
    try {
        Util::UpdateTabStops(this);
        const bool advanced = tabMain->currentIndex() == AdvancedTab;
        QWidget* list = advanced ? static_cast<QWidget*>(lvwAdvanced) : lvwSwitchboard;
        // The advanced list is disabled while the server is away, and a disabled widget cannot
        // take the focus.
        if (list->isEnabled()) list->setFocus(Qt::TabFocusReason);
        if (!advanced) return;
        const QModelIndexList selected = lvwAdvanced->selectionModel()->selectedRows(0);
        // Brings the history in line with a selection made on the switchboard; if that frontend is
        // already loaded, LoadAdvanced returns without a request.
        if (!selected.isEmpty()) LoadAdvanced(FrontendIdOfRow(selected.first().row()), false);
    } catch (...) {
        Globals::HandleError("frmClientMain.tabMain_Click");
    }
}

// Returns true when the key is used up, and the control it was meant for then does not get it.
// Escape counts only without Shift, Ctrl or Alt and closes the window.
bool frmClientMain::OnKeyPreview(QKeyEvent* event) {
    try {
        const int32_t shift = Util::ShiftStateOf(*event);
        if (event->key() == Qt::Key_Escape && shift == 0) {
            Unload(UnloadCode);
            return true;
        }
        int32_t keyCode = Util::VirtualKeyOf(*event);
        return SSTabKeyDown(tabMain, keyCode, shift, true);  // true: the key switched the page
    } catch (...) {
        Globals::HandleError("frmClientMain.Form_KeyDown");
        return false;
    }
}

bool frmClientMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Keys of this window, before the control they are meant for. A key
        // that the control passes on to its parents comes by again; the
        // preview then finds nothing more to do with it.
        if (widget && (widget == this || isAncestorOf(widget))) {
            auto* key = static_cast<QKeyEvent*>(event);
            QPointer<frmClientMain> self(this);
            if (OnKeyPreview(key)) return true;
            // Handling the key may have destroyed the window; the event is ended here, since the
            // widget it was meant for may be gone too.
            if (!self) return true;
            if (watched == lvwSwitchboard) OnSwitchboardKey(key);
        }
        return false;
    }
    const bool switchboard = watched == lvwSwitchboard->viewport();
    // The application-wide filter also brings in the events of all other objects, which pass
    // through here unchanged.
    if (!switchboard && watched != lvwAdvanced->viewport()) return QWidget::eventFilter(watched, event);
    QAbstractItemView* view = switchboard ? static_cast<QAbstractItemView*>(lvwSwitchboard) : lvwAdvanced;
    if (event->type() == QEvent::MouseButtonPress) {
        OnListPressed(view, static_cast<QMouseEvent*>(event));
    } else if (event->type() == QEvent::MouseButtonDblClick) {
        OnDoubleClick(view, static_cast<QMouseEvent*>(event));
        // Ends the event. The filter sits both on the application and on the viewport, so if the
        // event went on, it would come here a second time and start the frontend twice.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

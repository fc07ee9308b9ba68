#pragma once
// frmClientMain: the client window "Vudare Vizizereduv", in which a user sees
// the frontends deployed for them, starts one, and reads the version history
// of each. It keeps no data of its own: it connects to the client service on
// the local link as remote type "UI", receives the user's frontend list,
// asks the service to start frontends and sends version-history requests
// through it to the server. The process ends when this window unloads.
//
// Both frontend lists view one model (one row per frontend: key "_<id>" in
// KeyRole, the name with its icon, "Version"), so position n in one list is
// the same frontend as position n in the other, and they share one selection.
// The history grid (unbound) reads its rows from m_History as it shows them.
//
// The window owns itself once shown by Load (deleted when it unloads). Every
// message box it opens runs the event loop; the code after a box checks that
// the window still exists.

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MinSize.h"
#include "VariantVector.h"

class QAbstractItemView;
class QKeyEvent;
class QListView;
class QMouseEvent;
class QStandardItem;
class QStandardItemModel;
class QTabWidget;
class QTreeView;
class SessionEnd;
class SocketClient;
class Splitter;
class GridControl;
namespace LocalLink {
struct Message;
}

class frmClientMain : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* AppTitle = "Vudare Vizizereduv";
    static constexpr const char* PlacementKey = "Client\\WindowPos";
    static constexpr const char* SplitterValue = "Advanced Splitter";
    static constexpr int ClientWidth = 673;  // 10095 x 6240 twips
    static constexpr int ClientHeight = 416;
    static constexpr int MinWidth = 400;
    static constexpr int MinHeight = 250;
    static constexpr int Margin = 8;         // 120 twips
    static constexpr int HeaderHeight = 19;  // 285 twips
    static constexpr int32_t RetryIntervalMs = 5000;
    // The item data role holding a list item's key ("_" and the FrontendID).
    static constexpr int KeyRole = Qt::UserRole + 1;
    // The history grid's columns, from 1.
    enum : int32_t { VersionColumn = 1, DateColumn = 2, DescriptionColumn = 3, RevokedColumn = 4 };

    // Unload modes, as the log names them.
    static constexpr int16_t UnloadClosing = 0;
    static constexpr int16_t UnloadCode = 1;
    static constexpr int16_t UnloadSessionEnding = 2;

    explicit frmClientMain(QWidget* parent = nullptr);
    ~frmClientMain() override;

    // Form_Load: placement, the disconnected look, and the local link (to
    // 127.0.0.1 on Util::LocalPort()). Shows the window; it deletes itself
    // when it unloads.
    void Load();
    // Unloads the window as the given mode says (the close box is Closing).
    void Unload(int16_t mode);

    void LoadAdvanced(int32_t FrontendID, bool Force);
    void ClearAdvancedTab();
    void AddFrontend(int32_t FrontendID, const std::string& FrontendName, const std::string& Version,
                     const std::string& IconFile);
    void RemFrontend(int32_t FrontendID);
    void StartFrontend(int32_t FrontendID, const std::string& FrontendName);
    void UpdateCaption();
    void UpdateServerConnected(bool Connected);
    void SendData(const std::string& Context, const std::string& Command, const std::vector<std::string>& Params);
    // A message of the local link, with the empty context the window always uses.
    void SendData(const LocalLink::Message& message);

    // What the window reads of its state (for the owner's checks and tests).
    bool ServerAvailable() const { return m_ServerAvailable; }
    bool ListComplete() const { return m_ListComplete; }
    int32_t HistoryFrontendID() const { return m_HistoryFrontendID; }
    const VariantVector& History() const { return m_History; }
    bool HistoryBusy() const { return m_historyBusy; }
    SocketClient* Link() const { return m_sck.get(); }
    // The FrontendID of a list row (from its key).
    int32_t FrontendIdOfRow(int row) const;

    // The icon of a frontend without an icon file of its own.
    static QIcon DefaultIcon();

    // Switching to the update wait mode; the program's own procedure unless
    // replaced (tests script it).
    static std::function<bool(const std::string& newExecutable)>& StartUpgradeWaitMode();

    QTabWidget* tabMain = nullptr;
    QListView* lvwSwitchboard = nullptr;
    Splitter* splAdvanced = nullptr;
    QTreeView* lvwAdvanced = nullptr;
    QTabWidget* tabAdvanced = nullptr;
    GridControl* grdVersionHistory = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildHistoryGrid();
    // The values of a history row (from 1): Version, Date Released, the
    // notes' plain text after a line break, Revoked 1 or 0.
    void grdVersionHistory_UnboundReadData(int32_t row, std::vector<Variant>& values) const;
    void ConnectLink();
    void OnConnected();
    void OnConnectionLost();
    void OnMessage(const std::string& message);
    // Handles one command (a message box it opens may end the window).
    void Dispatch(const std::string& context, const std::string& command, const std::vector<std::string>& params);
    void OnHistoryEntry(const std::vector<std::string>& params);
    void OnHistoryEnd();
    void OnFrontendUpdated(int32_t FrontendID);
    void ShowMessageBox(const std::vector<std::string>& params);
    void StartHelper();
    void UpgradeCloseDown(const std::string& newExecutable);
    void SetHistoryBusy(bool busy);
    void SetAdvancedLook(bool connected);
    void ScheduleColumnSizing();

    // Events of the controls.
    void OnListPressed(QAbstractItemView* view, QMouseEvent* event);
    void OnItemClick(int row, bool advanced);
    void OnDoubleClick(QAbstractItemView* view, QMouseEvent* event);
    void OnSwitchboardKey(QKeyEvent* event);
    void OnTabMainChanged();
    bool OnKeyPreview(QKeyEvent* event);

    QStandardItemModel* m_frontends = nullptr;
    std::unique_ptr<SocketClient> m_sck;
    MinSize m_MinSize;
    SessionEnd* m_sessionEnd = nullptr;
    bool m_ServerAvailable = false;
    bool m_ListComplete = false;
    int32_t m_HistoryFrontendID = 0;
    VariantVector m_History;
    VariantVector m_PendingHistory;
    bool m_historyBusy = false;
    bool m_columnSizingDue = false;
    int16_t m_unloadMode = UnloadClosing;
    bool m_unloaded = false;
};

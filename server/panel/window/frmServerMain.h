#pragma once
// frmServerMain: the control panel's main window over the repository. From
// top to bottom: the menu bar, the status strip and five tabs (Frontends,
// Groups, Users, Workstations, Activity Log), each with its task pane, its
// lists and a help button. The window lives as long as the process: it keeps
// the process alive while loaded and deletes itself when it unloads (the
// close box, Alt+F4, Escape, the Exit command, SIGTERM or SIGHUP).
//
// The five database lists are grids bound to the repository's database
// (OpenDB binds them, CloseDB releases them so that the database can be moved).
// Two timers keep the window current: every 1000 ms the Service menu and the
// activity log, every 5000 ms the users, the workstations and the status bar.
// While files are copied (SensitiveOperationRunning) both stop and the window
// takes no input.
//
// Geometry is computed in twips (15 to a pixel) and placed in pixels; positions
// on a page are relative to the tab strip's own top-left corner.
//
// The code is split by topic: frmServerMain.cpp (load, unload, binding,
// timers, caption), frmServerMainControls.cpp (pages, lists and their columns),
// frmServerMainMenus.cpp (menu bar, task panes, status bar and their images),
// frmServerMainLayout.cpp (resizing, tab changes, keys and help),
// frmServerMainLink.cpp (the link to the server service and its live model),
// frmServerMainStatus.cpp (command enabling and the status bar),
// frmServerMainAccess.cpp (opening a frontend's source in Access) and
// frmServerMainPublishing.cpp (publishing and editing versions); each page's
// list and panes have a file of their own (Frontends, Versions,
// FrontendUsers, FrontendEditor, Lock, Groups, Users, Log), as have the
// command dispatcher (Commands), Options and Deploy.

#include <QMainWindow>

#include <array>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CTimer.h"
#include "FrontendIconList.h"
#include "FrontendListCache.h"
#include "LongVector.h"
#include "clsServerMainFrontend.h"
#include "MinSize.h"
#include "PanelWindowAccess.h"
#include "StatusStripMessage.h"
#include "Variant.h"
#include "VariantVector.h"
#include "VersionRelease.h"

class BoundGrid;
class CommandBar;
class GridControl;
class QCheckBox;
class QKeyEvent;
namespace Jet {
class Recordset;
}
class QPushButton;
class QTabWidget;
class QToolButton;
class ServerMain_ActiveFE;
class ServerMain_ConnUser;
class ServerMain_ConnWorkstation;
class ServiceLink;
class VersionPublishing;
class clsServerMainFrontend;
class clsServerMainFrontendVersion;
class SessionEnd;
class Splitter;

class frmServerMain : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* AppTitle = "Access Tessaly Control Panel";
    static constexpr const char* LockOutQuestion =
        "Are you sure you want to lock out new users from this database?\r\n\r\nThis change will take effect "
        "immediately to any new users of this frontend.\r\n\r\nHint: You can use the \"Disconnect User(s)\" "
        "function to disconnect existing connections\r\nafter locking out new connections.";
    static constexpr const char* RevokeQuestion =
        "After the release has been revoked it will no longer be used. The release will be\r\nremoved from "
        "workstations and replaced by the lastest non-revoked release.\r\n\r\nAny open frontends will not be "
        "closed automatically. To close currently\r\nopen frontends, use the Disconnect Users feature on the "
        "main screen.\r\n\r\nAre you sure you want to revoke this release now?\r\n\r\nNote: This change will "
        "take effect immediately.";
    // What a new frontend's editor asks when it closes with OK.
    static std::string InitialVersionQuestion(const std::string& frontendName) {
        return "Do you want to publish the initial version of \"" + frontendName + "\" now?";
    }
    static constexpr const char* PlacementKey = "Server\\WindowPos";
    static constexpr const char* FrontendSplitterValue = "Frontend Splitter";
    static constexpr const char* BottomSplitterValue = "Frontend Splitter Bottom";
    // The first size of the window and the least one a user can drag it to (pixels).
    static constexpr int StartWidth = 770;
    static constexpr int StartHeight = 570;
    static constexpr int MinWidth = 400;
    static constexpr int MinHeight = 300;
    static constexpr int32_t StatusIntervalMs = 1000;
    static constexpr int32_t Status2IntervalMs = 5000;

    enum Tab : int { TabFrontends = 0, TabGroups = 1, TabUsers = 2, TabWorkstations = 3, TabActivityLog = 4 };
    static constexpr int TabCount = 5;

    explicit frmServerMain(QWidget* parent = nullptr);
    ~frmServerMain() override;

    // The loaded window, nullptr when none is (for the dialogs that reach
    // back to it, such as the copy dialog).
    static frmServerMain* Instance();

    // Form_Load: binds the lists, restores the placement and shows the
    // window. A step that fails is reported and the window is shown with
    // what could be loaded.
    void Load();

    void OpenDB();
    void CloseDB();
    // True while a copy or move of files runs: both timers stop and the
    // window is disabled. Reading answers the opposite of tmrStatus' state.
    bool SensitiveOperationRunning() const;
    void SensitiveOperationRunning(bool running);
    void UpdateServiceAndLog(bool ForceLog);

    // m_Loaded: true once Form_Load has run to its end.
    bool Loaded() const { return m_Loaded; }
    const CTimer& StatusTimer() const { return tmrStatus; }
    const CTimer& Status2Timer() const { return tmrStatus2; }
    // The bound adapter of one of the five database lists; nullptr for others.
    BoundGrid* Binding(const GridControl* grid) const;

    // Layout, tabs and keys (frmServerMainLayout.cpp).
    void Form_Resize();
    void tabMain_Click(int PreviousTab);
    // True when the key was dealt with (the control does not see it).
    bool Form_KeyDown(QKeyEvent& event);
    bool NewFrontendKey();
    void cmdHelp_Click(int Index);
    void picFrontendUsers_Resize();
    void splFrontendsBottom_LayoutChanged();
    // The help topic of a tab ("" for none).
    static std::string HelpTopic(int tab);

    // The Options command (KEY_TOOLS_OPTIONS): the settings dialog, modal
    // (frmServerMainOptions.cpp).
    void ShowOptions();

    // Opens the frontend's source database in the Access that suits it, with
    // its workgroup file and administrator login (frmServerMainAccess.cpp).
    // Problems are shown in message boxes.
    void OpenAccess(int32_t FrontendID);

    // Re-reading the lists and panes, and the command dispatcher.
    void ResetIconCache();
    void UpdateFrontends(int32_t FrontendID);
    void UpdateGroups(int32_t GroupID);
    void UpdateLog(bool Force);
    void UpdateServiceMenu();
    void ShowFrontendUsers(int32_t FrontendID);
    void ShowFrontendVersions(int32_t FrontendID);
    void lxpMenu_Click(const std::string& Key);
    void cmdClearLog_Click();

    // The users and workstations tabs (frmServerMainUsers.cpp). The two lists
    // are re-read whole (every tick of tmrStatus2, on connects and after a
    // deletion) keeping the current row, the selection and the scroll position.
    void UpdateUsers();
    void UpdateWorkstations();
    void EditWorkstation();
    void ChangeConnectionMethod();
    void lxpUsers_Click(const std::string& Key);
    void lxpWorkstations_Click(const std::string& Key);
    void grdUsers_BeforeDelete(bool& Cancel);
    void grdUsers_AfterDelete();
    void grdWorkstations_BeforeDelete(bool& Cancel);
    void grdWorkstations_AfterDelete();
    void grdWorkstations_DblClick();
    // The live columns of a row, by its key (the UserID or WorkstationID).
    Variant grdUsers_FetchData(const Variant& UserID, int32_t ColIndex) const;
    Variant grdWorkstations_FetchData(const Variant& WorkstationID, int32_t ColIndex) const;

    // Lock-out and revocation (frmServerMainLock.cpp). The changes answer
    // true when they were written, false when nothing happened.
    bool ChangeLockedState(bool Locked);
    bool ChangeRevokedState(bool Revoked);
    void UpdateLock();
    void UpdateRevoke();
    void UpdateLockIcon();
    void UpdateRevokedIcon();
    // The page commands that the dispatcher leads to, each built with its page.
    void DeleteFrontend();
    void DeleteUser();
    void DeleteWorkstation();
    void ShowRemoteClientDeploy();

    // Above 0 while the program itself changes an item's state: clicks are ignored.
    int32_t SuppressMenuEvents() const { return m_SuppressMenuEvents; }
    // The machine setting that names the product's web page ("" when unset).
    static std::string WebSiteAddress();
    static constexpr const char* WebSiteAddressValue = "Web Site Address";

    Variant grdLog_FetchData(const Variant& Key, int32_t Column);
    bool grdLog_KeyDown(QKeyEvent& event);
    // How often the log itself was queried (a re-read of the page).
    int32_t LogQueryCount() const { return m_logQueries; }

    // Publishing and editing versions (frmServerMainPublishing.cpp).
    void NewFrontendVersion();
    void EditFrontendVersion();
    // 0 save now, 1 give up, 2 show the dialog again; may set EditedVersion's CommitDate.
    int32_t PreSaveVersion(const clsServerMainFrontend& Frontend, const clsServerMainFrontendVersion& PreviousVersion,
                           clsServerMainFrontendVersion& EditedVersion, bool IsNew);
    // True when saved; a release copies and records the version's files.
    bool PostSaveVersion(clsServerMainFrontend& Frontend, const clsServerMainFrontendVersion& PreviousVersion,
                         clsServerMainFrontendVersion& EditedVersion);
    // Seams of a release for the tests and the bench: the copy (the copy
    // dialog when empty) and a step right before the commit.
    VersionRelease::Copier m_ReleaseCopier;
    std::function<void()> m_ReleaseBeforeCommit;
    // The parts of the last release.
    const VersionRelease::Timings& LastReleaseTimings() const { return m_releaseTimings; }

    // The link to the server service and its live model (frmServerMainLink.cpp).
    // Sends one message; true when it was handed to the connected link.
    bool SendData(const std::string& context, const std::string& cmd, const std::vector<std::string>& params);
    // Connected to the service and logged in.
    bool ServerConnected() const;
    std::shared_ptr<ServerMain_ConnWorkstation> GetWorkstationByWorkstationID(int32_t WorkstationID) const;
    std::shared_ptr<ServerMain_ConnUser> GetUserByUserID(int32_t UserID) const;
    VariantVector GetOpenFrontendInstances(int32_t FrontendID) const;
    // The instance of a row of the current-users pane (its UniqueID in
    // column 4) among m_FrontendInstances; none when none matches.
    std::shared_ptr<ServerMain_ActiveFE> SelectedFrontendOpenInstanceByRow(int32_t RowPosition) const;
    // The link itself (none before loading and after unloading).
    ServiceLink* Link() const { return m_link.get(); }

    // Command enabling and the status bar (frmServerMainStatus.cpp).
    void UpdateEnabled();
    void UpdateStatus();
    // The counts of connected workstations, users and open frontends, or "Not connected".
    std::string StatusMessage() const;

    // The instances the current-users pane shows, and the frontend whose
    // versions and users the panes show (0 for none).
    VariantVector m_FrontendInstances;
    int32_t m_UsersFrontendID = 0;

    // The frontends list (frmServerMainFrontends.cpp).
    // Tells the service that one frontend changed, then reloads the list.
    void FrontendUpdated(int32_t FrontendID);
    // Tells the service that the frontends changed (0 stands for several);
    // no reload. Nothing is sent for none or while the link is down.
    void FrontendsUpdated(const LongVector& vecFrontendIDs);
    // The latest released, unrevoked version, kept until the next reload.
    int32_t GetLatestVersionID_GUICache(int32_t FrontendID);
    // The grid image of an icon file (1: the default icon).
    int32_t GetIconIndex(const std::string& Filename);
    const std::string& SelectedFrontendName() const { return m_UsersFrontendName; }
    void EditFrontend();

    // The frontend editor (frmServerMainFrontendEditor.cpp). Opens it on the
    // frontend's row; answers the saved FrontendID, 0 when nothing was saved.
    int32_t OpenFrontendEditor(int32_t FrontendID);
    // A new frontend: the editor (its source file asked first); a saved one
    // becomes the list's current row, and its first version may be published.
    void NewFrontend();

    // The Groups page (frmServerMainGroups.cpp). UpdateGroups above re-reads
    // its list; a positive GroupID becomes the current row.
    // Opens the group editor for the current group (not "Everyone").
    void EditGroup();
    // Opens the group editor for a new group; a saved one is listed, selected,
    // logged and announced to the service.
    void NewGroup();
    // Asks the list to delete its current group; its delete events decide.
    void DeleteGroup();
    // Tells the service that every frontend granted to the group changed.
    void RefreshFrontendsForGroup(int32_t GroupID);
    void lxpGroups_Click(const std::string& Key);
    // The Groups row of GroupID on the repository's own connection (0: none, for a new one).
    static std::shared_ptr<Jet::Recordset> GroupRecordset(int32_t GroupID);
    Variant grdGroups_FetchData(const Variant& Key, int32_t Column);
    void grdGroups_BeforeDelete(bool& Cancel);
    void grdGroups_AfterDelete();
    void grdGroups_Click();
    void grdGroups_DblClick();
    // True when the key was dealt with (the grid does not see it).
    bool grdGroups_KeyDown(QKeyEvent& event);
    void grdGroups_SelectionChange();

    // The frontends list's events and the close command (frmServerMainFrontends.cpp).
    void CloseFrontends();
    void grdFrontends_SelectionChange();
    // The list's "Lock Out" box of a frontend's row was ticked (Locked) or cleared.
    void grdFrontends_Change(int32_t FrontendID, bool Locked);
    void grdFrontends_BeforeDelete(bool& Cancel);
    void grdFrontends_Click();
    void grdFrontends_DblClick();
    bool grdFrontends_KeyDown(QKeyEvent& event);
    void grdFrontends_MouseUp(Qt::MouseButton Button, const QPoint& position);

    // The versions and current-users panes (frmServerMainVersions.cpp,
    // frmServerMainFrontendUsers.cpp).
    // The frontend of the list's row loaded with its versions; none when
    // the row cannot be loaded. A failure is reported and raised.
    std::unique_ptr<clsServerMainFrontend> GetFrontendVersionObject(int32_t FrontendID);
    void RefreshFrontendVersions();
    void RefreshFrontendUsers();
    void LoadUsersVersionNumbers();
    bool NamesUnknownVersion(const VariantVector& instances) const;
    // The version of the versions grid's current row, 0 for none; writing
    // makes that version's row current, no row when it is not listed.
    int32_t SelectedFrontendVersionID() const;
    void SelectedFrontendVersionID(int32_t FrontendVersionID);
    void grdFrontendVersions_UnboundReadData(int32_t RowIndex, std::vector<Variant>& Values) const;
    void grdFrontendVersions_DblClick();
    bool grdFrontendVersions_KeyDown(QKeyEvent& event);
    void grdFrontendVersions_MouseUp(Qt::MouseButton Button, const QPoint& position);
    void grdFrontendVersions_SelectionChange();
    void grdFrontendUsers_UnboundReadData(int32_t RowIndex, std::vector<Variant>& Values) const;
    void grdFrontendUsers_BeforeDelete(bool& Cancel);
    void grdFrontendUsers_DblClick();
    bool grdFrontendUsers_KeyDown(QKeyEvent& event);
    void grdFrontendUsers_MouseUp(Qt::MouseButton Button, const QPoint& position);
    void grdFrontendUsers_SelectionChange();

    // The versions the versions pane shows, in the frontend record's order,
    // and the name of the frontend the panes show.
    std::vector<clsServerMainFrontendVersion> m_Versions;
    std::string m_UsersFrontendName;

    // The controls, named as the code of every part of the window uses them.
    CommandBar* lxpMenu = nullptr;
    CommandBar* lxpStatus = nullptr;
    QTabWidget* tabMain = nullptr;
    std::array<QToolButton*, TabCount> cmdHelp{};
    CommandBar* lxpFrontends = nullptr;
    Splitter* splFrontends = nullptr;
    GridControl* grdFrontends = nullptr;
    QWidget* picFrontendUsers = nullptr;
    CommandBar* lxpFrontends2 = nullptr;
    Splitter* splFrontendsBottom = nullptr;
    GridControl* grdFrontendVersions = nullptr;
    GridControl* grdFrontendUsers = nullptr;
    CommandBar* lxpGroups = nullptr;
    GridControl* grdGroups = nullptr;
    CommandBar* lxpUsers = nullptr;
    GridControl* grdUsers = nullptr;
    CommandBar* lxpWorkstations = nullptr;
    GridControl* grdWorkstations = nullptr;
    QPushButton* cmdClearLog = nullptr;
    QCheckBox* chkLimitLogEntries = nullptr;
    GridControl* grdLog = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // frmServerMainControls.cpp
    void BuildControls();
    QWidget* AddPage(const char* caption);
    void BuildFrontendsPage(QWidget* page);
    void BuildGroupsPage(QWidget* page);
    void BuildUsersPage(QWidget* page);
    void BuildWorkstationsPage(QWidget* page);
    void BuildLogPage(QWidget* page);
    QToolButton* AddHelpButton(QWidget* page, int index);
    GridControl* AddGrid(QWidget* parent, const char* name);
    void BuildFrontendColumns();
    void BuildVersionColumns();
    void BuildFrontendUserColumns();
    void BuildGroupColumns();
    void BuildUserColumns();
    void BuildWorkstationColumns();
    void BuildLogColumns();
    BoundGrid* Bind(GridControl* grid, int32_t keyColumn);
    // frmServerMainMenus.cpp
    void BuildMenuBar();
    void BuildStatusBar();
    void BuildFrontendsPane();
    void BuildFrontendsPane2();
    void BuildGroupsPane();
    void BuildGroupByItems(CommandBar* pane);
    void BuildUsersPane();
    void BuildWorkstationsPane();

    // frmServerMain.cpp
    void RunLoadSteps();
    void SweepRepository();
    void RestorePlacement();
    int FirstWidth() const;
    void CloseGrid(GridControl* grid);
    void UpdateCaption();
    void tmrStatus_Timer();
    void tmrStatus2_Timer();
    void Unload();

    // frmServerMainLayout.cpp: a control placed at a rectangle in twips of the tab strip.
    void PlaceOnTab(QWidget* control, int32_t left, int32_t top, int32_t width, int32_t height) const;
    void LayoutPage(int tab);

    // frmServerMainLink.cpp
    class LinkHost;
    void StartServiceLink();
    void StopServiceLink();
    void UpdateConnected();

    // frmServerMainStatus.cpp
    // The newest activity-log entry (the log list's first row), if any.
    std::optional<StatusStripMessage::Entry> NewestLogEntry() const;
    CommandBar* BarNamed(const std::string& name) const;

    // frmServerMainUsers.cpp
    struct UserRow {
        std::string WindowsUsername;
        std::string ComputerName;  // of the user's last workstation
    };
    struct WorkstationRow {
        std::string ComputerName;
        std::string DomainName;
        std::string OSString;
        std::string WindowsUsername;  // of the workstation's last user
    };
    // What the workstation and close dialogs use of this window.
    PanelWindowAccess WindowAccess();
    void WireUsersGrid();
    void WireWorkstationsGrid();
    void ReadUserRows();
    void ReadWorkstationRows();
    bool WorkstationNamesRepeat() const;
    void RequeryGrid(BoundGrid& binding, const std::string& source);
    bool ListKeyDown(QKeyEvent& event);
    void GroupByDomain(CommandBar& pane, GridControl& grid, int32_t domainColumn, bool grouped);
    // frmServerMainPublishing.cpp
    VersionPublishing Publishing();

    // frmServerMainFrontends.cpp: the list's callbacks and events wired once.
    void ConnectFrontendsPage();
    // frmServerMainGroups.cpp
    void ConnectGroupsPage();
    Variant grdFrontends_FetchData(const Variant& Key, int32_t Column);
    int32_t grdFrontends_FetchIcon(const Variant& Key);
    // The FrontendID of the list's current row, 0 for none.
    int32_t CurrentFrontendID() const;
    // frmServerMainVersions.cpp
    void ConnectVersionsPane();
    // The version of the versions grid's current row among m_Versions; none for no row.
    const clsServerMainFrontendVersion* SelectedFrontendVersion() const;
    // frmServerMainFrontendUsers.cpp
    void ConnectFrontendUsersPane();
    // Opens a pane's pop-up at the mouse pointer.
    void ShowPanePopup(CommandBar* pane, const std::string& Key);
    // frmServerMainCommands.cpp
    // The task-pane toggle's click: the refresh, the change with the toggle's
    // new state and, when the change is not carried out, the toggle put back.
    void RunToggle(CommandBar* pane, const std::string& Key, bool (frmServerMain::*change)(bool),
                   void (frmServerMain::*refresh)());
    // A service operation under the hourglass; its failure is shown with
    // prefix, then the menu and the log are brought up to date.
    void RunServiceCommand(int32_t (*operation)(), const std::string& prefix);
    void ShowWebSite();

    // frmServerMainLog.cpp
    void ConnectLogPage();

    CTimer tmrStatus;
    CTimer tmrStatus2;
    MinSize m_MinSize;
    SessionEnd* m_sessionEnd = nullptr;
    BoundGrid* m_bndFrontends = nullptr;
    BoundGrid* m_bndGroups = nullptr;
    BoundGrid* m_bndUsers = nullptr;
    BoundGrid* m_bndWorkstations = nullptr;
    BoundGrid* m_bndLog = nullptr;
    bool m_Loaded = false;
    bool m_unloaded = false;
    int32_t m_SuppressMenuEvents = 0;
    std::unique_ptr<FrontendListCache> m_frontendFacts;  // m_LatestVersionIDs and the row's other facts
    std::unique_ptr<FrontendIconList> m_IconFiles;
    // The friendly numbers of the shown frontend's versions (m_rsUsersVersionNumbers),
    // empty for a version without one.
    std::map<int32_t, std::string> m_UsersVersionNumbers;
    // Above 0 while the list reloads: its selection changes are the reload's own.
    int32_t m_ReloadingFrontends = 0;
    int32_t m_LastLogEntryCount = 0;
    int32_t m_logQueries = 0;
    std::map<int32_t, UserRow> m_userRows;
    std::map<int32_t, WorkstationRow> m_workstationRows;
    int32_t m_DeletedUserID = 0;
    std::string m_DeletedUsername;
    int32_t m_DeletedWorkstationID = 0;
    std::string m_DeletedComputerName;
    bool m_inUsersClick = false;
    bool m_inWorkstationsClick = false;
    // Kept between the two delete events of the groups list.
    std::string m_DeletedGroupName;
    LongVector m_DeletedGroupFrontendIDs;
    VersionRelease::Timings m_releaseTimings;
    std::shared_ptr<LinkHost> m_linkHost;  // shared: complete only in frmServerMainLink.cpp
    std::unique_ptr<ServiceLink> m_link;
};

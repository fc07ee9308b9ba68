// The main window's life: loading, binding the lists to the repository and
// releasing them, the two timers, the caption and unloading.
#include "frmServerMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>

#include "BoundGrid.h"
#include "CommandBar.h"
#include "CopyFilesHost.h"
#include "CurrentRow.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsServer.h"
#include "GlobalsServerRepository.h"
#include "GridControl.h"
#include "GridModule.h"
#include "PanelRecordSources.h"
#include "ProgramHooks.h"
#include "RegistrySettingsModule.h"
#include "RepositorySweep.h"
#include "ServiceLink.h"
#include "SessionEnd.h"
#include "Splitter.h"
#include "UtilForms.h"

namespace {
frmServerMain* g_instance = nullptr;

QSize ScreenSize(const QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(window->width(), window->height());
}
}  // namespace

frmServerMain::frmServerMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName("frmServerMain");
    setWindowTitle(AppTitle);
    setAttribute(Qt::WA_DeleteOnClose);
    // Both timers run from the window's creation; the first ticks arrive once
    // the message loop runs again after loading.
    tmrStatus.SetInterval(StatusIntervalMs);
    tmrStatus.ThatTime = [this] { tmrStatus_Timer(); };
    tmrStatus2.SetInterval(Status2IntervalMs);
    tmrStatus2.ThatTime = [this] { tmrStatus2_Timer(); };
    BuildControls();
    qApp->installEventFilter(this);  // key preview: the window sees its keys first
    // A copy or move yields to the event loop while it runs: the lists must
    // not be re-read underneath it, nor commands given.
    CopyFilesHost::SensitiveOperationRunning = [this](bool running) { SensitiveOperationRunning(running); };
}

frmServerMain::~frmServerMain() {
    CopyFilesHost::SensitiveOperationRunning = {};
    StopServiceLink();
    qApp->removeEventFilter(this);
    tmrStatus.SetEnabled(false);
    tmrStatus2.SetEnabled(false);
    if (g_instance == this) g_instance = nullptr;
}

frmServerMain* frmServerMain::Instance() { return g_instance; }

void frmServerMain::Load() {
    g_instance = this;
    m_sessionEnd = new SessionEnd(this);
    connect(m_sessionEnd, &SessionEnd::Ending, this, [this] { Unload(); });
    try {
        RunLoadSteps();
    } catch (...) {
        // What was loaded is shown; the status bar stays empty (m_Loaded false).
        Globals::HandleError("frmServerMain.Form_Load");
    }
    if (m_unloaded) return;
    if (!isVisible()) {
        Form_Resize();
        show();
    }
}

void frmServerMain::RunLoadSteps() {
    m_Loaded = false;
    Globals::InitializeDatabase();
    Globals::LogMessage("Control Panel Starting");
    SweepRepository();
    Globals::Hooks().ProgramTitle = AppTitle;
    setWindowTitle(AppTitle);
    ResetIconCache();
    grdFrontends->GroupRowBackColor(GridModule::QColorOf(GridModule::GetGridGroupColor()));
    // The menu bar shows the text after a tab in its shortcut column.
    CommandBarItem& exitItem = lxpMenu->Item("KEY_FILE_EXIT");
    exitItem.Caption(exitItem.Caption() + "\tAlt+F4");
    tabMain->setCurrentIndex(TabFrontends);
    tabMain_Click(TabFrontends);
    m_MinSize.MinWidth(MinWidth);
    m_MinSize.MinHeight(MinHeight);
    m_MinSize.hWnd(this);
    RestorePlacement();
    // The link starts before the lists are bound; it connects from the message loop.
    StartServiceLink();
    OpenDB();
    if (m_bndFrontends->RecordCount() > 0) CurrentRow::Set(*grdFrontends, 1);
    UpdateLog(true);
    UpdateConnected();
    UpdateEnabled();
    for (CommandBar* pane : {lxpUsers, lxpWorkstations}) {
        pane->Item("KEY_GROUP_DOMAIN").Value("0");
        pane->Item("KEY_GROUP_NONE").Value("1");
    }
    UpdateCaption();
    Globals::LogMessage("Control Panel Started");
    Form_Resize();
    show();
    UpdateStatus();
    m_Loaded = true;
    Globals::LogMessage("Done");
}

// What a publish or a delete that was killed left in the repository goes
// before the lists show it; a failure of the sweep does not keep the window shut.
void frmServerMain::SweepRepository() {
    try {
        RepositorySweep::Run(GlobalsServer::RepositoryPath());
    } catch (...) {
        Globals::HandleError("frmServerMain.SweepRepository");
    }
}

// The first size, then the stored placement; each splitter is first made as
// long as the screen so that its stored position is not clamped to the
// window's first size before the window has its own.
void frmServerMain::RestorePlacement() {
    resize(FirstWidth(), StartHeight);
    if (!RegistrySettingsModule::LoadWindowPos(this, PlacementKey, false)) Util::CenterFormOnScreen(this);
    const QSize screen = ScreenSize(this);
    splFrontends->resize(splFrontends->width(), screen.height());
    RegistrySettingsModule::LoadSplitterPos(FrontendSplitterValue, *splFrontends, PlacementKey);
    splFrontendsBottom->resize(screen.width(), splFrontendsBottom->height());
    RegistrySettingsModule::LoadSplitterPos(BottomSplitterValue, *splFrontendsBottom, PlacementKey);
}

void frmServerMain::OpenDB() {
    try {
        const std::string path = GlobalsServer::DatabasePath();
        m_bndFrontends->Bind(path, PanelRecordSources::Frontends());
        m_bndUsers->Bind(path, PanelRecordSources::Users());
        m_bndWorkstations->Bind(path, PanelRecordSources::Workstations());
        m_bndGroups->Bind(path, PanelRecordSources::Groups());
        m_bndLog->Bind(path, PanelRecordSources::ActivityLog(chkLimitLogEntries->isChecked()));
        UpdateFrontends(0);
        UpdateUsers();
        UpdateWorkstations();
        UpdateGroups(0);
        UpdateLog(true);
        tmrStatus.SetEnabled(true);
    } catch (...) {
        Globals::HandleError("frmServerMain.OpenDB");
    }
}

// Every step is tried even when one before it failed; nothing is reported.
void frmServerMain::CloseDB() {
    try {
        tmrStatus.SetEnabled(false);
    } catch (...) {
    }
    for (GridControl* grid : {grdLog, grdUsers, grdWorkstations, grdFrontends, grdGroups}) {
        try {
            CloseGrid(grid);
        } catch (...) {
        }
    }
    try {
        grdFrontendVersions->ItemCount(0);
    } catch (...) {
    }
    try {
        grdFrontendUsers->ItemCount(0);
    } catch (...) {
    }
    try {
        GlobalsServer::CloseRecordsets();
    } catch (...) {
    }
}

void frmServerMain::CloseGrid(GridControl* grid) {
    try {
        if (BoundGrid* binding = Binding(grid)) binding->Release();
    } catch (...) {
        Globals::HandleError("frmServerMain.CloseGrid");
    }
}

BoundGrid* frmServerMain::Binding(const GridControl* grid) const {
    for (BoundGrid* binding : {m_bndFrontends, m_bndGroups, m_bndUsers, m_bndWorkstations, m_bndLog})
        if (binding && &binding->Grid() == grid) return binding;
    return nullptr;
}

bool frmServerMain::SensitiveOperationRunning() const { return !tmrStatus.Enabled(); }

void frmServerMain::SensitiveOperationRunning(bool running) {
    tmrStatus.SetEnabled(!running);
    tmrStatus2.SetEnabled(!running);
    setEnabled(!running);
}

void frmServerMain::tmrStatus_Timer() {
    UpdateServiceMenu();
    UpdateLog(false);
}

void frmServerMain::tmrStatus2_Timer() {
    UpdateUsers();
    UpdateWorkstations();
    UpdateStatus();
}

void frmServerMain::UpdateServiceAndLog(bool ForceLog) {
    UpdateServiceMenu();
    UpdateLog(ForceLog);
}

void frmServerMain::UpdateCaption() {
    try {
        setWindowTitle(AppTitle);
        UpdateStatus();
    } catch (...) {
        Globals::HandleError("frmServerMain.UpdateCaption");
    }
}

void frmServerMain::Unload() {
    if (!m_unloaded) close();
}

// Form_Unload, however the window is closed. The database stays open: the
// process ends when its last window has gone.
void frmServerMain::closeEvent(QCloseEvent* event) {
    if (m_unloaded) return event->accept();
    m_unloaded = true;
    try {
        Globals::LogMessage("Control Panel closing");
        tmrStatus.SetEnabled(false);
        tmrStatus2.SetEnabled(false);
        RegistrySettingsModule::SaveWindowPos(this, PlacementKey, false);
        RegistrySettingsModule::SaveSplitterPos(FrontendSplitterValue, *splFrontends, PlacementKey);
        RegistrySettingsModule::SaveSplitterPos(BottomSplitterValue, *splFrontendsBottom, PlacementKey);
        StopServiceLink();
    } catch (...) {
        Globals::HandleError("frmServerMain.Form_Unload");
    }
    if (g_instance == this) g_instance = nullptr;
    event->accept();
}

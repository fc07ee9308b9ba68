// The control panel's main window on each of its five tabs, with its File
// menu open, and its About box, over a small repository of the gallery's own
// (a machine root in a folder of the gallery, removed at the end).
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CommandBar.h"
#include "GalleryPanelRepository.h"
#include "GalleryScene.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServerActivityLog.h"
#include "GlobalsServerRepository.h"
#include "ProgramHooks.h"
#include "frmAbout.h"
#include "frmServerMain.h"

namespace {

// The repository, made once: a few frontends, groups, users, workstations and
// activity-log entries.
void PrepareRepository() {
    // Both are static: the folder must outlive the scenes that use the repository and is deleted
    // when the program ends. The flag is set before the work starts, so the rows are inserted at
    // most once per run, however many panel scenes open.
    static QTemporaryDir root;
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    const std::string folder = root.path().toStdString();
    // The statements below name no database, so the repository has to be opened before the first
    // of them.
    OpenGalleryRepository(folder);
    Globals::ExecuteSQL(
        "INSERT INTO Frontends (FrontendName, FrontendDescription) VALUES "
        "('Accounts', 'Ledgers, invoices and the monthly close'), ('Orders', 'Order entry for the sales desk'), "
        "('Stock', 'Warehouse stock and deliveries'), ('Timesheets', 'Hours booked per project and week')");
    Globals::ExecuteSQL("INSERT INTO Groups (GroupName, GroupDescription) VALUES "
                        "('Sales', 'The sales desk'), ('Warehouse', 'Stock and deliveries')");
    // LastUserID 1 to 3 points at users that are inserted just after, and their LastWorkstationID
    // points back here. The pairs rely on both tables numbering their rows from 1 in insertion
    // order: PC-SALES1 belongs to anna, PC-STORE to bob, LAPTOP7 to carl. Keep the two lists in
    // step when adding or moving a row.
    Globals::ExecuteSQL(
        "INSERT INTO Workstations (WorkstationUUID, ComputerName, DomainName, LastConnected, ClientVersion, ClientIP, "
        "OSString, LastUserID) VALUES "
        "('{1}', 'PC-SALES1', 'CORP', '2026-12-14 08:55:10', '1.0.0', '10.0.0.21', 'Debian GNU/Linux 12', 1), "
        "('{2}', 'PC-STORE', 'CORP', '2026-12-13 16:02:44', '1.0.0', '10.0.0.35', 'Debian GNU/Linux 12', 2), "
        "('{3}', 'LAPTOP7', 'WORKGROUP', '2026-12-11 10:12:00', '1.0.0', '10.0.0.77', 'Ubuntu 24.04', 3)");
    Globals::ExecuteSQL("INSERT INTO Users (WindowsUsername, FullName, LastWorkstationID, LastTimeSeen) VALUES "
                        "('CORP\\anna', 'Anna Berg', 1, '2026-12-14 08:55:12'), "
                        "('CORP\\bob', 'Bob Olsen', 2, '2026-12-13 16:02:50'), "
                        "('LAPTOP7\\carl', 'Carl Moe', 3, '2026-12-11 10:12:05')");
    const char* entries[] = {"Server service started", "Workstation connected: PC-SALES1", "User logged on: CORP\\anna",
                             "Frontend started: Orders", "Workstation connected: PC-STORE",
                             "New version released: Stock 2.4"};
    // The log is written through the server's own function rather than by SQL, in the order of the
    // array.
    for (const char* entry : entries) GlobalsServer::AddLogEntry(entry, 0, 0, 0, 0);
}

frmServerMain* OpenPanel(int tab) {
    // Comes before the window is made, so that Load finds the repository open and filled.
    PrepareRepository();
    auto* window = new frmServerMain;
    window->Load();
    // Chosen after Load, so the scene's tab has the last word over one that loading may select.
    window->tabMain->setCurrentIndex(tab);
    return window;
}

TESSALY_GALLERY_SCENE("panel-frontends", [] { return OpenPanel(frmServerMain::TabFrontends); });
TESSALY_GALLERY_SCENE("panel-groups", [] { return OpenPanel(frmServerMain::TabGroups); });
TESSALY_GALLERY_SCENE("panel-users", [] { return OpenPanel(frmServerMain::TabUsers); });
TESSALY_GALLERY_SCENE("panel-workstations", [] { return OpenPanel(frmServerMain::TabWorkstations); });
TESSALY_GALLERY_SCENE("panel-activity-log", [] { return OpenPanel(frmServerMain::TabActivityLog); });

// The menu opens once the window is framed and active, as a user's click would.
TESSALY_GALLERY_SCENE("panel-file-menu", [] {
    frmServerMain* window = OpenPanel(frmServerMain::TabFrontends);
    QTimer::singleShot(300, window, [window] {
        auto* menuBar = window->lxpMenu->findChild<QMenuBar*>();
        // Without a menu bar, or with an empty one, the panel is simply shown with its menu
        // closed. The window is the timer's context, so nothing runs if it is destroyed first.
        if (menuBar && !menuBar->actions().isEmpty()) menuBar->setActiveAction(menuBar->actions().first());
    });
    return window;
});

TESSALY_GALLERY_SCENE("panel-about", [] {
    frmServerMain* window = OpenPanel(frmServerMain::TabFrontends);
    // The panel is the parent of the box and is deleted after it or together with it. The scene
    // returns the box, not the panel; closing the box frees the box alone.
    auto* about = new frmAbout(window);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->show();
    return static_cast<QWidget*>(about);
});
}  // namespace

// The control panel's Activity Log page with a day's entries, and its Service
// menu dropped down. When another panel scene of this run has made the
// gallery's repository, the scenes add to it; alone they make their own.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenuBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <string>

#include "CommandBar.h"
#include "GalleryPanelRepository.h"
#include "GalleryScene.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServer.h"
#include "GlobalsServerRepository.h"
#include "JetValue.h"
#include "ProgramHooks.h"
#include "frmServerMain.h"

namespace {
// Shows the panel's log page and its menu without a service to connect to. OpenPanel makes sure
// that a repository is open, adds one set of log entries dated back from the present, and then
// loads the window, so the rows are there when it first reads them. Both scenes go through it and
// differ in the tab chosen and in what is done to the window afterwards. An open database is used
// as it is; otherwise a temporary one is made.
void EnsureRepository() {
    if (Globals::IsDatabaseOpen()) return;
    static QTemporaryDir folder;
    const std::string path = folder.path().toStdString();
    ::setenv("TESSALY_SERVER_PORT", "1", 1);  // nobody listens there
    OpenGalleryRepository(path);
}

void AddDaysEntries() {
    static bool added = false;
    // Both scenes come here in one run, and the inserts for the workstation, the user and the log
    // have no check of their own, so a second pass would double them.
    if (added) return;
    added = true;
    // Kept when the repository has them already (a scene run again).
    Globals::ExecuteSQL("INSERT INTO Frontends (FrontendName) SELECT 'Orders' WHERE NOT EXISTS "
                        "(SELECT 1 FROM Frontends WHERE FrontendName = 'Orders')");
    Globals::ExecuteSQL("INSERT INTO Workstations (ComputerName, DomainName) VALUES ('PC12', 'OFFICE')");
    Globals::ExecuteSQL("INSERT INTO Users (WindowsUsername, FullName) VALUES ('OFFICE\\dora', 'Dora')");
    // The three flags say which of the frontend, workstation and user columns an entry fills; the
    // others become NULL.
    const struct {
        int minutesAgo;
        const char* text;
        int type;
        bool frontend, workstation, user;
    } entries[] = {
        {190, "Service started", 0, false, false, false},
        {150, "Workstation connected", 1, false, true, false},
        {149, "User logged on", 2, false, true, true},
        {120, "New version released", 6, true, false, false},
        {95, "Frontend started: Orders 2.1", 4, true, true, true},
        {40, "Frontend closed: Orders 2.1", 5, true, true, true},
        {12, "Group added: Accounts", 0, false, false, false},
    };
    // Read once, so the gaps between entries are exact: at 12:00, 190 minutes ago gives 08:50 and
    // 12 minutes ago gives 11:48.
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto& e : entries) {
        const std::string at = now.addSecs(-60 * e.minutesAgo).toString("yyyy-MM-dd HH:mm:ss").toStdString();
        // The pieces joined into the statement are fixed texts; the entry's own values are bound
        // to the placeholders. MAX picks the newest row, which for workstation and user is the one
        // inserted above.
        Globals::ExecuteSQL(
            std::string("INSERT INTO ActivityLog (LogTimeStamp, LogEntryTypeID, LogText, FrontendID, WorkstationID, "
                        "UserID) VALUES (?, ?, ?, ") +
                (e.frontend ? "(SELECT MAX(FrontendID) FROM Frontends)" : "NULL") + ", " +
                (e.workstation ? "(SELECT MAX(WorkstationID) FROM Workstations)" : "NULL") + ", " +
                (e.user ? "(SELECT MAX(UserID) FROM Users)" : "NULL") + ")",
            {Jet::Date{at}, int64_t(e.type), std::string(e.text)});
    }
    GlobalsServer::SetActivityLogEntryCount(GlobalsServer::GetActivityLogEntryCount() + 1);
}

frmServerMain* OpenPanel(int tab) {
    EnsureRepository();
    AddDaysEntries();
    auto* window = new frmServerMain;
    window->Load();
    window->tabMain->setCurrentIndex(tab);
    window->show();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
    window->Form_Resize();
    window->UpdateLog(true);
    return window;
}
}  // namespace

TESSALY_GALLERY_SCENE("panel-activity-log", [] { return OpenPanel(frmServerMain::TabActivityLog); });

TESSALY_GALLERY_SCENE("panel-service-menu", [] {
    frmServerMain* window = OpenPanel(frmServerMain::TabFrontends);
    window->UpdateServiceMenu();
    // Dropped down once the window is framed and active.
    QTimer::singleShot(300, window, [window] {
        // The second menu is opened, so there must be at least two; with fewer, or with no menu
        // bar, nothing is dropped down.
        if (auto* bar = window->lxpMenu->findChild<QMenuBar*>(); bar && bar->actions().size() > 1)
            bar->setActiveAction(bar->actions().at(1));
    });
    return window;
});

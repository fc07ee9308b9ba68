// The control panel's Groups page and the group editor in its two modes
// (its own members; bound to one of the machine's groups), over a repository
// of the scene's own with users, workstations and groups of every kind.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AddRemoveList.h"
#include "GalleryPanelRepository.h"
#include "GalleryScene.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServer.h"
#include "GlobalsServerRepository.h"
#include "JetValue.h"
#include "ProgramHooks.h"
#include "frmServerMain.h"
#include "frmServerMainGroup.h"

namespace {
// Keeps events running for the whole time given, so that what was just shown, resized or focused
// is drawn before the next step.
void Settle(int ms = 300) {
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Read straight after an insert, the highest id is that of the new row; another insert in between
// would give the wrong one.
int32_t LastID(const char* sql) {
    return static_cast<int32_t>(Jet::ToLong(Globals::GetSingleValueFromQuery(sql, int64_t{0})));
}

// A null pointer becomes a database Null, so AddGroup("Developers", nullptr, nullptr) stores a
// group with neither description nor Windows group. Unlike the helpers for users and workstations
// below, an empty text would be stored as it is.
int32_t AddGroup(const char* name, const char* description, const char* windowsGroup) {
    const auto orNull = [](const char* text) { return text ? Jet::Value(std::string(text)) : Jet::Value(Jet::Null{}); };
    Globals::ExecuteSQL("INSERT INTO Groups (GroupName, GroupDescription, WindowsGroupName) VALUES (?, ?, ?)",
                        {std::string(name), orNull(description), orNull(windowsGroup)});
    return LastID("SELECT max(GroupID) FROM Groups");
}

// Table and column names cannot be bound as parameters, so they are joined into the statement and
// have to be literals of this file; the two ids are bound. For "GroupUsers" and "UserID" it runs
// INSERT INTO GroupUsers (GroupID, UserID) VALUES (?, ?).
void AddMember(const char* table, const char* column, int32_t group, int32_t id) {
    Globals::ExecuteSQL(std::string("INSERT INTO ") + table + " (GroupID, " + column + ") VALUES (?, ?)",
                        {int64_t{group}, int64_t{id}});
}

// The ids of the two groups that the scenes open or select; the other groups only fill the list.
struct SceneGroups {
    int32_t sales = 0;
    int32_t bound = 0;
};

// A machine of the scene's own; the database of an earlier scene is closed first.
SceneGroups PrepareMachine() {
    // Outlives the call, since the windows go on using the repository after it; all scenes of this
    // file share the path.
    static QTemporaryDir folder;
    const std::string root = folder.path().toStdString();
    Globals::CloseDatabase();
    ::setenv("TESSALY_SERVER_PORT", "1", 1);  // no service: the page works on the database alone
    OpenGalleryRepository(root);
    // Ids in the order of the insert loops, and the memberships below pick them by position:
    // users[0] is Anna, users[3] is CORP\dev, stations[0] is PC-SALES1. Reordering a list changes
    // who belongs to which group.
    std::vector<int32_t> users, stations;
    for (auto [name, full] : {std::pair{"CORP\\anna", "Anna Berg"}, std::pair{"CORP\\bob", "Bob Olsen"},
                              std::pair{"CORP\\carla", "Carla Diaz"}, std::pair{"CORP\\dev", ""}}) {
        // CORP\dev has an empty full name, which is stored as Null, so one user has only the
        // account name to show.
        Globals::ExecuteSQL("INSERT INTO Users (WindowsUsername, FullName) VALUES (?, ?)",
                            {std::string(name), *full ? Jet::Value(std::string(full)) : Jet::Value(Jet::Null{})});
        users.push_back(LastID("SELECT max(UserID) FROM Users"));
    }
    for (auto [computer, domain, ip] : {std::tuple{"PC-SALES1", "CORP", "192.168.1.21"},
                                        std::tuple{"PC-SALES2", "CORP", ""}, std::tuple{"LAPTOP7", "", "10.0.0.7"},
                                        std::tuple{"KIOSK", "", ""}}) {
        // Here the test is for empty text, not for a null pointer: KIOSK gets Null for both domain
        // and address.
        const auto orNull = [](const char* text) { return *text ? Jet::Value(std::string(text)) : Jet::Value(Jet::Null{}); };
        Globals::ExecuteSQL("INSERT INTO Workstations (ComputerName, DomainName, ClientIP) VALUES (?, ?, ?)",
                            {std::string(computer), orNull(domain), orNull(ip)});
        stations.push_back(LastID("SELECT max(WorkstationID) FROM Workstations"));
    }
    SceneGroups groups;
    // Sales Desk has members of both kinds, two users and one workstation; Carla and the other
    // three workstations stay outside every group.
    groups.sales = AddGroup("Sales Desk", "Order entry and the customer files", nullptr);
    AddMember("GroupUsers", "UserID", groups.sales, users[0]);
    AddMember("GroupUsers", "UserID", groups.sales, users[1]);
    AddMember("GroupWorkstations", "WorkstationID", groups.sales, stations[0]);
    const int32_t it = AddGroup("Developers", nullptr, nullptr);
    AddMember("GroupUsers", "UserID", it, users[3]);
    // Left without members, and its id is not needed.
    AddGroup("Kiosks", "Shared machines in the warehouse", nullptr);
    // Gets a Windows group name and no member rows of its own, which sets it apart from the three
    // groups above.
    groups.bound = AddGroup("Finance", "Ledgers and the monthly close", "users");
    return groups;
}

// `bound` does not change the group; it only chooses the control that gets the focus, so it has to
// agree with the kind of group that groupID names.
QWidget* ShowEditor(int32_t groupID, bool bound) {
    auto* editor = new frmServerMainGroup;
    editor->Prepare(frmServerMain::GroupRecordset(groupID), false);
    editor->show();
    Settle();
    // The focus is set once the window has been shown and settled, and the second, shorter wait
    // lets it be drawn.
    if (bound) editor->cmbWindowsGroup->setFocus();
    else editor->arlUsers->setFocus();
    Settle(100);
    return editor;
}
}  // namespace

TESSALY_GALLERY_SCENE("panel-groups-page", [] {
    const SceneGroups groups = PrepareMachine();
    auto* window = new frmServerMain;
    window->Load();
    window->resize(900, 560);
    window->show();
    window->tabMain->setCurrentIndex(frmServerMain::TabGroups);
    window->UpdateGroups(groups.sales);
    Settle();
    // Run once more by hand after the events have settled, so that the arrangement follows the
    // size the shown window really has.
    window->Form_Resize();
    return window;
});

TESSALY_GALLERY_SCENE("panel-group-editor-own-members", [] {
    const SceneGroups groups = PrepareMachine();
    return ShowEditor(groups.sales, false);
});

// Finance is the group with a Windows group name, hence true: the focus goes to the Windows group
// box instead of the user list.
TESSALY_GALLERY_SCENE("panel-group-editor-system-group", [] {
    const SceneGroups groups = PrepareMachine();
    return ShowEditor(groups.bound, true);
});

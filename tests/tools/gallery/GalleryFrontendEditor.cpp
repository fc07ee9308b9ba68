// The frontend editor on each of its five tabs, editing "Orders" (an Access 97
// source, so the two older Access versions are greyed), granted a group, two
// users and two workstations, with a custom icon, a custom destination, notes
// and a lock-out message; and its General tab with both shortcuts off, the
// icon preview hatched; and its General tab without a custom icon.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTemporaryDir>

#include <filesystem>
#include <string>

#include "GalleryPanelRepository.h"
#include "GalleryScene.h"
#include "GlobalsDatabase.h"
#include "JetValue.h"
#include "clsServerMainFrontend.h"
#include "frmServerMainFrontend.h"
#include "platform/jet/Database.h"

namespace {
// Spins the event loop for at least `ms` milliseconds so that the editor is laid out and painted
// before the picture. It runs the full time even when no event is pending; the 20 bounds one pass
// so that the clock is read again soon.
void Settle(int ms = 300) {
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Stands for the id of the row just inserted only while that row has the highest id, so each call
// follows its INSERT directly.
int32_t LastID(const char* sql) {
    return static_cast<int32_t>(Jet::ToLong(Globals::GetSingleValueFromQuery(sql, int64_t{0})));
}

// The repository with Orders and the people it is granted to, made afresh
// for each scene (another file's scene may have opened its own); answers its id.
int32_t PrepareOrders() {
    // Static, because the editor still works on this repository after the function has returned;
    // Qt removes the folder when the program ends. Every scene of this file therefore gets the
    // same path.
    static QTemporaryDir folder;
    const std::string root = folder.path().toStdString();
    Globals::CloseDatabase();
    OpenGalleryRepository(root);
    const std::string source = root + "/dev/Orders/";
    // The scenes share the folder, so an earlier one has left its Orders.mdb here; the database is
    // created in an empty folder again. On the first call there is nothing to remove, which is no
    // error.
    std::filesystem::remove_all(source);
    std::filesystem::create_directories(source);
    auto db = Jet::Database::Create(source + "Orders.mdb");
    db->ExecuteScript("CREATE TABLE Customers (ID INTEGER PRIMARY KEY)");
    db->AppendProperty("AccessVersion", Jet::FieldType::Text, std::string("07.53"));
    db->Close();
    // Throws when the icon is missing from the build folder, so the scene cannot go on with a
    // picture that lacks it.
    std::filesystem::copy_file(std::string(GALLERY_BIN_DIR) + "/icons/ACCESS_LRG.png", source + "Orders.png",
                               std::filesystem::copy_options::overwrite_existing);

    // The record is only filled here; nothing reaches the Frontends table before SaveToRecordset
    // at the end. The groups, users and workstations must be inserted first, since their ids go
    // into the selections.
    clsServerMainFrontend record;
    record.Name = "Orders";
    record.Description = "Order entry, invoices and the customer files of the sales desk.";
    record.Notes = "Compact the back end on Fridays.\nThe invoice report needs the letterhead printer.";
    record.SourcePath = source;
    record.SourceFilename = source + "Orders.mdb";
    record.DesktopIconName = "Orders";
    record.MenuIconName = "Sales\\Orders";
    record.IconFile = source + "Orders.png";
    record.DestinationLocation = 3;
    record.CustomDestinationLocation = "/srv/frontends/orders";
    record.UnavailableMessage =
        "<p><b>Orders is closed for the month-end run.</b></p><p>It opens again at 6 pm. Call the help desk on "
        "extension 400 if you need it sooner.</p>";
    record.AllowedAccessVersions.FromString("8,9,10,11", ",");
    Globals::ExecuteSQL("INSERT INTO Groups (GroupName) VALUES ('Sales Desk')");
    record.SelectedGroups.Add(LastID("SELECT max(GroupID) FROM Groups"));
    // All three users are inserted but only Anna and Bob are selected, so the permissions have a
    // user without a grant beside the two with one.
    for (auto [name, full] : {std::pair{"CORP\\anna", "Anna Berg"}, std::pair{"CORP\\bob", "Bob Olsen"},
                              std::pair{"CORP\\carla", "Carla Diaz"}}) {
        Globals::ExecuteSQL("INSERT INTO Users (WindowsUsername, FullName) VALUES (?, ?)",
                            {std::string(name), std::string(full)});
        // The names are plain character pointers; wrapping one in std::string compares the text
        // instead of the addresses.
        if (std::string(name) != "CORP\\carla") record.SelectedUsers.Add(LastID("SELECT max(UserID) FROM Users"));
    }
    // PC07 and LAPTOP3 are granted and KIOSK is not. Empty texts are stored as Null: LAPTOP3 has
    // neither domain nor address, KIOSK has no domain.
    for (auto [computer, domain, ip] : {std::tuple{"PC07", "OFFICE", "192.168.1.7"}, std::tuple{"LAPTOP3", "", ""},
                                        std::tuple{"KIOSK", "", "10.0.0.9"}}) {
        const auto orNull = [](const char* text) { return *text ? Jet::Value(std::string(text)) : Jet::Value(Jet::Null{}); };
        Globals::ExecuteSQL("INSERT INTO Workstations (ComputerName, DomainName, ClientIP) VALUES (?, ?, ?)",
                            {std::string(computer), orNull(domain), orNull(ip)});
        if (std::string(computer) != "KIOSK")
            record.SelectedWorkstations.Add(LastID("SELECT max(WorkstationID) FROM Workstations"));
    }
    // The id 0 is meant to match no frontend: the recordset serves to add the new row, and the id
    // answered is the one ShowEditor reads back.
    auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = 0");
    return record.SaveToRecordset(*rs, true);
}

// Prepares the repository anew, then opens the editor on the stored row. A missing icon is made in
// the database before the recordset is opened, while the shortcuts are switched off on the form
// after Prepare, so the stored row keeps its shortcut names.
QWidget* ShowEditor(int tab, bool shortcuts = true, bool icon = true) {
    const int32_t orders = PrepareOrders();
    if (!icon) Globals::ExecuteSQL("UPDATE Frontends SET IconFile = NULL WHERE FrontendID = ?", {int64_t{orders}});
    auto* editor = new frmServerMainFrontend;
    // Nothing here keeps the pointer beyond the return; closing the window is what frees it.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->Prepare(Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?", {int64_t{orders}}), false);
    if (!shortcuts) {
        editor->chkDesktopIcon->setChecked(false);
        editor->chkMenuIcon->setChecked(false);
    }
    editor->show();
    // The tab is an index from 0 to 4, in the order general, paths, permissions, notes, advanced.
    // It is switched before settling so that the chosen page is the one painted.
    editor->tabMain->setCurrentIndex(tab);
    Settle();
    return editor;
}
}  // namespace

TESSALY_GALLERY_SCENE("panel-frontend-editor-general", [] { return ShowEditor(0); });
TESSALY_GALLERY_SCENE("panel-frontend-editor-general-no-shortcuts", [] { return ShowEditor(0, false); });
// The shortcuts argument is spelled out only to reach the third one: both stay ticked and just the
// icon is cleared.
TESSALY_GALLERY_SCENE("panel-frontend-editor-general-no-icon", [] { return ShowEditor(0, true, false); });
TESSALY_GALLERY_SCENE("panel-frontend-editor-paths", [] { return ShowEditor(1); });
TESSALY_GALLERY_SCENE("panel-frontend-editor-permissions", [] { return ShowEditor(2); });
TESSALY_GALLERY_SCENE("panel-frontend-editor-notes", [] { return ShowEditor(3); });
TESSALY_GALLERY_SCENE("panel-frontend-editor-advanced", [] { return ShowEditor(4); });

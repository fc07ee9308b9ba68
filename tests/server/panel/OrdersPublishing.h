#pragma once
// The publishing tests' frontend "Orders": a source folder of its own with an
// Access 97 database and an extra file in a subfolder (Reports/Header.bmp),
// allowed for Access 2000 to 2003, saved into the repository that is open;
// and the administrator who publishes the selected frontend as the version
// dialog offers it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <string>

#include "GlobalsDatabase.h"
#include "clsServerMainFrontend.h"
#include "frmServerMain.h"
#include "frmServerMainFrontendVersion.h"
#include "platform/jet/Database.h"

// Answers the new frontend's id; `folder` ends in "/".
inline int32_t AddOrdersWithSource(const std::string& folder) {
    const std::string source = folder + "Orders/";
    std::filesystem::create_directories(source + "Reports");
    auto db = Jet::Database::Create(source + "Orders.mdb");
    db->ExecuteScript("CREATE TABLE Customers (ID INTEGER PRIMARY KEY, Name TEXT(50))");
    db->AppendProperty("AccessVersion", Jet::FieldType::Text, std::string("08.50"));
    db->Close();
    std::ofstream(source + "Reports/Header.bmp", std::ios::binary) << std::string(300000, 'h');
    clsServerMainFrontend record;
    record.Name = "Orders";
    record.SourcePath = source;
    record.SourceFilename = source + "Orders.mdb";
    record.DesktopIconName = "Orders";
    record.MenuIconName = "Orders";
    record.SourceFiles.Add("Reports/Header.bmp");
    record.AllowedAccessVersions = LongVector();
    for (int32_t version : {9, 10, 11}) record.AllowedAccessVersions.Add(version);
    EXPECT_EQ(record.ErrorMessage(false), "");  // a frontend the window can load and publish
    auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = 0");
    return record.SaveToRecordset(*rs, true);
}

// The version dialog once it shows (whatever other window is active).
inline frmServerMainFrontendVersion* ShownVersionDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<frmServerMainFrontendVersion*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Publishes the window's selected frontend, pressing OK in the version
// dialog once it shows; answers whether it showed.
inline bool PublishAsOffered(frmServerMain& window) {
    bool shown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = ShownVersionDialog()) {
            shown = true;
            dialog->cmdOK->click();
        }
    });
    poll.start(20);
    window.NewFrontendVersion();
    poll.stop();
    return shown;
}

#pragma once
// A frontend record whose row loads in the control panel: a readable source
// database of its own under <devFolder><name>/ (one table, open to Access 9,
// 10 and 11). The caller adds what it needs (an icon, a description) and
// saves it. For the panel's tests, its benches and the gallery.

#include <filesystem>
#include <string>

#include "clsServerMainFrontend.h"
#include "platform/jet/Database.h"
#include "platform/jet/Field.h"

inline clsServerMainFrontend LoadableFrontend(const std::string& devFolder, const std::string& name,
                                              const std::string& table = "Items (ID INTEGER PRIMARY KEY)") {
    const std::string folder = devFolder + name + "/";
    std::filesystem::create_directories(folder);
    auto source = Jet::Database::Create(folder + name + ".mdb");
    source->ExecuteScript("CREATE TABLE " + table);
    source->AppendProperty("AccessVersion", Jet::FieldType::Text, std::string("08.50"));
    source->Close();
    clsServerMainFrontend record;
    record.Name = name;
    record.SourcePath = folder;
    record.SourceFilename = folder + name + ".mdb";
    record.DesktopIconName = name;
    record.MenuIconName = name;
    record.AllowedAccessVersions.FromString("9,10,11", ",");
    return record;
}

#pragma once
// A frontend record whose row loads in the panel: a readable source database
// of its own under <root>/dev/<name>/, open to Access 9, 10 and 11. The
// caller adds what its bench needs and saves it.

#include <filesystem>
#include <string>

#include "clsServerMainFrontend.h"
#include "platform/jet/Database.h"
#include "platform/jet/Field.h"

namespace Bench {

inline clsServerMainFrontend LoadableFrontend(const std::string& root, const std::string& name) {
    const std::string folder = root + "/dev/" + name + "/";
    std::filesystem::create_directories(folder);
    auto source = Jet::Database::Create(folder + name + ".mdb");
    source->ExecuteScript("CREATE TABLE Items (ID INTEGER PRIMARY KEY)");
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

}  // namespace Bench

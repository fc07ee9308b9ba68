#pragma once
// The control panel's scenes each work on a machine folder of their own:
// the panel named, its root, settings and log under the folder, and the
// server's database template copied into folder/repository/ (over an
// earlier copy) and opened. A scene adds its rows after.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "ProgramHooks.h"

inline void OpenGalleryRepository(const std::string& root) {
    ::setenv("TESSALY_ROOT", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    Globals::Hooks().NameProgram("Server");
    Globals::Hooks().DatabasePath = GlobalsServer::DatabasePath;
    Globals::Hooks().UpdateDatabaseFormat = GlobalsServer::UpdateDatabaseFormat;
    Globals::SetLogFilePath(root + "/QAVServer.log");
    const std::string repository = root + "/repository/";
    std::filesystem::create_directories(repository);
    GlobalsServer::SetRepositoryPath(repository);
    std::filesystem::copy_file(std::string(GALLERY_BIN_DIR) + "/QAVServerTemplate.mdb", repository + "Frontends.mdb",
                               std::filesystem::copy_options::overwrite_existing);
    Globals::InitializeDatabase();
}

#pragma once
// A repository of the test's own: a machine root (so the machine-wide
// settings are private), a repository folder named in the setting
// "Repository Path", the server's DatabasePath and UpdateDatabaseFormat hooks,
// and the text log in a file of the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "ProgramHooks.h"
#include "support/FileText.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

class RepositoryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TESSALY_ROOT", root.Path().c_str(), 1);
        repository = root / "repository/";
        std::filesystem::create_directories(repository);
        GlobalsServer::SetRepositoryPath(repository);
        Globals::SetLogFilePath(root / "server.log");
        Globals::Hooks().DatabasePath = GlobalsServer::DatabasePath;
        Globals::Hooks().UpdateDatabaseFormat = GlobalsServer::UpdateDatabaseFormat;
    }
    void TearDown() override {
        GlobalsServer::CloseRecordsets();
        Globals::CloseDatabase();
        Globals::Hooks().DatabasePath = nullptr;
        Globals::Hooks().UpdateDatabaseFormat = nullptr;
        Globals::SetLogFilePath(std::string());
        ::unsetenv("TESSALY_ROOT");
    }

    static std::string BinFile(const std::string& name) {
        const char* bin = std::getenv("TESSALY_BIN_DIR");
        return std::string(bin ? bin : ".") + "/" + name;
    }
    static std::string Fixture(const std::string& relative) {
        return std::string(TESSALY_BUILD_SOURCE_DIR) + "/tests/fixtures/" + relative;
    }
    std::string DatabaseFile() const { return repository + "Frontends.mdb"; }
    // Puts a database file in place of the repository's (the template: a new repository).
    void PlaceDatabase(const std::string& from) {
        std::filesystem::copy_file(from, DatabaseFile(), std::filesystem::copy_options::overwrite_existing);
    }
    void PlaceTemplate() { PlaceDatabase(BinFile("QAVServerTemplate.mdb")); }
    // A new repository opened (and so upgraded) once.
    void OpenNewRepository() {
        PlaceTemplate();
        Globals::InitializeDatabase();
    }
    // Opens the repository's database without the upgrade hook.
    void OpenWithoutUpgrade() {
        Globals::Hooks().UpdateDatabaseFormat = nullptr;
        Globals::InitializeDatabase();
        Globals::Hooks().UpdateDatabaseFormat = GlobalsServer::UpdateDatabaseFormat;
    }

    // The messages of the text log so far (what follows "] " on each line).
    std::vector<std::string> LogMessages() const { return ::LogMessages(ReadFileText(root / "server.log")); }
    std::vector<std::string> LogMessagesSince(size_t first) const {
        auto all = LogMessages();
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(first, all.size())), all.end());
    }
    std::vector<std::string> UpgradeLines(const std::vector<std::string>& messages) const {
        std::vector<std::string> lines;
        for (const auto& m : messages)
            if (m.rfind("Upgrading", 0) == 0 || m.rfind("Adding", 0) == 0 || m.rfind("New repository", 0) == 0 ||
                m.rfind("Warning", 0) == 0 || m.rfind("Note", 0) == 0)
                lines.push_back(m);
        return lines;
    }

    static Jet::Value Single(const std::string& sql, const Jet::Params& params = {}) {
        return Globals::GetSingleValueFromQuery(sql, Jet::Value{}, params);
    }
    static int64_t Long(const std::string& sql, const Jet::Params& params = {}) {
        return Jet::ToLong(Single(sql, params));
    }
    // The error number that fn raises, or 0.
    static int32_t ErrorOf(const std::function<void()>& fn) {
        try {
            fn();
        } catch (...) {
            return Globals::CaptureError().Number;
        }
        return 0;
    }

    TempDir root;
    std::string repository;
};

#pragma once
// A repository of the test's own with a frontend's source folder beside it:
// dev/App/App.mdb, a database of Access 2000's format (version 9) with one
// table. Helpers save and load frontend records through recordsets of the
// repository, as the editor and the versions pane do, and count rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "GlobalsErrors.h"
#include "clsServerMainFrontend.h"
#include "platform/jet/Field.h"
#include "server/service/RepositoryFixture.h"

class FrontendRecordFixture : public RepositoryFixture {
protected:
    void SetUp() override {
        RepositoryFixture::SetUp();
        OpenNewRepository();
        sourceFolder = root / "dev/App/";
        std::filesystem::create_directories(sourceFolder);
        sourceFile = sourceFolder + "App.mdb";
        MakeSourceDatabase(sourceFile, "08.50");
        // A dialog would stop an interactive program: count them instead.
        Globals::ErrorDisplayHooks().ShowErrorDialog = [this](int32_t, const std::string&, const std::string&,
                                                               const std::string&) { ++errorDialogs; };
    }
    void TearDown() override {
        Globals::ErrorDisplayHooks().ShowErrorDialog = nullptr;
        RepositoryFixture::TearDown();
    }

    // A source database with one table and, when given, its "AccessVersion".
    static void MakeSourceDatabase(const std::string& path, std::optional<std::string> accessVersion) {
        auto db = Jet::Database::Create(path);
        db->ExecuteScript("CREATE TABLE Customers (ID INTEGER PRIMARY KEY, Name TEXT(50));"
                          "INSERT INTO Customers (Name) VALUES ('Ada')");
        if (accessVersion) db->AppendProperty("AccessVersion", Jet::FieldType::Text, *accessVersion);
        db->Close();
    }
    static void WriteFile(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // A record that passes every check.
    clsServerMainFrontend ValidRecord(const std::string& name = "Orders") const {
        clsServerMainFrontend record;
        record.Name = name;
        record.SourcePath = sourceFolder;
        record.SourceFilename = sourceFile;
        record.DesktopIconName = name;
        record.MenuIconName = "Sales/" + name;
        record.AllowedAccessVersions = Versions("9,10,11");
        return record;
    }
    static LongVector Versions(const std::string& text) {
        LongVector list;
        list.FromString(text, ",");
        return list;
    }

    // Saves a new frontend through a recordset over the table, as the editor does.
    static int32_t SaveNew(clsServerMainFrontend& record) {
        auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = 0");
        return record.SaveToRecordset(*rs, true);
    }
    // Saves onto the row of the given id (the record's own unless said).
    static int32_t SaveExisting(clsServerMainFrontend& record, int32_t rowID = 0) {
        auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?",
                                         {int64_t{rowID ? rowID : record.FrontendID}});
        return record.SaveToRecordset(*rs, false);
    }
    static clsServerMainFrontend Load(int32_t frontendID, bool* valid = nullptr) {
        auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?", {int64_t{frontendID}});
        clsServerMainFrontend record;
        const bool isValid = record.LoadFromRecordset(*rs);
        if (valid) *valid = isValid;
        return record;
    }
    static int64_t Count(const std::string& sql, const Jet::Params& params = {}) { return Long(sql, params); }
    // One column of the Frontends row of an id, as stored.
    static Jet::Value Column(int32_t frontendID, const std::string& column) {
        return Single("SELECT " + column + " FROM Frontends WHERE FrontendID = ?", {int64_t{frontendID}});
    }

    // Adds a version row as another panel's publishing would.
    static int32_t InsertVersion(int32_t frontendID, const std::string& number) {
        Globals::ExecuteSQL("INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber) VALUES (?, ?)",
                            {int64_t{frontendID}, number});
        return static_cast<int32_t>(Long("SELECT max(FrontendVersionID) FROM FrontendVersions"));
    }

    std::string sourceFolder;
    std::string sourceFile;
    int errorDialogs = 0;
};

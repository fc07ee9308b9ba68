// The workstation database: where it lies, its template and schema version,
// the workstation's identity, and closing it at the end.
#include <gtest/gtest.h>

#include <filesystem>

#include "ClientFixture.h"
#include "GlobalsErrors.h"
#include "UtilPaths.h"

namespace fs = std::filesystem;

namespace {
// Each test starts with the database template in place and the database not yet opened by the
// fixture's own set-up.
class WorkstationDatabase : public ClientFixture {
protected:
    std::string CommonPath() const { return CommonDatabasePath(); }
    void SetUp() override {
        ClientFixture::SetUp();
        PlaceTemplate();
    }
    // Opened without the version check.
    void OpenWithoutCheck() {
        PlaceTemplate();
        Globals::Hooks().UpdateDatabaseFormat = nullptr;
        Globals::InitializeDatabase();
        Globals::Hooks().UpdateDatabaseFormat = GlobalsClient::UpdateDatabaseFormat;
    }
};
}  // namespace

TEST_F(WorkstationDatabase, LiesBesideTheExecutableOnlyWhenAFileIsThere) {
    // The test program is the executable here.
    ASSERT_FALSE(Util::FileExists(Globals::LocalDatabasePath()));
    EXPECT_EQ(GlobalsClient::DatabasePath(), CommonPath());
    EXPECT_EQ(Globals::LocalDatabasePath(), Util::AppPath() + Util::GetFilename(Util::Self()) + ".mdb");
}

TEST_F(WorkstationDatabase, TemplateHoldsOneSettingsRowOfVersionOne) {
    Globals::InitializeDatabase();
    ASSERT_TRUE(Globals::IsDatabaseOpen());
    EXPECT_TRUE(Logged("Database path: " + CommonPath()));
    EXPECT_TRUE(Logged("Checking database format"));
    EXPECT_EQ(Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT COUNT(*) FROM Settings", {})), 1);
    EXPECT_EQ(Globals::GetDatabaseVersion(), 1);
    // A fresh template must hold no rows here, as any would look like deployments or paths already
    // recorded on this workstation.
    for (const char* table : {"DeployedFrontends", "DeployedFrontendFiles", "UserPaths"})
        EXPECT_EQ(Jet::ToLong(Globals::GetSingleValueFromQuery(std::string("SELECT COUNT(*) FROM ") + table, {})), 0);
    // Lookups by frontend and by version use indexes.
    const auto plan = Jet::ToText(Globals::GetSingleValueFromQuery(
        "SELECT group_concat(name) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'DeployedFrontends'", {}));
    EXPECT_NE(plan.find("DeployedFrontends.FrontendID"), std::string::npos) << plan;
    EXPECT_NE(plan.find("DeployedFrontends.FrontendVersionID"), std::string::npos) << plan;
}

TEST_F(WorkstationDatabase, VersionNullReadsOneAndAnyOtherIsUnknown) {
    struct Case {
        Jet::Value stored;
        bool accepted;
    };
    // Null and 1 are accepted. The 2 stands for a newer database and the 0 shows that an older
    // number is not taken for null.
    const Case cases[] = {{Jet::Null{}, true}, {int64_t{1}, true}, {int64_t{2}, false}, {int64_t{0}, false}};
    for (const Case& c : cases) {
        OpenWithoutCheck();
        Globals::SetSettingValue("DatabaseVersion", c.stored);
        try {
            GlobalsClient::UpdateDatabaseFormat();
            // Reached only when the check did not throw, so it fails for a version that should
            // have been rejected.
            EXPECT_TRUE(c.accepted);
        } catch (...) {
            const ErrorRecord record = Globals::CaptureError();
            EXPECT_FALSE(c.accepted);
            // The number has its top bit set and would be negative as a signed value, so it is
            // compared unsigned.
            EXPECT_EQ(static_cast<uint32_t>(record.Number), 0x800427DDu);
            EXPECT_EQ(record.Source, "GlobalsClient.UpdateDatabaseFormat");
            EXPECT_EQ(record.Description, "Unknown database version");
        }
        // Each case opens the database anew, so the one before must be closed first.
        Globals::CloseDatabase();
    }
    EXPECT_TRUE(LoggedPrefix("Error 0x800427DD from GlobalsClient.UpdateDatabaseFormat"));
}

TEST_F(WorkstationDatabase, IdentityIsMadeOnFirstUseAndKept) {
    const std::string first = GlobalsClient::WorkstationUUIDString();
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
    ASSERT_EQ(first.size(), 38u);
    EXPECT_EQ(first.front(), '{');
    EXPECT_EQ(first.back(), '}');
    const std::string stored = Jet::ToText(Globals::GetSettingValue("WorkstationUUID"));
    // The column holds the identity in a wrapper: 6 characters in front, 38 for the identity and 1
    // behind, 45 in all.
    EXPECT_EQ(stored, "{guid " + first + "}");
    EXPECT_EQ(stored.size(), 45u);
    // A restart of the program reads the same identity.
    Globals::CloseDatabase();
    // The database is closed first, so the value must come from the file and not from one kept in
    // memory.
    EXPECT_EQ(GlobalsClient::WorkstationUUIDString(), first);
    EXPECT_FALSE(LoggedPrefix("Assert failed"));
}

TEST_F(WorkstationDatabase, CorruptedIdentityIsAssertedAndStillCut) {
    // It fits the column (45 characters: the database refuses longer text) but is no identity.
    const std::string stored = "{guid {ABCDEF01-2345-6789-ABCD-EF0123456789}x";
    Globals::SetSettingValue("WorkstationUUID", stored);
    // The identity is cut out by position, 38 characters from offset 6, so the damaged end does
    // not reach the result.
    EXPECT_EQ(GlobalsClient::WorkstationUUIDString(), stored.substr(6, 38));
    EXPECT_TRUE(LoggedPrefix("Error 0x800427E1"));
    EXPECT_NE(ReadFileText(root / "client.log").find("Assert failed: Invalid UUID"), std::string::npos);
    // Nothing repairs it.
    EXPECT_EQ(Jet::ToText(Globals::GetSettingValue("WorkstationUUID")), stored);
}

TEST_F(WorkstationDatabase, TerminateHookClosesTheDatabase) {
    Globals::InitializeDatabase();
    ASSERT_TRUE(Globals::IsDatabaseOpen());
    // Called directly, as the end of the program would be too late for the test to look at the
    // state.
    GlobalsClient::Globals_Terminate();
    EXPECT_FALSE(Globals::IsDatabaseOpen());
    EXPECT_TRUE(Logged("Closing the database"));
}

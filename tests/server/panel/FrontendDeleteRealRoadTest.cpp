// Deleting a frontend on the real road: the real QAVServer service on a
// machine root of its own, a scripted workstation logged in to it, and the
// panel's window in process on the same root. The panel deletes a frontend
// with a version; the workstation hears "FRONTEND_UPDATED" with its id from
// the service, and no row and no version folder of it remains.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "GlobalsServerRepository.h"
#include "RealServiceWindowFixture.h"

namespace {
class FrontendDeleteRealRoadTest : public RealServiceWindowFixture {
protected:
    int64_t Count(const std::string& sql) const { return static_cast<int64_t>(m_server.Query(sql).size()); }
};

TEST_F(FrontendDeleteRealRoadTest, TheWorkstationHearsOfTheDeletedFrontend) {
    // A frontend with one version and its copy in the repository.
    Globals::ExecuteSQL("INSERT INTO Frontends (FrontendName) VALUES ('Road')");
    const auto id = static_cast<int32_t>(
        Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT FrontendID FROM Frontends WHERE FrontendName = 'Road'", 0)));
    Globals::ExecuteSQL("INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber, Released) VALUES (?, '1.0', ?)",
                        {int64_t{id}, true});
    const auto version = Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT max(FrontendVersionID) FROM FrontendVersions", 0));
    const std::string folder = GlobalsServer::RepositoryPath() + std::to_string(id) + "/";
    std::filesystem::create_directories(folder + std::to_string(version));
    std::ofstream(folder + std::to_string(version) + "/Road.mdb") << "copy";

    ASSERT_NO_FATAL_FAILURE(LogInWorkstation("WS-ROAD"));

    ASSERT_NO_FATAL_FAILURE(OpenLoggedInWindow());
    ASSERT_NO_FATAL_FAILURE(MakeFrontendCurrent(id));
    m_window->grdFrontends->Delete();

    std::optional<Probe::Message> notice;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            notice = m_ws.ReceiveCommand("FRONTEND_UPDATED", 50);
            return notice.has_value();
        },
        15000))
        << m_server.Log();
    EXPECT_EQ(notice->Fields(), std::vector<std::string>{std::to_string(id)});
    EXPECT_EQ(Count("SELECT * FROM Frontends WHERE FrontendID = " + std::to_string(id)), 0);
    EXPECT_EQ(Count("SELECT * FROM FrontendVersions WHERE FrontendID = " + std::to_string(id)), 0);
    EXPECT_FALSE(std::filesystem::exists(folder));
    // The text columns compare with the repository's own collation, which a
    // plain reader lacks: the entries are read whole.
    const std::vector<std::string> log = m_server.Query("SELECT LogText, LogEntryTypeID, FrontendID FROM ActivityLog");
    EXPECT_EQ(std::count(log.begin(), log.end(), "Deleted frontend: Road|6|" + std::to_string(id)), 1)
        << ::testing::PrintToString(log);
}
}  // namespace

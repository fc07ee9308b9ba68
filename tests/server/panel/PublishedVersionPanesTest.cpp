// The panes under the frontends list right after a publish, on the real road:
// the window logged in to the real server service, publishing through the
// version dialog and the copy dialog. The new release is the current row with
// its commands ready, and a workstation that runs it is shown with its number.
#include <gtest/gtest.h>

#include <functional>

#include "CommandBar.h"
#include "CommandBarItem.h"
#include "OrdersPublishing.h"
#include "RealServiceWindowFixture.h"

namespace {
class PublishedVersionPanesTest : public RealServiceWindowFixture {
protected:
    // Orders published from the window, running whileCopying after the copy:
    // answers the new version's id.
    int32_t PublishOrders(std::function<void()> whileCopying = {}) {
        frontendID = AddOrdersWithSource(m_root / "dev/");
        OpenLoggedInWindow();
        m_window->m_ReleaseBeforeCommit = std::move(whileCopying);
        MakeFrontendCurrent(frontendID);
        EXPECT_TRUE(PublishAsOffered(*m_window)) << LogText();
        const auto versions = m_server.Query("SELECT FrontendVersionID FROM FrontendVersions WHERE FrontendID = " +
                                             std::to_string(frontendID));
        return versions.size() == 1 ? std::stoi(versions[0]) : 0;
    }
    bool Enabled(const char* key) const { return m_window->lxpFrontends2->Item(key).Enabled(); }

    int32_t frontendID = 0;
};

TEST_F(PublishedVersionPanesTest, TheNewReleaseIsCurrentWithItsCommandsEnabled) {
    // A workstation's notice reloads the lists while the files are copied.
    const int32_t versionID = PublishOrders([this] { m_window->UpdateFrontends(0); });
    ASSERT_GT(versionID, 0) << LogText();
    EXPECT_EQ(m_window->SelectedFrontendVersionID(), versionID);
    EXPECT_TRUE(Enabled("KEY_FRONTEND_VERSION_EDIT"));
    EXPECT_TRUE(Enabled("KEY_FRONTEND_VERSION_REVOKE"));
}

TEST_F(PublishedVersionPanesTest, AnInstanceOfTheNewReleaseShowsItsNumber) {
    const int32_t versionID = PublishOrders();
    ASSERT_GT(versionID, 0) << LogText();
    ASSERT_NO_FATAL_FAILURE(LogInWorkstation("WS-NEW"));
    ASSERT_NO_FATAL_FAILURE(ConnectAlicesHelper());
    ASSERT_TRUE(m_ws.SendMessage("", "FRONTEND_START", {AliceHelper, std::to_string(frontendID), "101", "2500", "11",
                                                        "/x/orders.mdb", std::to_string(versionID)}));
    GridControl& users = *m_window->grdFrontendUsers;
    ASSERT_TRUE(QTest::qWaitFor([&] { return users.RowCount() == 1; }, 15000)) << LogText();
    EXPECT_EQ(users.Value(1, 5).ToString(), "1.0.0");
}
}  // namespace

// Publishing from the main window in process, with the scripted service end:
// the notice to the service when logged in, none while the link is down, and
// the copy dialog as the release's copier.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "BoundGrid.h"
#include "CurrentRow.h"
#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"
#include "GridControl.h"
#include "OrdersPublishing.h"
#include "UtilDigest.h"
#include "WindowLinkFixture.h"
#include "clsServerMainFrontend.h"
#include "frmServerMainFrontendVersion.h"
#include "platform/jet/Database.h"
#include "platform/jet/Field.h"

namespace {
namespace fs = std::filesystem;

class PublishingWindowTest : public WindowLinkFixture {
protected:
    void SetUp() override {
        WindowLinkFixture::SetUp();
        PrepareMachine();
        Globals::Gui().ShowMessageBox = [](const std::string&, int32_t, const std::string&, bool) {
            return Globals::MsgBoxAnswer::Yes;
        };
        frontendID = AddFrontend();
    }
    void TearDown() override {
        Globals::Gui().ShowMessageBox = nullptr;
        WindowLinkFixture::TearDown();
    }

    int32_t AddFrontend() { return AddOrdersWithSource(m_root / "dev/"); }

    // Publishes the selected frontend as the dialog offers it.
    void Publish() {
        CurrentRow::Set(*m_window->grdFrontends, 1);
        ASSERT_EQ(CurrentRow::Of(*m_window->grdFrontends), 1);
        ASSERT_EQ(m_window->Binding(m_window->grdFrontends)->KeyOfRow(1).ToLong(), frontendID);
        ASSERT_TRUE(PublishAsOffered(*m_window)) << LogText();
    }
    int64_t Rows(const std::string& sql) const {
        return Jet::ToLong(Globals::GetSingleValueFromQuery(sql, Jet::Value{}, {}));
    }

    int32_t frontendID = 0;
};

TEST_F(PublishingWindowTest, LoggedInPublishCopiesThroughTheDialogAndTellsTheService) {
    OpenWindow();
    LogIn();
    Publish();
    const int32_t versionID = static_cast<int32_t>(Rows("SELECT max(FrontendVersionID) FROM FrontendVersions"));
    ASSERT_GT(versionID, 0);
    const std::string folder = GlobalsServer::RepositoryPath() + std::to_string(frontendID) + "/" +
                               std::to_string(versionID) + "/";
    EXPECT_EQ(Util::MD5SumOfFile(folder + "Reports/Header.bmp"), Util::MD5SumOfFile(m_root / "dev/Orders/Reports/Header.bmp"));
    EXPECT_EQ(Rows("SELECT count(*) FROM FrontendVersionFiles"), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_service->Count("FRONTEND_UPDATED") == 1; }, 10000));
    for (const auto& m : m_service->received)
        if (m.command == "FRONTEND_UPDATED") {
            EXPECT_EQ(m.params, std::vector<std::string>{std::to_string(frontendID)});
        }
    // The window took no input and ran no timer while the files were copied, and does again.
    EXPECT_FALSE(m_window->SensitiveOperationRunning());
    EXPECT_TRUE(m_window->isEnabled());
}

TEST_F(PublishingWindowTest, LinkDownWritesTheRowsAndSendsNothing) {
    OpenWindow();
    ASSERT_FALSE(m_window->ServerConnected());
    Publish();
    EXPECT_EQ(Rows("SELECT count(*) FROM FrontendVersions WHERE Released <> 0"), 1);
    EXPECT_EQ(Rows("SELECT count(*) FROM FrontendVersionFiles"), 2);
    // Nothing went out: the link logs every message it sends.
    EXPECT_EQ(LogText().find("FRONTEND_UPDATED"), std::string::npos);
    EXPECT_EQ(m_service->Count("FRONTEND_UPDATED"), 0u);
}

}  // namespace

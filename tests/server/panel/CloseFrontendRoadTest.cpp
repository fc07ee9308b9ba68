// The close dialog on the real road: the window logged in to the real server
// service, a scripted workstation whose helper runs one instance; OK in the
// dialog reaches the workstation as CLOSE_FRONTEND with its seven fields.
#include <gtest/gtest.h>

#include <QComboBox>

#include "HTMLEdit.h"
#include "RealServiceWindowFixture.h"
#include "ServerMain_ActiveFE.h"
#include "ServerMain_ConnUser.h"
#include "frmServerMainFrontendClose.h"

namespace {
class CloseFrontendRoadTest : public RealServiceWindowFixture {
protected:
    // The close's notice is answered as its default button would be.
    CloseFrontendRoadTest() { m_boxes.answer = 0; }

    // Waits, keeping the window's events going, for a message of the command.
    std::optional<Probe::Message> AwaitCommand(const std::string& cmd) {
        std::optional<Probe::Message> found;
        (void)QTest::qWaitFor(
            [&] {
                auto message = m_ws.Receive(20);
                if (message && message->cmd == cmd) found = message;
                return found.has_value();
            },
            15000);
        return found;
    }
};

TEST_F(CloseFrontendRoadTest, RunningInstanceGetsCloseFrontend) {
    ASSERT_NO_FATAL_FAILURE(LogInWorkstation("WS-ROAD"));
    ASSERT_NO_FATAL_FAILURE(ConnectAlicesHelper());
    ASSERT_NO_FATAL_FAILURE(StartAlicesSalesInstance());

    OpenWindow();
    std::shared_ptr<ServerMain_ActiveFE> instance;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const VariantVector open = m_window->GetOpenFrontendInstances(7);
            for (int32_t i = 0; i < open.Count(); ++i)
                instance = std::dynamic_pointer_cast<ServerMain_ActiveFE>(open.Item(i).ToObject());
            return instance != nullptr;
        },
        15000))
        << LogText();

    PanelWindowAccess access;
    access.SendData = [this](const std::string& context, const std::string& cmd,
                             const std::vector<std::string>& params) { return m_window->SendData(context, cmd, params); };
    access.SelectedFrontendID = [] { return 7; };
    access.SelectedFrontendName = [] { return std::string("Sales"); };
    access.SelectedInstanceRows = [] { return std::vector<int32_t>{1}; };
    access.SelectedFrontendOpenInstanceByRow = [&](int32_t) { return instance; };
    frmServerMainFrontendClose dialog(access);
    dialog.cmbWarningDuration->setCurrentText("2 Minutes");
    dialog.txtMessage->SetHTMLText("<P>Closing for maintenance</P>");
    dialog.cmdOK_Click();
    EXPECT_EQ(dialog.SentCount(), 1);
    EXPECT_EQ(m_boxes.Prompts(), std::vector<std::string>{"1 frontend instance will be closed in 2 minutes."});

    auto message = AwaitCommand("CLOSE_FRONTEND");
    ASSERT_TRUE(message.has_value()) << m_server.Log();
    const std::vector<std::string> want = {std::to_string(instance->Parent()->ChildID),
                                           "7",
                                           std::to_string(instance->hWnd),
                                           "Sales",
                                           "120",
                                           "0",
                                           dialog.txtMessage->HTMLText()};
    EXPECT_EQ(message->Fields(), want);
}
}  // namespace

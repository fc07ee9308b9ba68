// The close dialog on the real road: the window logged in to the real server
// service, a scripted workstation whose helper runs one instance; OK in the
// dialog reaches the workstation as CLOSE_FRONTEND with its seven fields.
#include <gtest/gtest.h>

#include <QComboBox>

#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"
#include "HTMLEdit.h"
#include "ServerMachine.h"
#include "ServerMain_ActiveFE.h"
#include "ServerMain_ConnUser.h"
#include "WindowLinkFixture.h"
#include "frmServerMainFrontendClose.h"

namespace {
using Probe::WorkstationInfo;
using Probe::WorkstationPeer;

class CloseFrontendRoadTest : public WindowLinkFixture {
protected:
    void SetUp() override {
        WindowLinkFixture::SetUp();
        ASSERT_TRUE(m_server.Start()) << m_server.Log();
        m_env.Set("TESSALY_ROOT", m_server.Machine().Root());
        m_env.Set("TESSALY_SERVER_PORT", std::to_string(m_server.Port()));
        ServiceLink::SetLoginExecutableForTests(m_server.Machine().BinDir() + "/QAVServer");
        Globals::Gui().ShowMessageBox = [this](const std::string& prompt, int32_t style, const std::string&, bool) {
            boxes.push_back(prompt);
            return Globals::DefaultAnswer(style);
        };
    }
    void TearDown() override {
        Globals::Gui().ShowMessageBox = nullptr;
        WindowLinkFixture::TearDown();
    }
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

    ServerMachine m_server;
    WorkstationPeer m_ws;
    std::vector<std::string> boxes;
};

TEST_F(CloseFrontendRoadTest, RunningInstanceGetsCloseFrontend) {
    ASSERT_TRUE(m_ws.Connect("127.0.0.1", m_server.Port()));
    WorkstationInfo info;
    info.computer = "WS-ROAD";
    ASSERT_TRUE(m_ws.Login(info));
    ASSERT_TRUE(m_ws.SendMessage("", "CONNECT", {"HELPER", "3", "1000", "WG\\alice", "Alice", "/home/alice"}));
    ASSERT_TRUE(m_ws.SendMessage("", "FRONTEND_START", {"3", "7", "101", "2500", "11", "/x/sales.mdb", "0"}));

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
    EXPECT_EQ(boxes, std::vector<std::string>{"1 frontend instance will be closed in 2 minutes."});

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

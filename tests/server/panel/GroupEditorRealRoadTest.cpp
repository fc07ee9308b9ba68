// A group's membership on the real road: the real QAVServer service on a
// machine root of its own, a scripted workstation logged in to it, and the
// panel's window in process on the same root. The panel adds the workstation
// to a group granted two frontends through the group editor's add picker;
// the workstation hears "FRONTEND_UPDATED" from the service.
#include <gtest/gtest.h>

#include <QPushButton>

#include "AddRemoveList.h"
#include "CurrentRow.h"
#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"
#include "GridControl.h"
#include "LongVectorList.h"
#include "ServerMachine.h"
#include "WindowLinkFixture.h"
#include "common/widgets/ModalHelper.h"
#include "frmAddRemoveList_Add.h"
#include "frmServerMainGroup.h"

namespace {
using Probe::WorkstationInfo;
using Probe::WorkstationPeer;

// The service runs as its own server on a local port, while the panel runs inside the test and
// finds it through the environment. The workstation speaks to the service over its own connection,
// so nothing the window does can reach it except through the service.
class GroupEditorRealRoadTest : public WindowLinkFixture {
protected:
    void SetUp() override {
        WindowLinkFixture::SetUp();
        ASSERT_TRUE(m_server.Start()) << m_server.Log();
        m_env.Set("TESSALY_ROOT", m_server.Machine().Root());
        m_env.Set("TESSALY_SERVER_PORT", std::to_string(m_server.Port()));
        // The panel is pointed at the program in the server's own machine root, so its login uses
        // the same build as the running service.
        ServiceLink::SetLoginExecutableForTests(m_server.Machine().BinDir() + "/QAVServer");
        // Saving a group asks for confirmation, and this hook answers Yes at once. Without it the
        // save would wait for a person.
        Globals::Gui().ShowMessageBox = [](const std::string&, int32_t, const std::string&, bool) {
            return Globals::MsgBoxAnswer::Yes;
        };
    }
    void TearDown() override {
        // The hook is global and outlives the test, so it is cleared here.
        Globals::Gui().ShowMessageBox = nullptr;
        WindowLinkFixture::TearDown();
    }
    // Gives 0 when the query finds no row, which is what the wait for the workstation's row relies
    // on.
    static int32_t IdOf(const std::string& sql) {
        return static_cast<int32_t>(Jet::ToLong(Globals::GetSingleValueFromQuery(sql, int64_t{0})));
    }

    ServerMachine m_server;
    WorkstationPeer m_ws;
};

TEST_F(GroupEditorRealRoadTest, TheAddedWorkstationHearsOfTheGroupsFrontends) {
    Globals::ExecuteSQL("INSERT INTO Frontends (FrontendName) VALUES ('Orders')");
    Globals::ExecuteSQL("INSERT INTO Frontends (FrontendName) VALUES ('Stock')");
    Globals::ExecuteSQL("INSERT INTO Groups (GroupName) VALUES ('Road')");
    const int32_t group = IdOf("SELECT GroupID FROM Groups WHERE GroupName = 'Road'");
    Globals::ExecuteSQL("INSERT INTO FrontendGroups (FrontendID, GroupID) SELECT FrontendID, ? FROM Frontends",
                        {int64_t{group}});

    ASSERT_TRUE(m_ws.Connect("127.0.0.1", m_server.Port()));
    WorkstationInfo info;
    info.computer = "WS-ROAD";
    ASSERT_TRUE(m_ws.Login(info));
    int32_t workstation = 0;
    // The workstation's row is polled for after the login, and the id found is kept for the steps
    // below.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (workstation = IdOf("SELECT WorkstationID FROM Workstations WHERE ComputerName = 'WS-ROAD'")) > 0; },
        15000))
        << m_server.Log();

    OpenWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->ServerConnected(); }, 15000)) << LogText();
    m_window->tabMain->setCurrentIndex(frmServerMain::TabGroups);
    m_window->UpdateGroups(group);
    ASSERT_EQ(m_window->grdGroups->Value(CurrentRow::Of(*m_window->grdGroups), 1).ToLong(), group);
    // Drains the notices already sent, until a call returns none, so that the one awaited at the
    // end must come from the edit.
    while (m_ws.ReceiveCommand("FRONTEND_UPDATED", 50)) {
    }

    // Set up before EditGroup, which returns once the editor is closed. The locals captured by
    // reference are therefore still alive when this runs.
    OnNextModal([&](QWidget* modal) {
        auto* editor = qobject_cast<frmServerMainGroup*>(modal);
        ASSERT_NE(editor, nullptr);
        // The picker's action is likewise set before the click on the add button that opens it.
        OnNextModal(
            [&](QWidget* picker) {
                auto* add = qobject_cast<frmAddRemoveList_Add*>(picker);
                ASSERT_NE(add, nullptr);
                LongVector chosen;
                chosen.Add(workstation);
                add->List().SelectedItemValues(chosen);
                add->OKButton().click();
            },
            editor);
        editor->arlWorkstations->AddButton().click();
        EXPECT_TRUE(editor->arlWorkstations->SelectedIDs().Contains(workstation));
        editor->cmdOK->click();
    });
    m_window->EditGroup();

    EXPECT_EQ(IdOf("SELECT count(*) FROM GroupWorkstations WHERE GroupID = " + std::to_string(group) +
                   " AND WorkstationID = " + std::to_string(workstation)),
              1);
    std::optional<Probe::Message> notice;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            notice = m_ws.ReceiveCommand("FRONTEND_UPDATED", 50);
            return notice.has_value();
        },
        15000))
        << m_server.Log();
}
}  // namespace

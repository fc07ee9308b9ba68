#pragma once
// The main window in process on the real road: the real QAVServer service on
// a machine root of its own (ServerMachine), the window on the same root and
// port, logging in through the link's test hook, its message boxes recorded
// and answered Yes unless the test chooses otherwise, and a scripted
// workstation that the test logs in to the service when it needs one.
#include <gtest/gtest.h>

#include <QTest>

#include <string>

#include "CurrentRow.h"
#include "GlobalsMsgBox.h"
#include "GridControl.h"
#include "PanelBoxRecorder.h"
#include "ServerMachine.h"
#include "WindowLinkFixture.h"

class RealServiceWindowFixture : public WindowLinkFixture {
protected:
    // The helper child whose user WG\alice runs frontends on the workstation.
    static constexpr const char* AliceHelper = "3";

    RealServiceWindowFixture() { m_boxes.answer = Globals::MsgBoxAnswer::Yes; }

    void SetUp() override {
        WindowLinkFixture::SetUp();
        ASSERT_TRUE(m_server.Start()) << m_server.Log();
        m_env.Set("TESSALY_ROOT", m_server.Machine().Root());
        m_env.Set("TESSALY_SERVER_PORT", std::to_string(m_server.Port()));
        ServiceLink::SetLoginExecutableForTests(m_server.Machine().BinDir() + "/QAVServer");
    }

    // The scripted workstation connects and logs in as info.computer.
    void LogInWorkstation(const Probe::WorkstationInfo& info) {
        ASSERT_TRUE(m_ws.Connect("127.0.0.1", m_server.Port()));
        ASSERT_TRUE(m_ws.Login(info)) << m_server.Log();
    }
    void LogInWorkstation(const std::string& computer) {
        Probe::WorkstationInfo info;
        info.computer = computer;
        LogInWorkstation(info);
    }
    // The logged-in workstation's helper starts for WG\alice.
    void ConnectAlicesHelper() {
        ASSERT_TRUE(m_ws.SendMessage("", "CONNECT", {"HELPER", AliceHelper, "1000", "WG\\alice", "Alice", "/home/alice"}));
    }
    // Alice's helper reports one running instance (hWnd 101) of frontend 7.
    void StartAlicesSalesInstance() {
        ASSERT_TRUE(m_ws.SendMessage("", "FRONTEND_START", {AliceHelper, "7", "101", "2500", "11", "/x/sales.mdb", "0"}));
    }

    // Opens the window and waits until it has logged in to the service.
    void OpenLoggedInWindow() {
        OpenWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->ServerConnected(); }, 15000)) << LogText();
    }
    // Makes the frontend's row current in the window's list of frontends.
    void MakeFrontendCurrent(int32_t frontendID) {
        GridControl& list = *m_window->grdFrontends;
        int32_t row = 0;
        for (int32_t r = 1; r <= list.RowCount(); ++r)
            if (list.Value(r, 1).ToLong() == frontendID) row = r;
        ASSERT_GT(row, 0) << "frontend " << frontendID << " is not listed";
        CurrentRow::Set(list, row);
    }

    ServerMachine m_server;
    Probe::WorkstationPeer m_ws;
    PanelBoxRecorder m_boxes;
};

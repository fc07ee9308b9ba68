#pragma once
// The control panel's service link against a scripted service end in the
// test process: a SocketServer on a free loopback port that records what the
// panel sends and sends what the test says, a recorder in place of the main
// window, and a machine root of the test's own whose server service pid
// file is the test's (the link speaks only to a listener of the service's uid).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTest>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GlobalsServerRepository.h"
#include "ProgramHooks.h"
#include "ServiceLink.h"
#include "ServiceLinkHost.h"
#include "ServicePaths.h"
#include "SocketClient.h"
#include "SocketServer.h"
#include "UtilMessage.h"
#include "common/foundation/LogFixture.h"
#include "support/TempDir.h"

// Counts what the link asks of its window.
class RecordingHost : public ServiceLinkHost {
public:
    void RefreshFrontends() override { ++frontends, order.push_back("frontends"); }
    void RefreshUsers() override { ++users, order.push_back("users"); }
    void RefreshWorkstations() override { ++workstations, order.push_back("workstations"); }
    void UpdateEnabled() override { ++enabled; }
    void UpdateStatus() override {
        ++status;
        if (onStatus) onStatus();
    }
    void Forget() { frontends = users = workstations = enabled = status = 0, order.clear(); }

    int frontends = 0, users = 0, workstations = 0, enabled = 0, status = 0;
    std::vector<std::string> order;
    std::function<void()> onStatus;
};

struct SentMessage {
    std::string command;
    std::vector<std::string> params;
};

// The service's end of the panel link, as a script.
class ScriptedServiceEnd {
public:
    ScriptedServiceEnd() {
        m_server.ClientConnected = [this](int32_t id) {
            m_client = id, ++connections;
            if (onConnected) onConnected();
        };
        m_server.ClientDisconnected = [this](int32_t) { m_client = -1; };
        m_server.MessageReceived = [this](int32_t, std::string_view message) {
            std::string context, command, data;
            Util::SplitMessage(message, context, command, data);
            received.push_back({command, Util::SplitParams(data)});
        };
        m_server.Init(0, "127.0.0.1");
    }
    int32_t Port() const { return m_server.ListeningPort(); }
    bool Connected() const { return m_client >= 0; }
    void Send(const std::string& command, const std::vector<std::string>& params = {}) {
        m_server.SendData(Util::BuildMessage("", command, Util::JoinParams(params)), m_client);
    }
    void SendRaw(const std::string& message) { m_server.SendData(message, m_client); }
    void Drop() { m_server.KillClient(m_client), m_client = -1; }
    size_t Count(const std::string& command) const {
        size_t n = 0;
        for (const SentMessage& m : received) n += m.command == command;
        return n;
    }

    std::vector<SentMessage> received;
    int connections = 0;
    // Runs as each connection is accepted, before the panel has said a word.
    std::function<void()> onConnected;

private:
    SocketServer m_server;
    int32_t m_client = -1;
};

class ServiceLinkFixture : public LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        if (const char* root = std::getenv("TESSALY_ROOT")) m_savedRoot = root;
        ::setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        ::setenv("TESSALY_SERVER_PORT", std::to_string(m_service.Port()).c_str(), 1);
        Globals::Hooks().NameProgram("Server");
        ClaimServerServicePidFile();
        m_link = std::make_unique<ServiceLink>(m_host);
    }
    void TearDown() override {
        m_link.reset();
        ServiceLink::SetLoginExecutableForTests("");
        ::unsetenv("TESSALY_SERVER_PORT");
        ::unsetenv("TESSALY_TIME_SCALE");
        if (m_savedRoot) ::setenv("TESSALY_ROOT", m_savedRoot->c_str(), 1);
        else ::unsetenv("TESSALY_ROOT");
        LogFixture::TearDown();
    }

    // The test stands for the server service: its pid file is the test's.
    void ClaimServerServicePidFile() {
        ::mkdir((m_root / "run").c_str(), 0755);
        ::mkdir(Svc::RunFolder().c_str(), 0755);
        std::ofstream(Svc::PidFilePath("QAVServer")) << ::getpid() << "\n";
    }

    // Starts the link and waits for its handshake; every message the link
    // takes from then on is counted, so that a test can wait for it.
    void Open() {
        m_link->Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_service.Count("LOGIN") == 1; }, 10000)) << LogText();
        CountHandledMessages();
    }
    void CountHandledMessages() {
        auto inner = m_link->Socket()->MessageReceived;
        m_link->Socket()->MessageReceived = [this, inner](std::string_view message) {
            inner(message);
            ++m_handled;
        };
    }
    // Opens and answers the login.
    void LogIn() {
        Open();
        if (HasFatalFailure()) return;
        Tell("LOGIN_OK", {GlobalsServer::DatabasePath()});
        ASSERT_TRUE(m_link->ServerConnected());
        SettleRefreshes();
        m_host.Forget();
    }
    // Sends one message and waits until the link has handled it.
    void Tell(const std::string& command, const std::vector<std::string>& params) {
        const int expected = m_handled + 1;
        m_service.Send(command, params);
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_handled >= expected; }, 10000)) << command;
    }
    // Waits until every list asked for has been re-read.
    void SettleRefreshes() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_link->Refreshes().Pending() == 0; }, 10000));
    }
    bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }
    size_t LoggedCount(const std::string& text) const {
        const std::string log = LogText();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    TempDir m_root;
    ScriptedServiceEnd m_service;
    RecordingHost m_host;
    std::unique_ptr<ServiceLink> m_link;
    int m_handled = 0;
    std::optional<std::string> m_savedRoot;
};

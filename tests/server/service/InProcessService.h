#pragma once
// The server service form in the test's own process, on a machine root and a
// port of the test's own, with every interval at 1/20 (the debounce is
// 100 ms); and scripted peers driven from the test's thread, whose every wait
// runs the service's event loop.
#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "GlobalsChecksum.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServerActivityLog.h"
#include "GlobalsServerRepository.h"
#include "GlobalsState.h"
#include "ProgramHooks.h"
#include "Recordset.h"
#include "Registry.h"
#include "SiteLinkKey.h"
#include "SocketClient.h"
#include "UtilTimeScale.h"
#include "WorkstationPeer.h"
#include "frmServerService.h"
#include "support/FileText.h"
#include "support/TempDir.h"

// What each pass of PumpUntil does besides running the loop (the keep-alives
// of KeptAlive).
inline std::vector<std::function<void()>>& PumpPasses() {
    static std::vector<std::function<void()>> passes;
    return passes;
}

// Runs the event loop until the condition holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        for (const auto& pass : PumpPasses()) pass();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Objects released with deleteLater go only from the event loop proper.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs the event loop for a while (to show that something does not happen).
inline void PumpFor(std::chrono::milliseconds duration) { PumpUntil([] { return false; }, duration); }

// The commands of messages, in order.
inline std::vector<std::string> Commands(const std::vector<Probe::Message>& messages) {
    std::vector<std::string> commands;
    for (const auto& m : messages) commands.push_back(m.cmd);
    return commands;
}

// A scripted workstation or control panel in the service's own thread.
class PumpedPeer {
public:
    Probe::WorkstationPeer peer;

    bool Connect(int port) { return peer.Connect("127.0.0.1", port); }
    bool Send(const std::string& context, const std::string& cmd, const std::vector<std::string>& params) {
        return peer.SendMessage(context, cmd, params);
    }
    std::optional<Probe::Message> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::optional<Probe::Message> message;
        PumpUntil([&] { return (message = peer.Receive(0)).has_value() || peer.Closed(); }, timeout);
        return message;
    }
    std::optional<Probe::Message> ReceiveCommand(const std::string& cmd,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto message = Receive(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!message) return std::nullopt;
            if (message->cmd == cmd) return message;
        }
        return std::nullopt;
    }
    // The first atLeast messages, each waited for as long as Receive waits
    // (a loaded machine may pause longer than the quiet time), then every
    // message that follows before a quiet time passes.
    std::vector<Probe::Message> Drain(size_t atLeast = 0,
                                      std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
        std::vector<Probe::Message> messages;
        while (messages.size() < atLeast) {
            auto message = Receive();
            if (!message) return messages;
            messages.push_back(*message);
        }
        while (auto message = Receive(quiet)) messages.push_back(*message);
        return messages;
    }
    bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return PumpUntil(
            [&] {
                while (peer.Receive(0)) {
                }
                return peer.Closed();
            },
            timeout);
    }
    // As a workstation: the challenge, then "LOGIN"; true on "LOGIN_OK".
    bool Login(const Probe::WorkstationInfo& info) {
        if (!Send("", "HELLO", {"QAV", "CLIENT", "1.0.0"})) return false;
        auto hello = ReceiveCommand("HELLO");
        if (!hello) return false;
        return Send("", "LOGIN", Probe::LoginFields(info, hello->params)) && ReceiveCommand("LOGIN_OK").has_value();
    }
    // As a control panel; the "LOGIN_OK" when it came.
    std::optional<Probe::Message> PanelLogin(const std::string& user, const std::string& executable) {
        if (!Send("", "HELLO", {"QAV", "UI", "1.0.0"})) return std::nullopt;
        if (!Send("", "LOGIN", Probe::PanelLoginFields(user, executable))) return std::nullopt;
        return ReceiveCommand("LOGIN_OK");
    }
};

// Scripted peers that send keep-alives while the loop is pumped, at the
// interval of a real workstation's or panel's link, for the life of the
// object: the service closes a link that is silent past its idle limit, which
// a loaded machine reaches in a test whose peers otherwise say nothing.
class KeptAlive {
public:
    explicit KeptAlive(std::vector<PumpedPeer*> peers) : m_peers(std::move(peers)) {
        PumpPasses().push_back([this] { Pass(); });
    }
    ~KeptAlive() { PumpPasses().pop_back(); }
    KeptAlive(const KeptAlive&) = delete;
    KeptAlive& operator=(const KeptAlive&) = delete;

private:
    void Pass() {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_last < std::chrono::milliseconds(Util::ScaledInterval(SocketClient::DefaultKeepAliveInterval)))
            return;
        m_last = now;
        for (PumpedPeer* peer : m_peers)
            if (peer->peer.Fd() >= 0 && !peer->peer.Closed()) peer->peer.SendKeepAlive();
    }

    std::vector<PumpedPeer*> m_peers;
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

// The single number a query on the repository gives (0 when it gives none).
inline int64_t CountOf(const std::string& sql, const Jet::Params& params = {}) {
    return Jet::ToLong(Globals::GetSingleValueFromQuery(sql, Jet::Value(int64_t{0}), params));
}

class InProcessService : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        for (const char* sub : {"home/.config", "home/.local/state", "run", "repository"})
            fs::create_directories(m_root / sub);
        setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        setenv("HOME", (m_root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "home/.config").c_str(), 1);
        setenv("XDG_STATE_HOME", (m_root / "home/.local/state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        // Every interval at 1/20: the debounce is 100 ms.
        setenv("TESSALY_TIME_SCALE", "0.05", 1);
        m_port = Probe::FreePort();
        setenv("TESSALY_SERVER_PORT", std::to_string(m_port).c_str(), 1);

        static int argc = 1;
        static char name[] = "test_server_service";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);

        Globals::SetLogFilePath(m_root / "service.log");
        ProgramHooks& hooks = Globals::Hooks();
        hooks.ProgramTag = "Server";
        hooks.ServiceName = "QAVServer";
        hooks.ServiceDisplayName = "Access Tessaly Server";
        hooks.UpdateDatabaseFormat = GlobalsServer::UpdateDatabaseFormat;
        hooks.AddLogEntry = [](const std::string& text, int type) { GlobalsServer::AddLogEntry(text, type, 0, 0, 0); };
        // The repository from the template, in this test's folder.
        m_database = m_root / "repository/Frontends.mdb";
        fs::copy_file(std::string(TESSALY_BUILD_BIN_DIR) + "/QAVServerTemplate.mdb", m_database);
        const std::string database = m_database;
        Globals::Hooks().DatabasePath = [database] { return database; };
        Globals::Role() = "Service";
        Globals::ServiceMode() = true;
        // The test's own user is an administrator, as root is by default, so
        // that the panels of the tests log in whoever runs them.
        if (const group* own = ::getgrgid(::getegid()))
            Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Access Tessaly", "Administrators Group",
                                            Reg::RegValue::String(own->gr_name));
        BeforeLoad();
        // The site's keys are looked up again only once a second: a test that
        // runs after one with other keys, in the same process, waits until
        // the lookup sees its own.
        ASSERT_TRUE(PumpUntil([] {
            const bool ownKeys = Globals::CheckValueKeys() != Globals::BuiltInCheckValueKeys();
            return (SiteLinkKey::ForThisSite() != nullptr) == ownKeys;
        }, std::chrono::milliseconds(3 * SiteLinkKey::KeysLookIntervalMs)));
        m_form = frmServerService::Load();
        ASSERT_TRUE(m_form);
        ASSERT_TRUE(PumpUntil([&] { return m_form->ListeningPort() == m_port; }));
    }

    void TearDown() override {
        if (frmServerService::Instance()) frmServerService::Instance()->Unload();
        PumpUntil([] { return frmServerService::Instance() == nullptr; }, std::chrono::seconds(5));
        GlobalsServer::CloseRecordsets();
        Globals::SetLogFilePath("");
    }

    // Machine settings the service reads at its start.
    virtual void BeforeLoad() {}

    std::string Log() const { return ReadFileText(Globals::LogFilePath()); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
    size_t LogCount(const std::string& text) const {
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }
    // Rows of a query on the repository, each row's columns joined with "|"
    // (Null as "NULL").
    static std::vector<std::string> Rows(const std::string& sql, const Jet::Params& params = {}) {
        std::vector<std::string> rows;
        auto rs = Globals::OpenRecordset(sql, params);
        while (!rs->IsEOF()) {
            std::string row;
            for (int i = 0; i < rs->FieldCount(); ++i) {
                const Jet::Value value = rs->Field(i);
                row += (i ? "|" : "") + (Jet::IsNull(value) ? std::string("NULL") : Jet::ToText(value));
            }
            rows.push_back(row);
            rs->MoveNext();
        }
        rs->Close();
        return rows;
    }

    TempDir m_root;
    int m_port = 0;
    std::string m_database;
    frmServerService* m_form = nullptr;
};

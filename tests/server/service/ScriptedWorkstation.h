#pragma once
// Scripted workstations on threads of their own against the service in this
// process, and the fixture that finds their handlers and reads the log.
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "InProcessService.h"
#include "PushWorkstation.h"
#include "ServerConnClient.h"
#include "support/FileText.h"

using namespace std::chrono_literals;

// A script's wait for the test's go, bounded so that a failed test still ends.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A script's wait for the test's go on a link that must stay up: it sends
// keep-alives at a real workstation's interval meanwhile. The service closes
// a link silent past its idle limit (3 s at the tests' time scale), and a
// loaded machine stretches the test's side of a wait past it.
inline bool WaitKeptAlive(Probe::WorkstationPeer& peer, const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout = 30s) {
    const std::chrono::milliseconds interval(Util::ScaledInterval(SocketClient::DefaultKeepAliveInterval));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!WaitFor(condition, std::min(interval, timeout))) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        peer.SendKeepAlive();
    }
    return true;
}

// One scripted workstation on its own thread: it logs in, tells the test,
// then runs the script with the file push answered.
class ScriptedWorkstation {
public:
    using Script = std::function<void(Probe::WorkstationPeer&, Probe::PushWorkstation&)>;
    ScriptedWorkstation(int port, Probe::WorkstationInfo info, Script script) {
        m_thread = std::thread([this, port, info, script] {
            Probe::WorkstationPeer peer;
            Probe::PushWorkstation push(peer);
            if (peer.Connect("127.0.0.1", port) && peer.Login(info)) {
                loggedIn = true;
                script(peer, push);
            }
            messages = push.messages;
            files = push.files;
            served = true;
            // The link stays until the test lets it go: its handler keeps
            // what it knows of the workstation meanwhile.
            WaitKeptAlive(peer, [&] { return released.load(); });
            done = true;
        });
    }
    ~ScriptedWorkstation() { Join(); }
    void Join() {
        released = true;
        if (m_thread.joinable()) m_thread.join();
    }
    // Runs the event loop until the script has ended; the link stays up.
    bool Served(std::chrono::milliseconds timeout = 30s) {
        return PumpUntil([&] { return served.load(); }, timeout);
    }
    // Runs the event loop until the script has ended, then closes the link.
    bool Finish(std::chrono::milliseconds timeout = 30s) {
        const bool finished = Served(timeout);
        released = true;
        PumpUntil([&] { return done.load(); }, timeout);
        Join();
        return finished;
    }
    std::vector<std::string> Commands() const {
        std::vector<std::string> commands;
        for (const auto& m : messages) commands.push_back(m.cmd);
        return commands;
    }
    std::vector<Probe::Message> Named(const std::string& cmd) const {
        std::vector<Probe::Message> found;
        for (const auto& m : messages)
            if (m.cmd == cmd) found.push_back(m);
        return found;
    }
    // The paths of the files announced (FILE_BEGIN), in order.
    std::vector<std::string> Announced() const { return FieldOf("FILE_BEGIN", 0); }
    // The names of the files reported delivered (FRONTEND_FILE_ADD), in order.
    std::vector<std::string> Reported() const { return FieldOf("FRONTEND_FILE_ADD", 2); }

    std::atomic<bool> loggedIn{false}, served{false}, released{false}, done{false};
    std::vector<Probe::Message> messages;
    std::map<std::string, Probe::ReceivedFile> files;

private:
    std::vector<std::string> FieldOf(const std::string& cmd, size_t field) const {
        std::vector<std::string> values;
        for (const auto& m : Named(cmd)) values.push_back(m.Fields()[field]);
        return values;
    }

    std::thread m_thread;
};

inline Probe::WorkstationInfo Linux(const std::string& uuidTail = "00C04FC964FF") {
    Probe::WorkstationInfo info;
    info.uuid = "{6F9619FF-8B86-D011-B42D-" + uuidTail + "}";
    info.commonAppData = "/var/lib";
    info.programFiles = "/opt";
    return info;
}

// Serves until a message with this command arrives (count times).
inline bool ServeUntilCommand(Probe::PushWorkstation& push, const std::string& cmd, int count = 1, int timeoutMs = 20000) {
    int seen = 0;
    return push.ServeUntil([&](const Probe::Message& m) { return m.cmd == cmd && ++seen == count; }, timeoutMs);
}

class WorkstationService : public InProcessService {
protected:
    // The repository folder beside the database, and the time scale the test asks for.
    void BeforeLoad() override {
        GlobalsServer::SetRepositoryPath(m_root / "repository/");
        setenv("TESSALY_TIME_SCALE", m_timeScale, 1);
    }

    std::shared_ptr<ServerConnClient> Workstation(const std::string& uuid = Linux().uuid) {
        for (int32_t id = 0; id <= m_form->MaxClientID(); ++id) {
            auto client = std::dynamic_pointer_cast<ServerConnClient>(m_form->ClientData(id));
            if (client && client->LoggedIn() && client->WorkstationUUID() == uuid) return client;
        }
        return nullptr;
    }

    bool WaitLog(const std::string& text) { return PumpUntil([&] { return LogCount(text) > 0; }); }

    const char* m_timeScale = "0.05";
};

#pragma once
// A scripted client service for the desktop roles' tests: listens on a free
// port of 127.0.0.1, accepts one link at a time (a new one replaces the old),
// takes the framed messages out of it (context NUL command NUL parameters
// joined with NUL; empty keep-alive frames skipped) and sends what the test
// says. A thread of its own does the reading, so a test may wait with its own
// event loop running.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class LocalServicePeer {
public:
    struct Message {
        int Link = 0;  // 1 for the first accepted link, 2 for the next ...
        std::string Context;
        std::string Command;
        std::vector<std::string> Params;
    };

    LocalServicePeer();
    ~LocalServicePeer();
    LocalServicePeer(const LocalServicePeer&) = delete;
    LocalServicePeer& operator=(const LocalServicePeer&) = delete;

    int Port() const { return m_port; }
    // Links accepted so far.
    int Links() const { return m_links.load(); }
    bool LinkOpen() const;
    std::vector<Message> Messages() const;
    // The received messages with this command, in order.
    std::vector<Message> Commands(const std::string& command) const;
    void ClearMessages();

    // Sends one message on the current link; false when there is none.
    bool Send(const std::string& context, const std::string& command, const std::vector<std::string>& params);
    // Closes the current link (the peer sees its end).
    void DropLink();
    // Frames (Frame) sent on every later link as soon as it is accepted, as
    // a service that answers before the program could read.
    void SendOnAccept(std::string frames);

    // Waits until condition holds, with `pump` run between checks (for
    // example the test's event loop); false when the time is up.
    static bool Wait(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                     const std::function<void()>& pump = {});

    // The frame of one message, as it goes on the wire.
    static std::string Frame(const std::string& context, const std::string& command,
                             const std::vector<std::string>& params);

private:
    void Run();
    void TakeMessages(std::string& buffer, int link);

    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    int m_conn = -1;
    std::atomic<int> m_links{0};
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
    std::string m_onAccept;
    std::thread m_thread;
};

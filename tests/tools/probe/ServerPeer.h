#pragma once
// A scripted server for the workstation's tests: it listens for the client
// service's TCP link, greets it with a challenge, checks its "LOGIN" as the
// server does and answers "LOGIN_OK" (or not), and answers the locator's
// "LOCATE" broadcasts on UDP. Its link is the secure one when its link keys
// are a site's own (not the built-in ones), as a server's is. Like WorkstationPeer it runs no event loop: a
// test drives it step by step with deadlines.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "GlobalsChecksum.h"
#include "WorkstationPeer.h"

namespace Probe {

class ServerPeer {
public:
    ServerPeer() = default;
    ~ServerPeer();
    ServerPeer(const ServerPeer&) = delete;
    ServerPeer& operator=(const ServerPeer&) = delete;

    // Listens on the address and port (0: any free port).
    bool Listen(int port, const std::string& address = "127.0.0.1");
    int Port() const { return m_port; }
    // Takes the next workstation connection (and the secure link's handshake
    // with it, under keys of a site's own); its link is Link() from then on.
    bool Accept(int timeoutMs = 5000);
    // The accepted link (framing as the workstation side has it).
    WorkstationPeer& Link() { return m_link; }
    // The link's next message with this command, the workstation's pings
    // answered meanwhile as a server answers them: a workstation drops a
    // server that leaves a ping unanswered for its ping time-out.
    std::optional<Message> ReceiveAnsweringPings(const std::string& cmd, int timeoutMs = 5000);

    // Reads the workstation's "HELLO" ["QAV", "CLIENT", version], sends
    // "HELLO" [challenge] and returns the fields of its "LOGIN".
    std::optional<std::vector<std::string>> Greet(const std::string& challenge = "Ch4llengeCh4llen",
                                                  int timeoutMs = 5000);
    // Greet, check the token, answer "LOGIN_OK" with the proof that this
    // server holds the keys (and, when set, what it announces of compressed
    // transfers): the LOGIN fields when accepted.
    std::optional<std::vector<std::string>> Login(int timeoutMs = 5000);
    // The second field of "LOGIN_OK" (none when empty, as earlier releases send it).
    std::string transfers;
    // The keys this server checks and proves with (default: this machine's),
    // and those of its secure link too.
    void SetKeys(const Globals::CheckKeys& keys) {
        m_keys = keys;
        m_linkKeys = keys;
    }
    // The keys of its secure link only (default: the built-in ones, a plain link).
    void SetLinkKeys(const Globals::CheckKeys& keys) { m_linkKeys = keys; }
    // The proof of "LOGIN_OK" for a login's fields, with this server's keys.
    std::string Proof(const std::vector<std::string>& login) const;
    const std::string& LastChallenge() const { return m_challenge; }

    // The server's check of a "LOGIN": the check value of the identity,
    // computer, domain, challenge and the salt at the end of field 1.
    static bool TokenValid(const std::vector<std::string>& login, const std::string& challenge);
    static bool TokenValid(const std::vector<std::string>& login, const std::string& challenge,
                           const Globals::CheckKeys& keys);

private:
    int m_listenFd = -1;
    int m_port = 0;
    WorkstationPeer m_link;
    std::string m_challenge;
    std::optional<Globals::CheckKeys> m_keys;
    std::optional<Globals::CheckKeys> m_linkKeys;
};

// The server's UDP locator: receives datagrams on a port, answers them.
struct Datagram {
    std::string ip;
    int port = 0;
    Message message;
};

class LocatorPeer {
public:
    LocatorPeer() = default;
    ~LocatorPeer();
    LocatorPeer(const LocatorPeer&) = delete;
    LocatorPeer& operator=(const LocatorPeer&) = delete;
    // Binds address:port (broadcasts reach only wildcard sockets: 0.0.0.0).
    bool Bind(int port, const std::string& address = "0.0.0.0");
    std::optional<Datagram> Receive(int timeoutMs = 5000);
    bool Reply(const Datagram& to, const std::string& cmd, const std::vector<std::string>& params);

private:
    int m_fd = -1;
};

}  // namespace Probe

#pragma once
// A scripted workstation for tests, the demo and the benchmark: it speaks the
// server link (4-byte little-endian length frames holding context, NUL,
// command, NUL, parameters) over blocking sockets with deadlines, answers the
// server's challenge as a workstation does, and asks the locator over UDP.
// Nothing here runs an event loop: the peer is driven step by step.

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ReceiveBuffer.h"
#include "SecureSession.h"

namespace Probe {

struct Message {
    std::string context;
    std::string cmd;
    std::string params;  // the whole parameter text
    std::vector<std::string> Fields() const;
};

// What a workstation reports in its "LOGIN" (fields 1 to 10).
struct WorkstationInfo {
    std::string uuid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    std::string computer = "PROBE";
    std::string domain = "WORKGROUP";
    std::string installLocation = "/opt/Access Tessaly/QAVClient";
    std::string isWinNT = "1";
    std::string osString = "Linux";
    std::string accessVersions = "9,11";
    std::string programFiles = "/opt";
    std::string commonAppData = "/var/lib";
    std::string connectionMethod = "fixed:127.0.0.1";
    // A twelfth field: what the workstation announces of compressed transfers (none when empty).
    std::string transfers;
};

// The 11 "LOGIN" fields answering the challenge, with a fresh salt (and the
// twelfth when info announces compressed transfers).
std::vector<std::string> LoginFields(const WorkstationInfo& info, const std::string& challenge);

// The 3 "LOGIN" fields of a control panel: check value, user, executable.
std::vector<std::string> PanelLoginFields(const std::string& fullUserName, const std::string& executable);

class WorkstationPeer {
public:
    WorkstationPeer() = default;
    ~WorkstationPeer();
    WorkstationPeer(const WorkstationPeer&) = delete;
    WorkstationPeer& operator=(const WorkstationPeer&) = delete;

    bool Connect(const std::string& host, int port, int timeoutMs = 5000);
    // Takes over a connected socket (an accepted one, for the server's end).
    void Adopt(int fd);
    void Close();
    // Closes with a reset (RST) as a crashed or misbehaving peer would: what
    // the other end sends after it fails.
    void ResetLink();
    int Fd() const { return m_fd; }
    // From here on the link runs inside the secure link of the key (its
    // handshake first, within the time), as the client's end or the
    // server's: false when the handshake failed. Closing ends it.
    bool Secure(std::shared_ptr<const SiteLinkKey> key, bool asServer, int timeoutMs = 5000);
    bool IsSecure() const { return m_secure != nullptr; }

    // Bytes as they are, outside any frame or secure link (a peer that
    // speaks something else); and what comes within the time, as it comes.
    bool WriteBytes(const std::string& bytes) { return m_fd >= 0 && WriteRaw(bytes); }
    std::string ReadBytes(int timeoutMs);
    // The secure link's peer ended it with its close_notify.
    bool PeerSaidCloseNotify() const { return m_secure && m_secure->PeerEnded(); }

    bool SendMessage(const std::string& context, const std::string& cmd, const std::vector<std::string>& params);
    bool SendRaw(const std::string& message);  // one frame holding message as is
    bool SendKeepAlive();                        // an empty frame

    // The next message, or nothing when the time is up or the link closed
    // (Closed() tells which).
    std::optional<Message> Receive(int timeoutMs = 5000);
    // The same into message, whose strings keep their room from one message
    // to the next (a peer that takes a stream of file blocks allocates
    // nothing per block): false when nothing came.
    bool ReceiveInto(Message& message, int timeoutMs = 5000);
    // The next message with this command, skipping others.
    std::optional<Message> ReceiveCommand(const std::string& cmd, int timeoutMs = 5000);
    // True when the server closes the link within the time (messages before
    // the close are dropped).
    bool WaitClosed(int timeoutMs = 5000);
    bool Closed() const { return m_closed; }

    // "HELLO" ["QAV", "CLIENT", version]; returns the server's challenge.
    std::optional<std::string> Hello(const std::string& version = "1.0.0", int timeoutMs = 5000);
    // Hello, then "LOGIN"; true when "LOGIN_OK" came.
    bool Login(const WorkstationInfo& info, int timeoutMs = 5000);
    // The fields of the last "LOGIN_OK" (empty before one).
    const std::vector<std::string>& LoginOk() const { return m_loginOk; }
    const std::string& Challenge() const { return m_challenge; }
    // As a control panel: "HELLO" ["QAV", "UI", version], then "LOGIN"; the
    // "LOGIN_OK" when it came (the connection is closed on a refusal).
    std::optional<Message> PanelLogin(const std::string& fullUserName, const std::string& executable,
                                      int timeoutMs = 5000);

private:
    bool WriteAll(const std::string& bytes);
    bool WriteRaw(const std::string& bytes);
    // What came from the peer through the secure session, decrypted into
    // the buffer: false when the session failed.
    bool Take(const char* data, size_t size);
    // One read from the socket into the buffer: false when the link closed
    // or failed.
    bool ReadSome();
    // Follows the records of the secure link through what came, so that
    // the peer knows how much of an unfinished record the session holds.
    void Follow(const char* data, size_t size);
    // The next whole frame's message (empty for a keep-alive), taken out of
    // the buffer; it stays valid until the buffer is filled again.
    bool NextFrame(std::string_view& message);
    // How many bytes the frame at the front of the buffer still lacks (the
    // header's, before it has come whole).
    size_t MissingBytes() const;
    // The peer is woken only once the frame it waits for can have come
    // whole, on a plain link and inside the secure link alike: a block in
    // two segments (or five records) woke it for each, and on a busy
    // machine each wake-up waits for a core.
    void WakeForWholeFrame();
    void SetLowWater(int bytes);
    int m_fd = -1;
    int m_lowWater = 1;  // the socket's SO_RCVLOWAT
    std::unique_ptr<SecureSession> m_secure;
    // Where the bytes that came stand in the secure link's records.
    struct RecordsFollowed {
        char header[5] = {};
        size_t headerGot = 0;
        size_t bodyLeft = 0;
        size_t held = 0;  // bytes of the record that has not come whole
    };
    RecordsFollowed m_records;
    bool m_closed = false;
    ReceiveBuffer m_received;
    std::string m_challenge;
    std::vector<std::string> m_loginOk;
};

// One datagram to host:port and the first reply within the time.
std::optional<Message> UdpRequest(const std::string& host, int port, const std::string& context,
                                  const std::string& cmd, const std::vector<std::string>& params,
                                  int timeoutMs = 3000);

// A port number that is free for TCP and for UDP on this machine right now.
int FreePort();

// A TCP connection to host:port whose socket belongs to uid/gid (made by a
// child that takes that identity; needs root): the kernel reports that uid
// as its owner, whoever holds it later. The descriptor, or -1.
int ConnectAsUid(uint32_t uid, uint32_t gid, const std::string& host, int port);

// The IPv4 socket address of a dotted address and a port.
sockaddr_in Ipv4Address(const std::string& host, int port);

}  // namespace Probe

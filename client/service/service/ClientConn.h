#pragma once
// One local connection (a client window or launcher, remote type "UI"; a
// per-user helper, "HELPER"). The local server creates it when the
// connection's "HELLO" is accepted, keeps it in the connection's slot and
// releases it with the slot; its end reports "DISCONNECT" to the server
// while the link is up.
//
// What both kinds share lives here: the slot, the "LOGIN" check (the check
// value, and the kernel's owner of the socket must be the user it names),
// the user's identity, the reports to the server and the message frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ClientConn {
public:
    // How a kind of connection names itself.
    struct Kind {
        const char* RemoteType;  // "UI" or "HELPER"
        const char* ClassName;   // names the procedure in error reports
        const char* PeerName;    // names the peer in the log
        size_t LoginFields;      // the fields its "LOGIN" must carry
    };

    explicit ClientConn(const Kind& kind) : m_kind(kind) {}
    virtual ~ClientConn();
    ClientConn(const ClientConn&) = delete;
    ClientConn& operator=(const ClientConn&) = delete;

    // Right after "HELLO", with the slot number.
    void Init(int32_t ClientID) { m_clientId = ClientID; }
    // Every later message except "PASS_THROUGH"; params still joined with NUL.
    void IncomingMessage(const std::string& context, const std::string& cmd, const std::string& params);
    virtual void OnServerConnect() = 0;
    // "SERVER_AVAILABLE" "0".
    void OnServerDisconnect();

    // The peer has gone while a handler of its runs: its link's close is on
    // its way, or the slot was released or holds another connection by now.
    // A handler stops at its next step: it sends nothing more, writes no row
    // and reports nothing to the server for a process that is not there.
    bool Closing() const;
    // DOMAIN\user given at login; "" before.
    std::string Username() const { return m_username; }
    // Util::GetTickCountEx at login; 0 before.
    int64_t ConnectedTick() const { return m_loginTick; }
    const char* RemoteType() const { return m_kind.RemoteType; }
    int32_t ClientID() const { return m_clientId; }
    std::string LogPrefix() const;
    void SendData(const std::string& context, const std::string& cmd, const std::vector<std::string>& params);

    // A row of the workstation database found by the peer's name (which the
    // database compares without case) is the peer's only when the name
    // stands for the peer's uid; another account's row is left alone and
    // logged.
    bool IsRowOfPeer(const std::string& rowUsername) const;

protected:
    // After a "LOGIN" that passed the check, with its fields.
    virtual void OnLogin(const std::vector<std::string>& fields) = 0;
    // A message after login other than "LOGIN"; false when unknown.
    virtual bool HandleMessage(const std::string& context, const std::string& cmd, const std::string& params) = 0;
    // The "CONNECT" report to the server.
    void SendConnectReport();
    // The process's arrival told to the server: the workstation's report of
    // its copies first (when report), then "CONNECT", both once the server
    // has answered what was sent before and its orders are carried out, so
    // that the server decides on the arrival with what the workstation holds
    // by then. No "CONNECT" goes when the process or the link has gone meanwhile.
    void ReportArrival(bool report);
    const std::string& LocalAppData() const { return m_localAppData; }

    int32_t m_clientId = -1;
    // Set only by a login that passed the check, which refuses an empty name.
    std::string m_username;

private:
    void Login(const std::string& context, const std::vector<std::string>& fields);

    const Kind m_kind;
    std::string m_fullName;
    std::string m_localAppData;
    int64_t m_loginTick = 0;
    std::optional<uint32_t> m_uid;
};

#pragma once
// What the client service asks of the object that stands for one local
// connection (a client window or launcher, remote type "UI"; a per-user
// helper, "HELPER"). The local server creates it when the connection's
// "HELLO" is accepted, keeps it in the connection's slot and releases it with
// the slot; its clean-up reports the end of the connection to the server.

#include <cstdint>
#include <string>

class ClientConn {
public:
    virtual ~ClientConn() = default;
    // Right after "HELLO", with the slot number.
    virtual void Init(int16_t ClientID) = 0;
    // Every later message except "PASS_THROUGH"; params still joined with NUL.
    virtual void IncomingMessage(const std::string& context, const std::string& cmd, const std::string& params) = 0;
    // DOMAIN\user given at login; "" before.
    virtual std::string Username() const = 0;
    virtual void OnServerConnect() = 0;
    virtual void OnServerDisconnect() = 0;
    // Util::GetTickCountEx at login; 0 before.
    virtual int64_t ConnectedTick() const = 0;
    // "UI" or "HELPER".
    virtual const char* RemoteType() const = 0;
};

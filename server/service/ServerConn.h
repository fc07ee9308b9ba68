#pragma once
// The handler of one accepted connection of the server service. The service
// form creates the handler that the peer's "HELLO" names (a workstation or a
// control panel), keeps it as the data of the connection's slot (the slot is
// its only strong holder) and hands it every later message.

#include <cstdint>
#include <string>

#include "QAVObject.h"

class ServerConn : public QAVObject {
public:
    ~ServerConn() override = default;

    // Called once, right after the handler was stored in its slot.
    virtual void Init(int16_t ClientID, const std::string& RemoteVersion) = 0;
    // Every later message; params is the whole parameter text.
    virtual void IncomingMessage(const std::string& context, const std::string& cmd, const std::string& params) = 0;
    // True once the peer's "LOGIN" was accepted. Broadcasts, re-evaluations
    // and the live-state snapshots take only logged-in connections.
    virtual bool LoggedIn() const = 0;
};

#pragma once
// Room "link": what every connection handler is (this file) and what the
// service offers the handlers (ServerLinks: sending, closing, naming), so
// that handlers and their helpers need not know the service form that
// creates them. Uses no other room.
//
// The handler of one accepted connection of the server service. The service
// form creates the handler that the peer's "HELLO" names (a workstation or a
// control panel), keeps it as the data of the connection's slot (the slot is
// its only strong holder) and hands it every later message.

#include <cstdint>
#include <string>
#include <vector>

#include "QAVObject.h"

class ServerConn : public QAVObject {
public:
    ~ServerConn() override = default;

    // Called once, right after the handler was stored in its slot.
    virtual void Init(int32_t ClientID, const std::string& RemoteVersion) = 0;
    // Every later message; params is the whole parameter text.
    virtual void IncomingMessage(const std::string& context, const std::string& cmd, const std::string& params) = 0;
    // True once the peer's "LOGIN" was accepted. Broadcasts, re-evaluations
    // and the live-state snapshots take only logged-in connections.
    virtual bool LoggedIn() const = 0;
    // The connection's closing work (log lines, activity entries, notices to
    // control panels). The service form runs it once, before the slot lets
    // go of the handler, whatever closed the connection; it traps its own
    // errors. Destructors do no such work: the handler's holders and the
    // objects it reaches through weak references may already be gone then.
    virtual void Teardown() = 0;

    // What the handler's helpers (its file transfers among them) use to talk
    // over the link: a message to the peer, as parameters joined with NUL or
    // as one text, and the naming of the connection that starts a log line.
    // Failures are reported, not raised.
    virtual void SendData(const std::string& context, const std::string& cmd,
                          const std::vector<std::string>& params) = 0;
    virtual void SendDataEx(const std::string& context, const std::string& cmd, const std::string& params) = 0;
    virtual std::string LogPrefix() const = 0;
};

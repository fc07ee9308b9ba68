#pragma once
// What the service offers the handlers of its connections: sending to one
// connection or to every control panel, closing a connection, and naming it
// (its number and address) in log lines. The service form is the one
// implementation; handlers reach it through Current() and need not know the
// form, which creates them.

#include <cstdint>
#include <string>

class ServerLinks {
public:
    // The loaded service form; error 91 when there is none (defined with the form).
    static ServerLinks& Current();

    virtual std::string ClientIDString(int32_t ClientID) = 0;
    virtual std::string ClientRemoteIP(int32_t ClientID) = 0;
    // True while the connection's close is on its way (it arose inside a
    // send and runs from the event loop), or when the slot holds no
    // connection: its handler sends nothing more and stops its work.
    virtual bool ConnectionClosing(int32_t ClientID) = 0;
    virtual void KillConnection(int32_t ClientID, const std::string& context, const std::string& Reason,
                                bool SendReasonToRemote) = 0;
    virtual void SendToClientEx(int32_t ClientID, const std::string& context, const std::string& cmd,
                                const std::string& data) = 0;
    virtual void SendToAllUIsEx(const std::string& context, const std::string& cmd, const std::string& data) = 0;

protected:
    ~ServerLinks() = default;
};

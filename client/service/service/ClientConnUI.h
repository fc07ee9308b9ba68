#pragma once
// One connection of a client window or launcher (remote type "UI"): checks
// its "LOGIN" (the check value, and the kernel's owner of its socket must be
// the user it names), sends the user's frontend list and keeps it current,
// tells it whether the server is reachable, reports it to the server, and
// carries out its start requests: through the server while the link is up,
// from the workstation's cache while it is down.
//
// Belongs to its slot of the local server and ends with it; its end reports
// "DISCONNECT" to the server while the link is up.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "ClientConn.h"

namespace Jet {
class Recordset;
}

class ClientConnUI : public ClientConn {
public:
    ClientConnUI();

    // "SERVER_AVAILABLE" "1", then the list and the "CONNECT" report.
    void OnServerConnect() override;
    // The two halves of OnServerConnect: the link coming up tells every
    // window first and sends the lists after, so that no window waits for
    // the lists of the others to hear of it.
    void SendServerAvailable();
    void SendListAndReport();

    // The user's newest version of each frontend, as one list.
    void SendFrontendList();
    // Tells the peer that a frontend is gone, when it was sent one.
    void RemoveFrontendEntry(int32_t FrontendID);
    // A helper of the same user is connected.
    bool IsHelperConnected();

private:
    void OnLogin(const std::vector<std::string>& fields) override;
    bool HandleMessage(const std::string& context, const std::string& cmd, const std::string& params) override;
    void StartFrontendRequest(const std::string& context, const std::vector<std::string>& fields);
    struct EntryColumns;
    void AddFrontendEntry(Jet::Recordset& rs, const EntryColumns& columns, bool isFrontendList);

    std::unordered_set<int32_t> m_sentFrontends;
};

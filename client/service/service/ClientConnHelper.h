#pragma once
// One connection of a per-user helper (remote type "HELPER"): checks its
// "LOGIN" (the check value, and the kernel's owner of its socket must be the
// user it names), keeps only the newest helper of each user, records the
// user's folders, reports the helper and its running frontends to the
// server, builds the orders that start a frontend, and passes on new-version
// notices.
//
// Belongs to its slot of the local server and ends with it; its end reports
// "DISCONNECT" to the server while the link is up.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ClientConn.h"

class ClientConnHelper : public ClientConn {
public:
    ClientConnHelper();

    void OnServerConnect() override;

    // Sends the order to start the user's newest deployed version of the
    // frontend; "" when sent, else the reason for the user.
    std::string StartFrontend(int32_t FrontendID);
    void MaybeShowNewVersionMessage(int32_t FrontendID, const std::string& FrontendName);
    // The FrontendID under which this helper holds the window, for an order
    // that names it by the id the server knows: a window the helper reported
    // without its id (0), whose id this service worked out from the copy and
    // reported, is held under 0; any other is held under the ordered id.
    int32_t HeldFrontendID(const std::string& window, int32_t orderedID) const;

private:
    void OnLogin(const std::vector<std::string>& fields) override;
    bool HandleMessage(const std::string& context, const std::string& cmd, const std::string& params) override;
    void KillOldHelpers();
    // The folders of the login in UserPaths (empty ones as Null).
    void WriteUserPaths();
    void FrontendStart(const std::string& context, const std::vector<std::string>& fields);
    void FrontendEnd(const std::string& params);

    std::string m_desktop;
    std::string m_startMenu;
    // The windows reported without their FrontendID, by handle (as the
    // helper wrote it): the FrontendID the server was told instead.
    std::map<std::string, int32_t> m_workedOutIDs;
};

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
};

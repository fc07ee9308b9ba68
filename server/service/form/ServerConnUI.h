#pragma once
// The service's handler of one control panel connection (remote type "UI",
// accepted from 127.0.0.1 only). The link carries the live state (connected
// workstations, attached helpers, running instances: a snapshot after the
// login, then the notices), the panel's notice that it changed a frontend
// ("FRONTEND_UPDATED") and the few commands a panel may address to a
// workstation ("TO_CLIENT").
//
// The login proves who runs the panel: besides the check value and the
// executable path, the kernel-reported uid of the panel's socket must be root
// or a member of the admin group and be the account the login names.

#include <cstdint>
#include <string>
#include <vector>

#include "ServerConn.h"

class ServerConnUI : public ServerConn {
public:
    static constexpr size_t LoginFieldCount = 3;

    // ServerConn
    void Init(int32_t ClientID, const std::string& RemoteVersion) override;
    void IncomingMessage(const std::string& context, const std::string& cmd, const std::string& params) override;
    bool LoggedIn() const override { return m_LoggedIn; }
    void Teardown() override;

    int32_t ClientID() const { return m_ClientID; }
    std::string LogPrefix() const override;
    void SendData(const std::string& context, const std::string& cmd,
                  const std::vector<std::string>& params) override;
    void SendDataEx(const std::string& context, const std::string& cmd, const std::string& params) override;

    // The commands a panel may have relayed to a workstation.
    static bool IsRelayedCommand(const std::string& cmd);

private:
    void HandleLogin(const std::vector<std::string>& fields);
    // The account behind the panel's socket is an administrator and the one
    // the login names.
    bool PeerIsNamedAdministrator(const std::string& claimedName);
    void OnLogin();
    void OnLogout();
    void SendSnapshot();
    void HandleFrontendUpdated(const std::vector<std::string>& fields);
    void RelayToClient(const std::string& params);

    int32_t m_ClientID = -1;
    bool m_LoggedIn = false;
    bool m_TornDown = false;
};

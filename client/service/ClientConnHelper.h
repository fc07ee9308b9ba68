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
#include <optional>
#include <string>
#include <vector>

#include "ClientConn.h"

class ClientConnHelper : public ClientConn {
public:
    ClientConnHelper() = default;
    ~ClientConnHelper() override;

    void Init(int16_t ClientID) override { m_clientId = ClientID; }
    void IncomingMessage(const std::string& context, const std::string& cmd, const std::string& params) override;
    std::string Username() const override { return m_username; }
    void OnServerConnect() override;
    void OnServerDisconnect() override;
    int64_t ConnectedTick() const override { return m_loginTick; }
    const char* RemoteType() const override { return "HELPER"; }

    int16_t ClientID() const { return m_clientId; }
    bool LoggedIn() const { return m_loggedIn; }
    std::optional<uint32_t> Uid() const { return m_uid; }
    std::string LogPrefix() const;
    void SendData(const std::string& context, const std::string& cmd, const std::vector<std::string>& params);
    // Sends the order to start the user's newest deployed version of the
    // frontend; "" when sent, else the reason for the user.
    std::string StartFrontend(int32_t FrontendID);
    void MaybeShowNewVersionMessage(int32_t FrontendID, const std::string& FrontendName);

private:
    void Login(const std::string& context, const std::vector<std::string>& fields);
    void KillOldHelpers();
    void OnLogin();
    // The folders of the login in UserPaths (empty ones as Null).
    void WriteUserPaths();
    void FrontendStart(const std::string& context, const std::vector<std::string>& fields);
    void FrontendEnd(const std::string& params);

    int16_t m_clientId = -1;
    bool m_loggedIn = false;
    std::string m_username;
    std::string m_fullName;
    std::string m_localAppData;
    std::string m_desktop;
    std::string m_startMenu;
    int64_t m_loginTick = 0;
    std::optional<uint32_t> m_uid;
};

// Both connection kinds: a row of the workstation database found for a local
// peer by its name (which the database compares without case) is the peer's
// only when the name stands for the peer's uid; another account's row is
// left alone and logged.
bool IsRowOfPeer(const std::string& rowUsername, const std::string& peerUsername, std::optional<uint32_t> peerUid,
                 const std::string& logPrefix);

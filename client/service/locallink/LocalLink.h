#pragma once
// Room locallink: the messages of the link between the service and the
// user-side processes on 127.0.0.1, the one vocabulary that the service's
// connection objects and the desktop roles both build on. It depends on no
// other room.
//
// The local link between the client service and the user-side processes of
// its workstation (client window, launcher, per-user helper) on 127.0.0.1:
// the command names, the fixed texts, and one builder per message, in both
// directions, with the fields in their order. The service's connection
// objects and the desktop roles build their messages here, so both ends agree
// on every field.
//
// A Message is a command and its fields; Build() makes the wire form
// (context, NUL, command, NUL, fields joined with NUL). Identifiers travel in
// decimal; Null database values as empty fields.

#include <cstdint>
#include <string>
#include <vector>

namespace LocalLink {
// Commands, desktop process to service.
inline constexpr const char* Hello = "HELLO";
inline constexpr const char* Login = "LOGIN";
inline constexpr const char* StartFrontend = "START_FRONTEND";
inline constexpr const char* PassThrough = "PASS_THROUGH";
inline constexpr const char* FrontendStart = "FRONTEND_START";
inline constexpr const char* FrontendEnd = "FRONTEND_END";
// Commands, service to desktop process.
inline constexpr const char* FrontendListBegin = "FRONTEND_LIST_BEGIN";
inline constexpr const char* FrontendEntry = "FRONTEND_ENTRY";
inline constexpr const char* FrontendListEnd = "FRONTEND_LIST_END";
inline constexpr const char* FrontendRemove = "FRONTEND_REMOVE";
inline constexpr const char* ServerAvailable = "SERVER_AVAILABLE";
inline constexpr const char* StartHelper = "START_HELPER";
inline constexpr const char* MsgBox = "MSGBOX";
inline constexpr const char* StartFrontendDone = "START_FRONTEND_DONE";
inline constexpr const char* NewVersion = "NEW_VERSION";
inline constexpr const char* Terminate = "TERMINATE";
inline constexpr const char* ResetActiveFrontendsStatus = "RESET_ACTIVE_FRONTENDS_STATUS";
inline constexpr const char* CloseFrontend = "CLOSE_FRONTEND";
inline constexpr const char* FrontendUpdated = "FRONTEND_UPDATED";
inline constexpr const char* UpdatedBinary = "UPDATED_BINARY";
inline constexpr const char* GeneralError = "GENERAL_ERROR";
// Accepted by the receivers, never sent by the service: an entry like FRONTEND_ENTRY.
inline constexpr const char* FrontendAdd = "FRONTEND_ADD";
// The one inner command of PASS_THROUGH, and the server's answers to it.
inline constexpr const char* FrontendVersionHistory = "FRONTEND_VERSION_HISTORY";
inline constexpr const char* FrontendVersionHistoryBegin = "FRONTEND_VERSION_HISTORY_BEGIN";
inline constexpr const char* FrontendVersionHistoryEntry = "FRONTEND_VERSION_HISTORY_ENTRY";
inline constexpr const char* FrontendVersionHistoryEnd = "FRONTEND_VERSION_HISTORY_END";
// Commands the service sends to the server because of local events.
inline constexpr const char* Connect = "CONNECT";
inline constexpr const char* Disconnect = "DISCONNECT";

// The handshake.
inline constexpr const char* Protocol = "QAV";
inline constexpr const char* RemoteTypeUI = "UI";
inline constexpr const char* RemoteTypeHelper = "HELPER";

// Fixed texts.
inline constexpr const char* TemporarilyUnavailable =
    "The application is temporarily unavailable.\r\n\r\nPlease try again in a few moments.";
inline constexpr const char* CurrentlyUnavailable = "The application is currently unavailable.\r\n\r\n";
inline constexpr const char* DuplicateHelperUsername = "Duplicate helper username";
inline constexpr const char* ServerNotConnected = "Server not connected";
inline constexpr const char* InvalidParameters = "Invalid parameters";
// The title of a start request's boxes when the request names no frontend.
inline constexpr const char* DefaultTitle = "Microsoft Access";
inline constexpr int32_t MsgBoxCritical = 16;
inline constexpr int32_t MsgBoxInformation = 64;

struct Message {
    std::string Command;
    std::vector<std::string> Params;
    // The fields joined with NUL.
    std::string Data() const;
    // The wire form in the given context.
    std::string Build(const std::string& context = {}) const;
};

// ---- desktop process to service
Message HelloMessage(const std::string& remoteType);
// The check value of field 1 is made from the user name of field 2.
// The check value of the local link's login. The kernel's word on who owns the
// peer's socket is that link's proof; the check value only shows the peer is
// one of the system's programs, so it uses the built-in keys, which a user's
// process can know (the site's keys are kept from users).
std::string LoginCheckValue(const std::string& user);
Message UILogin(const std::string& user, const std::string& fullName, const std::string& localAppDataPath);
Message HelperLogin(const std::string& user, const std::string& fullName, const std::string& localAppDataPath,
                    const std::string& desktopPath, const std::string& startMenuProgramsPath);
Message StartFrontendRequest(int32_t frontendId, const std::string& frontendName);
Message PassThroughRequest(const std::string& innerCommand, const std::vector<std::string>& innerParams);
Message FrontendVersionHistoryRequest(int32_t frontendId);
Message FrontendStartReport(int32_t frontendId, int64_t window, int64_t loadMilliseconds,
                            const std::string& accessVersion, const std::string& databasePath,
                            int32_t frontendVersionId);
Message FrontendEndReport(int32_t frontendId, int64_t window);

// ---- service to desktop process
// One frontend of the user: a row of DeployedFrontends.
struct FrontendEntryFields {
    int32_t FrontendID = 0;
    std::string Username;
    std::string FrontendName;
    std::string FrontendLocation;
    std::string FrontendFilename;
    std::string MDWPath;
    int32_t FrontendVersionID = 0;
    std::string FriendlyVersionNumber;
    std::string IconFile;
    std::string DesktopIconPath;
    std::string MenuIconPath;
};
Message FrontendListBeginMessage();
Message FrontendEntryMessage(const FrontendEntryFields& entry);
Message FrontendListEndMessage();
Message FrontendRemoveMessage(int32_t frontendId);
Message ServerAvailableMessage(bool available);
Message StartHelperMessage();
Message MsgBoxMessage(const std::string& text, const std::string& title, int32_t style);
Message StartFrontendDoneMessage();
// The order to start a frontend, to the user's helper.
struct StartOrder {
    int32_t FrontendID = 0;
    int32_t FrontendVersionID = 0;
    std::string FrontendName;
    std::string AccessPath;
    std::string DatabasePath;
    std::string MDWPath;
    std::string AccessUser;      // always empty
    std::string AccessPassword;  // always empty
};
Message StartOrderMessage(const StartOrder& order);
Message NewVersionMessage(int32_t frontendId, const std::string& frontendName);
Message TerminateMessage();
Message ResetActiveFrontendsStatusMessage();
Message CloseFrontendMessage(int32_t frontendId, int64_t window, const std::string& frontendName,
                             int32_t countdownSeconds, bool force, const std::string& message);
Message UpdatedBinaryMessage(const std::string& newExecutable);
// The refusal of a PASS_THROUGH while the server link is down.
Message PassThroughRefusal(const std::string& passThroughData);
// "GENERAL_ERROR", the one failure reply of the service (to the server for
// its orders and relayed messages, to a local peer for its requests): the
// error's code and text, then what the failure is about (the command and its
// parameters, where there is one).
Message GeneralErrorMessage(int32_t code, const std::string& text, const std::vector<std::string>& about = {});

// ---- service to server, for local events
Message ConnectReport(const std::string& remoteType, int32_t clientId, int64_t millisecondsSinceLogin,
                      const std::string& user, const std::string& fullName, const std::string& localAppDataPath);
Message DisconnectReport(const std::string& remoteType, int32_t clientId);
Message StartFrontendToServer(int32_t helperClientId, int32_t frontendId, const std::string& frontendName,
                              int32_t uiClientId);
}  // namespace LocalLink

/*
 * Turns typed arguments into a command with text fields, and that into the string that goes over
 * the link. The builders only fill a Message; nothing is joined until Build is called, which takes
 * the fields from Data and puts the context and the command before them. Fields carry no names or
 * types, so their position is the whole contract: moving one or inserting one in the middle
 * changes the meaning of those after it for the receiver. The functions keep no state and do no
 * sending or reading.
 */
#include "LocalLink.h"

#include "GlobalsChecksum.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"

namespace LocalLink {
namespace {
// Takes 64 bits so that 32-bit identifiers, window values and millisecond counts all pass through
// without narrowing.
std::string N(int64_t value) { return std::to_string(value); }
}  // namespace

std::string Message::Data() const { return Util::JoinParams(Params); }

std::string Message::Build(const std::string& context) const { return Util::BuildMessage(context, Command, Data()); }

Message HelloMessage(const std::string& remoteType) { return {Hello, {Protocol, remoteType, Util::AppVersion()}}; }

std::string LoginCheckValue(const std::string& user) {
    return Globals::GenerateQAVChecksum(user, Globals::BuiltInCheckValueKeys());
}

Message UILogin(const std::string& user, const std::string& fullName, const std::string& localAppDataPath) {
    return {Login, {LoginCheckValue(user), user, fullName, localAppDataPath}};
}

Message HelperLogin(const std::string& user, const std::string& fullName, const std::string& localAppDataPath,
                    const std::string& desktopPath, const std::string& startMenuProgramsPath) {
    // A helper's login is the UI login with two folders added at the end, so fields 1 to 4 mean
    // the same in both. A field added to UILogin would push the two folders back by one.
    Message message = UILogin(user, fullName, localAppDataPath);
    message.Params.push_back(desktopPath);
    message.Params.push_back(startMenuProgramsPath);
    return message;
}

Message StartFrontendRequest(int32_t frontendId, const std::string& frontendName) {
    return {StartFrontend, {N(frontendId), frontendName}};
}

Message PassThroughRequest(const std::string& innerCommand, const std::vector<std::string>& innerParams) {
    // The inner command becomes the first field and its parameters follow at the same level, with
    // no nesting. A version history request for frontend 7 thus has the two fields
    // "FRONTEND_VERSION_HISTORY" and "7".
    std::vector<std::string> params{innerCommand};
    params.insert(params.end(), innerParams.begin(), innerParams.end());
    return {PassThrough, params};
}

Message FrontendVersionHistoryRequest(int32_t frontendId) {
    return PassThroughRequest(FrontendVersionHistory, {N(frontendId)});
}

Message FrontendStartReport(int32_t frontendId, int64_t window, int64_t loadMilliseconds,
                            const std::string& accessVersion, const std::string& databasePath,
                            int32_t frontendVersionId) {
    // The identifier and the window lead, as they do in FrontendEndReport.
    return {FrontendStart,
            {N(frontendId), N(window), N(loadMilliseconds), accessVersion, databasePath, N(frontendVersionId)}};
}

Message FrontendEndReport(int32_t frontendId, int64_t window) { return {FrontendEnd, {N(frontendId), N(window)}}; }

Message FrontendListBeginMessage() { return {FrontendListBegin, {}}; }

Message FrontendEntryMessage(const FrontendEntryFields& e) {
    // Eleven fields in the order the struct declares them. An empty text still takes its place, so
    // the later fields do not shift.
    return {FrontendEntry,
            {N(e.FrontendID), e.Username, e.FrontendName, e.FrontendLocation, e.FrontendFilename, e.MDWPath,
             N(e.FrontendVersionID), e.FriendlyVersionNumber, e.IconFile, e.DesktopIconPath, e.MenuIconPath}};
}

Message FrontendListEndMessage() { return {FrontendListEnd, {}}; }

Message FrontendRemoveMessage(int32_t frontendId) { return {FrontendRemove, {N(frontendId)}}; }

Message ServerAvailableMessage(bool available) { return {ServerAvailable, {available ? "1" : "0"}}; }

Message StartHelperMessage() { return {StartHelper, {}}; }

Message MsgBoxMessage(const std::string& text, const std::string& title, int32_t style) {
    return {MsgBox, {text, title, N(style)}};
}

Message StartFrontendDoneMessage() { return {StartFrontendDone, {}}; }

Message StartOrderMessage(const StartOrder& o) {
    // The same command name as StartFrontendRequest, but with eight fields instead of two. The
    // user and password fields hold their places although they are empty.
    return {StartFrontend,
            {N(o.FrontendID), N(o.FrontendVersionID), o.FrontendName, o.AccessPath, o.DatabasePath, o.MDWPath,
             o.AccessUser, o.AccessPassword}};
}

Message NewVersionMessage(int32_t frontendId, const std::string& frontendName) {
    return {NewVersion, {N(frontendId), frontendName}};
}

Message TerminateMessage() { return {Terminate, {DuplicateHelperUsername}}; }

Message ResetActiveFrontendsStatusMessage() { return {ResetActiveFrontendsStatus, {}}; }

Message CloseFrontendMessage(int32_t frontendId, int64_t window, const std::string& frontendName,
                             int32_t countdownSeconds, bool force, const std::string& message) {
    // The countdown is in seconds, unlike the millisecond values of the reports, and the flag
    // travels as "1" or "0".
    return {CloseFrontend, {N(frontendId), N(window), frontendName, N(countdownSeconds), force ? "1" : "0", message}};
}

Message UpdatedBinaryMessage(const std::string& newExecutable) { return {UpdatedBinary, {newExecutable}}; }

Message PassThroughRefusal(const std::string& passThroughData) {
    // The refused data goes in as a single parameter, though it may hold several fields joined
    // with NUL. On the wire it falls apart into them again: after the code and the text come
    // "PASS_THROUGH", "FRONTEND_VERSION_HISTORY" and "7".
    return GeneralErrorMessage(87, ServerNotConnected, {PassThrough, passThroughData});
}

Message GeneralErrorMessage(int32_t code, const std::string& text, const std::vector<std::string>& about) {
    Message message{GeneralError, {N(code), text}};
    // The code and the text keep positions 1 and 2 whatever follows; with nothing in about, the
    // message has just those two fields.
    message.Params.insert(message.Params.end(), about.begin(), about.end());
    return message;
}

Message ConnectReport(const std::string& remoteType, int32_t clientId, int64_t millisecondsSinceLogin,
                      const std::string& user, const std::string& fullName, const std::string& localAppDataPath) {
    // The login time is sent as the time elapsed since then, not as a clock reading, so the two
    // machines' clocks need not agree.
    return {Connect, {remoteType, N(clientId), N(millisecondsSinceLogin), user, fullName, localAppDataPath}};
}

Message DisconnectReport(const std::string& remoteType, int32_t clientId) {
    return {Disconnect, {remoteType, N(clientId)}};
}

Message StartFrontendToServer(int32_t helperClientId, int32_t frontendId, const std::string& frontendName,
                              int32_t uiClientId) {
    // A third layout under the START_FRONTEND command: the helper's client number comes first and
    // that of the asking UI last, with the frontend between them.
    return {StartFrontend, {N(helperClientId), N(frontendId), frontendName, N(uiClientId)}};
}
}  // namespace LocalLink

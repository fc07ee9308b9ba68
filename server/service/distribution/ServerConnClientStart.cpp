// ServerConnClient: a user's start request. The checks run in a fixed order;
// the first that applies answers ("DENY_FRONTEND" with a message and a
// message-box style, or "START_FRONTEND"), and several denials first start
// bringing the right version to the workstation.
#include "ServerConnClient.h"

#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsServerRules.h"
#include "RepositoryMemo.h"
#include "ServerConnClientChild.h"
#include "Util.h"

namespace {
constexpr int32_t StyleError = 16;        // the message-box error icon
constexpr int32_t StyleInformation = 64;  // the information icon
}  // namespace

// The checks go from cheapest knowledge to most specific: the frontend itself, the asking helper,
// its user's copy, that copy's version, then the copy's files. Later checks use what earlier ones
// found, so the order matters: helper and copy are dereferenced freely once their null checks have
// passed.
void ServerConnClient::MaybeStartFrontend(const std::string& context, int32_t helperChildID, int32_t FrontendID,
                                          const std::string& title, int32_t askingChildID) {
    try {
        const std::vector<std::string> request = {std::to_string(helperChildID), std::to_string(FrontendID), title,
                                                  std::to_string(askingChildID)};
        // A denial carries the four request fields followed by message and style, six in all,
        // while a start carries just the four. The lambda returns nothing, so "return deny(...)"
        // both answers and ends the method.
        auto deny = [&](const std::string& message, int32_t style) {
            std::vector<std::string> fields = request;
            fields.push_back(message);
            fields.push_back(std::to_string(style));
            SendData(context, "DENY_FRONTEND", fields);
        };
        // The match is exact. For a title "Orders", code 11 reads "Orders is temporarily
        // unavailable. Please try again in a few minutes (Code 11)."; for the plain title it
        // begins "The application". The lower-case form serves the middle of a sentence.
        const bool plain = title == "Microsoft Access";
        const std::string Name = plain ? "The application" : title;
        const std::string name = plain ? "the application" : title;
        const std::string unavailable = " is temporarily unavailable. Please try again in a few minutes (Code ";

        // Asked before the helper is looked up, so a disabled frontend gives its own message even
        // when the helper is unknown.
        const std::string disabled = Util::DeHTML(GlobalsServer::GetFrontendDisabledMessage(FrontendID), false);
        if (!disabled.empty()) return deny(disabled, StyleError);
        const std::shared_ptr<ServerConnClientChild> helper = ChildByID(helperChildID);
        if (!helper) return deny(Name + unavailable + "11).", StyleError);
        if (!helper->IsFrontendAllowed(FrontendID))
            return deny("You do not have permission to run " + name +
                            ". Please contact your administrator if this is in error.",
                        StyleError);
        // Looked up under the helper's user name, so the copy judged below is that user's.
        const std::shared_ptr<ServerConnClient_CurFE> copy = LocateDeployedFrontend(FrontendID, helper->Username, false, false);
        if (!copy) return deny(Name + unavailable + "12).", StyleError);

        // Only a required version newer than the copy counts. With a copy at 40 and released,
        // unrevoked required versions 38, 42 and 45, the result is 45 and the start is denied; a
        // newer version that is not required does not block it.
        const int32_t required = static_cast<int32_t>(Jet::ToLong(Globals::GetSingleValueFromQuery(
            "SELECT MAX(FrontendVersionID) FROM FrontendVersions WHERE FrontendID = ? AND FrontendVersionID > ? "
            "AND Released AND NOT Revoked AND RequiredUpdate",
            Jet::Value(int64_t{0}), {int64_t{copy->FrontendID}, int64_t{copy->FrontendVersionID}})));
        if (required > copy->FrontendVersionID) {
            helper->DeployLatestFrontendVersion(copy->FrontendID);
            return deny("A newer version of " + name +
                            " is required and is being downloaded from the server now. Please try again in a few "
                            "minutes (Code 15).",
                        StyleError);
        }
        // Reached only when no newer required version exists, so a revoked copy that also has one
        // gets code 15, not 14. The row must be known to exist before its revoked flag means
        // anything.
        const RepositoryMemo::VersionRow version = RepositoryMemo::Version(copy->FrontendVersionID);
        if (!version.exists) {
            helper->DeployLatestFrontendVersion(copy->FrontendID);
            return deny(Name + unavailable + "13).", StyleError);
        }
        if (version.revoked) {
            helper->DeployLatestFrontendVersion(copy->FrontendID);
            return deny("A different version of " + name +
                            " is required and is being downloaded from the server now. Please try again in a few "
                            "minutes (Code 14).",
                        StyleError);
        }

        // A copy with 3 of 10 files enters this block; one with 10 of 10 goes straight to the
        // start.
        if (copy->FileCount_Current < copy->FileCount_Total) {
            const int32_t versionID = copy->FrontendVersionID;
            const std::string username = copy->Username;
            const std::shared_ptr<ServerConnClient_CurFE> own = LocateDeployedFrontendVersion(versionID, "");
            // Copied again from a complete workstation copy; anything else
            // (an incomplete copy, none recorded, a copy that cannot be made)
            // means the version must reach the workstation first.
            const bool ownComplete = own && own->FileCount_Current >= own->FileCount_Total;
            // The copy is attempted only from a complete source, and when it succeeds control
            // falls through to START_FRONTEND. A version already uploading is answered before a
            // deployment is prepared, so it is not sent twice.
            if (!ownComplete || !AddDeployedFrontendVersion(versionID, username)) {
                if (IsFrontendVersionUploading(versionID))
                    return deny(Name + " has not yet finished installing on your workstation.", StyleInformation);
                // A version that cannot be sent is not being installed: the
                // user is told so, not to try again shortly.
                const auto deployment = PrepareDeployment(versionID, true);
                if (!deployment) return deny(Name + unavailable + "16).", StyleError);
                // The answer goes out ahead of the deployment, so this denial does not return at
                // once.
                deny(Name + " is now being installed on your workstation and will be available in a few moments." +
                         "\r\n\r\nPlease try again shortly.",
                     StyleInformation);
                // The link may be closing by the time the denial has been sent, hence the test
                // between the two sends.
                if (!Closing()) SendDeployment(*deployment);
                return;
            }
        }
        SendData(context, "START_FRONTEND", request);
    } catch (...) {
        Globals::HandleError("ServerConnClient.MaybeStartFrontend", true);
    }
}

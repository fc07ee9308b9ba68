#pragma once
// Who may have which frontend, asked one question at a time, and the small
// repository lookups of the workstation protocol. A frontend is allowed to a
// user on a workstation when it is granted to "Everyone", to the user or to
// the workstation (the callers combine the rules; FrontendAccess holds them).
// Names compare without regard to letter case; every value is bound into its
// query.

#include <cstdint>
#include <string>

#include "LongVector.h"

namespace GlobalsServer {
// The text of a refused start when the frontend gives none.
constexpr const char* FrontendUnavailableText = "Frontend is currently unavailable";

// The versions a workstation may be given: released and not revoked (a
// condition on FrontendVersions).
constexpr const char* UsableVersionCondition = "Released <> 0 AND (Revoked IS NULL OR Revoked = 0)";

// GroupID of the group "Everyone" (normally 1), re-created when missing; 0 on failure.
int32_t EveryoneGroupID();

// The four rules have no trap of their own: a database failure reaches the
// caller's trap, so no rule answers true by accident.
bool IsFrontendForEveryone(int32_t FrontendID);
// Direct grant, then own groups, then the user's operating-system groups.
bool IsFrontendAllowedForUser(int32_t FrontendID, const std::string& Username);
bool IsFrontendAllowedForWindowsGroups(int32_t FrontendID, const std::string& Username);
// Direct grant, then own groups; groups bound to an operating-system group
// grant nothing to a workstation.
bool IsFrontendAllowedForWorkstation(int32_t FrontendID, int32_t WorkstationID);
LongVector GetFrontendIDsFromGroupID(int32_t GroupID);

// "" when the frontend may be started, else the message for the user. A
// frontend without a row, and a failure to read it, refuse the start with
// FrontendUnavailableText.
std::string GetFrontendDisabledMessage(int32_t FrontendID);
// The greatest FrontendVersionID of the frontend that is released and not
// revoked; 0 when there is none (or on failure, which is reported).
int32_t FindBestFrontendVersion(int32_t FrontendID);
// 0 / "" when there is no such row (or on failure, which is reported).
int32_t GetUserIDFromUsername(const std::string& Username);
int32_t GetFrontendIDFromVersionID(int32_t FrontendVersionID);
std::string GetFriendlyVersionNumber(int32_t FrontendVersionID);
}  // namespace GlobalsServer

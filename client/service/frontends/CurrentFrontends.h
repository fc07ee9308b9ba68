#pragma once
// The workstation's report of the versions it holds: every row of
// DeployedFrontends checked against the disk, what has gone dropped, the rest
// sent as "CURRENT_FRONTENDS_BEGIN", one "CURRENT_FRONTEND" per row
// [FrontendID, FrontendVersionID, user or "", FileCount, files present] and
// "CURRENT_FRONTENDS_END".
//
// A report that fails after its beginning still ends with
// "CURRENT_FRONTENDS_END", so the server never waits for an end that does not
// come. Shortcuts of a forgotten user copy lie in the user's home: they are
// deleted as that user, never by a path that the service itself follows.

#include <functional>
#include <string>
#include <vector>

namespace CurrentFrontends {
using Sender = std::function<void(const std::string& cmd, const std::vector<std::string>& params)>;
// Checks and reports; errors are reported under
// "frmClientService.SendCurrentFrontends".
void Report(const Sender& send);
}  // namespace CurrentFrontends

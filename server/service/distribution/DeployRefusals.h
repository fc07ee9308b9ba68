#pragma once
// The refusals to deploy a version that have been told already (logged and
// written as an activity entry), so that a version whose files cannot be
// sent is told once, not at every report, CONNECT and round of every
// workstation. A refusal is told again when its text changes or when the
// version's folder changes (a file added, removed or renamed there), and
// after the version has been deployed once without a refusal.
//
// The marks live for the service's run, apart from the repository memo: they
// are what the service has said, not what the repository holds.

#include <cstdint>
#include <string>

namespace DeployRefusals {
// True the first time this refusal of the version is met (it is marked
// then); versionFolder may be empty when the refusal came before it was known.
bool FirstTime(int32_t FrontendVersionID, const std::string& text, const std::string& versionFolder);
// The version deployed: a later refusal of it is told again.
void Forget(int32_t FrontendVersionID);
// Every mark goes (the service starts on a repository afresh).
void Clear();
}  // namespace DeployRefusals

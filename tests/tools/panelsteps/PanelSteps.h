#pragma once
// Steps of the control panel without its windows, for the programs that run
// them on a real repository (the kill-point sweep's repository step, the
// soak): the copy with digests that the copy dialog makes, a release through
// the publishing room, a frontend loaded through the records room, and a
// relocation host that lets go of nothing and asks nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "CopiedFile.h"
#include "CopyFailure.h"
#include "RepositoryRelocationHost.h"
#include "VersionRelease.h"
#include "clsServerMainFrontend.h"

namespace PanelSteps {
// Copies each source to its destination (manyDestinations) or every source
// into the one destination folder, overwriting, keeping the sources, taking
// each copy's digest, sources below sourceFolder opened below it; false with
// failure set.
bool CopyWithDigests(const std::vector<std::string>& sources, const std::vector<std::string>& destinations,
                     bool manyDestinations, std::vector<CopiedFile>& copied, CopyFailure& failure,
                     const SourceAnchor& sourceFolder = {});
// A release into the repository the program's settings name.
VersionRelease Release();
// The frontend of the id, read as the panel reads it; throws when it has no row.
clsServerMainFrontend Load(int32_t FrontendID);
// Publishes a new released version of the frontend (a required update when
// required), numbered as the version dialog offers; on failure, false with
// the reason in failure.
bool Publish(clsServerMainFrontend& frontend, bool required, std::string& failure);

// Runs a relocation with no window: no lists to let go of, a copy without a
// dialog, and the old repository kept.
class HeadlessRelocationHost : public RepositoryRelocationHost {
public:
    void ReleaseDatabase() override {}
    void ReopenDatabase() override {}
    bool CopyRepository(const std::string& from, const std::string& to, std::vector<CopiedFile>& copied,
                        std::string& error) override;
    bool ConfirmDeleteOldRepository(const std::string&) override { return false; }
};
}  // namespace PanelSteps

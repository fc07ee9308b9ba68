#include "PanelSteps.h"

#include <stdexcept>

#include "CopyFilesRun.h"
#include "GlobalsDatabase.h"
#include "GlobalsServerRepository.h"
#include "clsServerMainFrontendVersion.h"

namespace PanelSteps {
namespace {
std::vector<std::string> Items(const StringVector& list) {
    std::vector<std::string> items;
    for (int32_t i = 0; i < list.Count(); ++i) items.push_back(list[i]);
    return items;
}
}  // namespace

bool CopyWithDigests(const std::vector<std::string>& sources, const std::vector<std::string>& destinations,
                     bool manyDestinations, std::vector<CopiedFile>& copied, CopyFailure& failure,
                     const SourceAnchor& sourceFolder) {
    CopyFilesRun run;
    run.SetTakeDigests(true);
    run.SetSourceFolder(sourceFolder);
    run.SetEventPump([] {});
    bool ok = true;
    if (manyDestinations) ok = run.LoadManyDestinations(sources, destinations, true, false);
    else run.LoadSingleDestination(sources, destinations.front(), true, false);
    ok = ok && run.Run();
    copied = run.CopiedFiles();
    failure = run.Failure();
    return ok;
}

VersionRelease Release() {
    return VersionRelease(GlobalsServer::RepositoryPath(),
                          [](const SourceAnchor& sourceFolder, const StringVector& sources,
                             const StringVector& destinations, std::vector<CopiedFile>& copied, CopyFailure& failure) {
                              return CopyWithDigests(Items(sources), Items(destinations), true, copied, failure,
                                                     sourceFolder);
                          });
}

clsServerMainFrontend Load(int32_t FrontendID) {
    auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?", {int64_t{FrontendID}});
    clsServerMainFrontend frontend;
    if (rs->IsEOF()) throw std::runtime_error("no frontend of that id");
    frontend.LoadFromRecordset(*rs);  // its answer, whether the record passes the editor's checks, does not matter here
    return frontend;
}

bool Publish(clsServerMainFrontend& frontend, bool required, std::string& failure) {
    clsServerMainFrontendVersion version;
    version.FrontendID = frontend.FrontendID;
    version.FriendlyVersionNumber = frontend.GenerateNewFriendlyVersionNumber();
    version.Released = true;
    version.RequiredUpdate = required;
    frontend.Versions.push_back(version);
    VersionRelease release = Release();
    if (release.Release(frontend, version)) return true;
    failure = release.LastFailure().Error + " " + release.LastFailure().File;
    return false;
}

bool HeadlessRelocationHost::CopyRepository(const std::string& from, const std::string& to,
                                            std::vector<CopiedFile>& copied, std::string& error) {
    CopyFailure failure;
    if (CopyWithDigests({from}, {to}, false, copied, failure)) return true;
    error = failure.Error.Description + " " + failure.SourcePath;
    return false;
}
}  // namespace PanelSteps

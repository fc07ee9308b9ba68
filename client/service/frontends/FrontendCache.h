#pragma once
// Room frontends: the versions the workstation holds and the users' copies
// of them: the version cache (this module), the per-user deployment
// (FrontendDeploy, with its shortcuts), the report of what the workstation
// holds (CurrentFrontends) and the parsers of the server's frontend fields
// (GlobalsParsers).
//
// The workstation's cache of frontend versions: the template row of each
// version the server assigns, a row per file that has arrived in its template
// folder, and the removal of a version's files, shortcuts and rows, for the
// template or for one user's copy.
//
// Deletions made as root stay inside the frontend roots (ConfinedPaths) and
// never follow a symbolic link; files inside a user's home are deleted as
// that user (AccountFiles), so a link planted there cannot turn them on
// anything of root's.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LongVector.h"

class LoopWorker;

namespace FrontendCache {

// The values of a "FRONTEND_ADD", parsed.
struct Version {
    int32_t FrontendID = 0;
    int32_t FrontendVersionID = 0;
    std::string FrontendName;
    std::string FrontendLocation;
    std::string FrontendFilename;
    LongVector AllowedAccessVersions;
    std::string MDWPath;
    std::string FriendlyVersionNumber;
    std::string IconFile;
    std::string DesktopIconPath;
    std::string MenuIconPath;
    int32_t DestinationLocation = 0;
    std::string CustomDestinationLocation;
    int32_t FileCount = 0;
};

// What the cache tells the rest of the service.
struct Events {
    // A reply to the server (empty context).
    std::function<void(const std::string& cmd, const std::vector<std::string>& params)> Reply;
    // The order was malformed: "Invalid parameters" with the request echoed.
    std::function<void()> Invalid;
    // A version of this frontend is gone: the UIs drop it from their lists.
    std::function<void(int32_t FrontendID)> Removed;
    // A user's copy of this version has been made: the UIs get their lists
    // again, the helpers of users holding the version hear of it.
    std::function<void(int32_t FrontendVersionID)> Deployed;
    // Whether the order still stands when work that ran away from the loop
    // is done (the link that gave it is still the same); none: always.
    std::function<bool()> OrderStands;
};

// Which paths a removal leaves in place (those of a newer copy).
using KeepPath = std::function<bool(const std::string& path)>;
// Runs on the loop thread once a removal has finished, its rows deleted:
// true when every copy went (a child killed at its deadline keeps the rows
// of the copy it was removing and of those after it).
using AfterRemoval = std::function<void(bool removed)>;

// Replaces the version's template row; nothing is written to disk.
void AddFrontendVersion(const Version& version);
// Records a file of the version's template folder with its size and MD5;
// the file is hashed on the worker when one is given (the row follows once
// the digest is known), else before this returns.
void AddFrontendVersionFile(int32_t FrontendID, int32_t FrontendVersionID, const std::string& filename,
                            const Events& events, LoopWorker* worker = nullptr);
// Removes one version's files, shortcuts and rows; an empty user name means
// the template. With a worker the files are deleted on it (the rows go once
// they are); a child of the user's killed at its deadline keeps the rows
// and, when command names the order, answers "GENERAL_ERROR" 1460.
void RemoveFrontendVersion(int32_t FrontendVersionID, const std::string& username, bool quiet, const Events& events,
                           LoopWorker* worker = nullptr, const std::string& command = {});
// Removes every version of the frontend recorded for the user (or the
// template), except the row exceptKey (0: none) and the paths keep names.
// With a worker the files are deleted on it, all copies in one piece; then
// follows once the rows are gone (at once without a worker).
void RemoveAllFrontendVersions(int32_t FrontendID, const std::string& username, bool quiet, const Events& events,
                               int64_t exceptKey = 0, const KeepPath& keep = {}, LoopWorker* worker = nullptr,
                               const AfterRemoval& then = {});
// Removes the recorded copy with this key: files, shortcuts, rows.
// With a worker and a command as RemoveFrontendVersion; then as above.
void RemoveDeployedFrontend(int64_t DeployedFrontendID, const std::string& username, const Events& events,
                            const KeepPath& keep = {}, LoopWorker* worker = nullptr, const std::string& command = {},
                            const AfterRemoval& then = {});

// Handles "FRONTEND_ADD", "FRONTEND_FILE_ADD" and "FRONTEND_REMOVE" from the
// server (params as they came, separated by NUL); false for any other command.
bool Dispatch(const std::string& cmd, const std::string& params, const Events& events,
              LoopWorker* worker = nullptr);

}  // namespace FrontendCache

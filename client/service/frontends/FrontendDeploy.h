#pragma once
// A user's own copy of a cached frontend version: the copy folder, the files
// with the user's permissions, the row, the shortcuts, and the notices to the
// user-side processes.
//
// Where the copy goes:
// - USER_PROFILE: the user's local application data folder (as the helper
//   reported it, and only when it lies inside the user's home) +
//   "Access Tessaly/Client/Frontends/<FrontendID>/<FrontendVersionID>/";
//   without one, the Program Files base below;
// - PROGRAM_FILES: <Program Files>Access Tessaly/Client/Frontends/..., the
//   same two levels;
// - CUSTOM: the version's custom folder, when the frontend roots allow it.
// A version folder whose tree holds a file is taken: the copy goes to the
// first free subfolder _1, _2 ... In the shared bases (Program Files and
// custom) every copy goes to such a subfolder, so no user's copy lies in a
// folder another user controls; the version folder stays root's.
//
// Files in a home are written by a child that has taken the user's identity
// (AsUser): the service opens each template file without following links
// and hands the descriptor over. In a shared base the service writes on
// descriptors itself. Each copied file's size and MD5 must match its
// template row. The user's earlier copies of the frontend go only once the
// new one is complete; a failure removes the half-made copy and its rows and
// answers the server "GENERAL_ERROR" [code, text, command].
//
// The copying (and the shortcuts, written by a child of the user's) runs on
// the service's LoopWorker when one is given, so the event loop keeps
// serving meanwhile; the row appears only once the files are there. The
// removal of the earlier copies (or of a failed copy) follows on the worker
// in a piece of its own, and the users, or the server, hear of the end once
// it is done. A child
// of the user's that does not finish in AccountFiles::ChildMinimumWait ms (scaled) plus
// 1 s per 16 MiB is killed and the order fails with 1460. When the order no
// longer stands once the copy is done (Events::OrderStands: the server link
// that gave it has gone) the copy is removed and nothing is sent.

#include <cstdint>
#include <string>

#include "FrontendCache.h"

class LoopWorker;

namespace FrontendDeploy {

// Makes the user's copy of the version; without copyFiles only the row, the
// icon and the shortcuts ("FRONTEND_MAKE_AVAILABLE"). command names the
// order in error replies. Without a worker (or when it cannot start) the
// copy is made before this returns.
void FrontendVersionDeploy(int32_t FrontendVersionID, const std::string& username, bool copyFiles,
                           const std::string& command, const FrontendCache::Events& events,
                           LoopWorker* worker = nullptr);

// Handles "FRONTEND_DEPLOY" and "FRONTEND_MAKE_AVAILABLE" (params as they
// came, separated by NUL); false for any other command.
bool Dispatch(const std::string& cmd, const std::string& params, const FrontendCache::Events& events,
              LoopWorker* worker = nullptr);

}  // namespace FrontendDeploy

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

//
// The deletion waits for a child of the user's, which the user can stop: the
// service hands the forgotten shortcuts over (ShortcutSink) and deletes them
// with DeleteShortcuts on its file worker, so the report itself never waits.

#include <functional>
#include <string>
#include <vector>

class LoopWorker;

namespace CurrentFrontends {
using Sender = std::function<void(const std::string& cmd, const std::vector<std::string>& params)>;
// A shortcut of a forgotten copy, to be deleted as its user.
struct Shortcut {
    std::string User;
    std::string Path;
};
using ShortcutSink = std::function<void(const Shortcut& shortcut)>;

// Checks and reports; errors are reported under
// "frmClientService.SendCurrentFrontends". The shortcuts of forgotten copies
// go to forgotten when given, else they are deleted before this returns.
void Report(const Sender& send, const ShortcutSink& forgotten = {});

// Deletes the shortcuts, each as its user, on the worker when one is given
// (else before this returns); a shortcut that a row names again by the time
// this runs (a copy made since the report) stays. Failures are logged on the
// loop thread ("Cannot delete ...").
void DeleteShortcuts(const std::vector<Shortcut>& shortcuts, LoopWorker* worker = nullptr);
}  // namespace CurrentFrontends

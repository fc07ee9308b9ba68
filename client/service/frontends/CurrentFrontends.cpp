/*
 * Tells the server which frontend versions are deployed on this workstation and tidies the tables
 * on the way. Report runs ReportRows over the table, which compares each row with the disk, sends
 * its file counts, and deletes rows whose shortcut has vanished. Shortcuts left over from deleted
 * rows go to a sink, and without a caller's sink Report hands them to DeleteShortcuts. That plans
 * the deletions from the database first, then does them under each user's account and logs the
 * failures.
 */
#include "CurrentFrontends.h"

#include <memory>
#include <set>

#include "AccountFiles.h"
#include "LoopWorker.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "UtilPaths.h"

namespace CurrentFrontends {
namespace {
// The fifth failure raises the error, so a report is restarted at most four times.
constexpr int kMaxFileListFailures = 5;

std::string Number(const Jet::Value& value) { return std::to_string(Jet::ToLong(value)); }

// Opening a row's file list failed: the report starts again.
struct FileListFailed {};

// The files of one row that are present; rows of missing files are deleted.
int32_t CountPresentFiles(const Jet::Value& key, const std::string& folder, bool templateRow) {
    std::shared_ptr<Jet::Recordset> files;
    try {
        files = Globals::OpenRecordset(
            "SELECT Filename, FileSize FROM DeployedFrontendFiles WHERE DeployedFrontendID = ?", {key});
    } catch (...) {
        // Only a failed opening becomes this type and restarts the pass; an error while reading
        // the rows passes through and ends the report.
        throw FileListFailed{};
    }
    int32_t present = 0;
    for (; !files->IsEOF(); files->MoveNext()) {
        const std::string path = folder + Jet::ToText(files->Field("Filename"));
        if (!Util::FileExists(path)) {
            files->Delete();
            continue;
        }
        // A template row, one without a username, needs the recorded size as well: a file of 900
        // bytes recorded as 1000 is not counted. In a user's copy a file counts at whatever size
        // it has.
        if (!templateRow || Util::FileLen(path) == static_cast<int64_t>(Jet::ToDouble(files->Field("FileSize"))))
            ++present;
    }
    files->Close();
    return present;
}

void LogMissing(const std::string& what) { Globals::LogMessage(what + " is missing, forgetting about deployed version"); }

// A shortcut of a forgotten copy, for the caller's deletion.
void ForgetShortcut(const ShortcutSink& forgotten, const std::string& user, const std::string& path) {
    if (!path.empty() && Util::FileExists(path)) forgotten({user, path});
}

void LogNotDeleted(const Shortcut& shortcut, int32_t code) {
    Globals::LogMessage("Cannot delete \"" + shortcut.Path + "\" as " + shortcut.User + ": " +
                        Win32::GetErrorString(code));
}

// The shortcut paths the rows name now.
std::set<std::string> NamedShortcuts() {
    std::set<std::string> named;
    auto rows = Globals::OpenRecordset("SELECT DesktopIconPath, MenuIconPath FROM DeployedFrontends");
    for (; !rows->IsEOF(); rows->MoveNext())
        for (const char* column : {"DesktopIconPath", "MenuIconPath"}) named.insert(Jet::ToText(rows->Field(column)));
    rows->Close();
    return named;
}

// One deletion: planned on the loop thread, done by the work.
struct ShortcutDeletion {
    Shortcut What;
    AsUser::Account Account;
    // Zero means no failure so far. A failed account lookup is stored here, which makes the work
    // skip the entry and the final step log it.
    int32_t Error = 0;
};

// One pass over the table; throws FileListFailed to start again.
void ReportRows(const Sender& send, const ShortcutSink& forgotten) {
    auto rows = Globals::OpenRecordset("SELECT * FROM DeployedFrontends");
    // Each restarted pass sends this again, so the server can see several beginnings before the
    // single end.
    send("CURRENT_FRONTENDS_BEGIN", {});
    for (; !rows->IsEOF(); rows->MoveNext()) {
        const Jet::Value user = rows->Field("Username");
        const bool templateRow = Jet::IsNull(user);
        const std::string location = Jet::ToText(rows->Field("FrontendLocation"));
        const std::string folder = Util::AddBackslash(location);
        int32_t present = CountPresentFiles(rows->Field("DeployedFrontendID"), folder, templateRow);
        // A missing folder or database makes the row broken: it is kept and reported with no files
        // present. Only a missing shortcut also makes it forgotten.
        bool broken = false;
        bool forget = false;
        if (!templateRow) {
            if (!Util::DirExists(location)) {
                LogMissing(location);
                broken = true;
            }
            const std::string database = folder + Jet::ToText(rows->Field("FrontendFilename"));
            if (!Util::FileExists(database)) {
                LogMissing(database);
                broken = true;
            }
            for (const char* shortcut : {"DesktopIconPath", "MenuIconPath"}) {
                const Jet::Value path = rows->Field(shortcut);
                // Null means that no shortcut is recorded for this row, which is not a loss.
                if (!Jet::IsNull(path) && !Util::FileExists(Jet::ToText(path))) {
                    LogMissing(Jet::ToText(path));
                    broken = forget = true;
                }
            }
        }
        if (broken) present = 0;
        if (!forget) {
            // With five files recorded and three found the last two fields are 5 and 3; if the
            // folder is gone they are 5 and 0.
            send("CURRENT_FRONTEND", {Number(rows->Field("FrontendID")), Number(rows->Field("FrontendVersionID")),
                                      Jet::ToText(user), Number(rows->Field("FileCount")), std::to_string(present)});
            continue;
        }
        Globals::LogMessage("Missing critical files for version #" + Number(rows->Field("FrontendVersionID")) +
                            ", username \"" + Jet::ToText(user) + "\"");
        // One shortcut may survive the other, so both are offered. This must precede the deletion,
        // as the paths are read from the row.
        ForgetShortcut(forgotten, Jet::ToText(user), Jet::ToText(rows->Field("DesktopIconPath")));
        ForgetShortcut(forgotten, Jet::ToText(user), Jet::ToText(rows->Field("MenuIconPath")));
        rows->Delete();
    }
    rows->Close();
}
}  // namespace

void Report(const Sender& send, const ShortcutSink& forgotten) {
    std::vector<Shortcut> shortcuts;
    // With a caller's sink the local list stays empty and nothing is deleted here. The list lives
    // outside the retry loop because rows deleted in a failed pass do not come back in the next
    // one.
    const ShortcutSink collect = forgotten ? forgotten : [&shortcuts](const Shortcut& s) { shortcuts.push_back(s); };
    bool begun = false;
    const Sender tracking = [&](const std::string& cmd, const std::vector<std::string>& params) {
        if (cmd == "CURRENT_FRONTENDS_BEGIN") begun = true;
        send(cmd, params);
    };
    int failures = 0;
    try {
        for (;;) {
            try {
                ReportRows(tracking, collect);
                break;
            } catch (const FileListFailed&) {
                if (++failures >= kMaxFileListFailures)
                    RaiseError(ErrNum::APIError, "frmClientService.SendCurrentFrontends",
                               "The file lists of the deployed versions cannot be read");
            }
        }
    } catch (...) {
        Globals::HandleError("frmClientService.SendCurrentFrontends");
    }
    // The end is sent even after an error, provided a beginning was attempted, so that the server
    // is not left with an open list.
    if (begun) send("CURRENT_FRONTENDS_END", {});
    if (!shortcuts.empty()) DeleteShortcuts(shortcuts);
}

void DeleteShortcuts(const std::vector<Shortcut>& shortcuts, LoopWorker* worker) {
    // Shared ownership lets the work and the final step use the list after this function has
    // returned.
    const auto deletions = std::make_shared<std::vector<ShortcutDeletion>>();
    auto limits = std::make_shared<AsUser::Limits>(AccountFiles::ChildLimits());
    try {
        // Read after the rows were deleted, so a path that another row still names is found here
        // and its shortcut stays.
        const std::set<std::string> named = NamedShortcuts();
        for (const Shortcut& shortcut : shortcuts) {
            if (named.count(shortcut.Path) > 0 || !Util::FileExists(shortcut.Path)) continue;
            ShortcutDeletion deletion;
            deletion.What = shortcut;
            deletion.Error = AccountFiles::AccountOf(shortcut.User, deletion.Account);
            deletions->push_back(std::move(deletion));
        }
    } catch (...) {
        Globals::HandleError("frmClientService.SendCurrentFrontends");
        // If planning fails part way, nothing is deleted, not even the entries already planned.
        return;
    }
    if (deletions->empty()) return;
    // The work uses only the prepared entries and no database; results go into Error, and logging
    // is left to the final step.
    auto work = [deletions, limits] {
        for (ShortcutDeletion& deletion : *deletions)
            if (deletion.Error == 0)
                deletion.Error = AccountFiles::DeleteFileIfExists(deletion.Account, deletion.What.Path, *limits);
    };
    auto done = [deletions] {
        for (const ShortcutDeletion& deletion : *deletions)
            if (deletion.Error != 0) LogNotDeleted(deletion.What, deletion.Error);
    };
    // The cancel flag lies inside the limits object, which the work's captured pointer keeps
    // alive.
    LoopWorker::StartOrRunHere(worker, work, done, &limits->Cancel);
}
}  // namespace CurrentFrontends

#include "RepositoryMoveRecovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "RepositoryPathRewrite.h"
#include "RepositoryStart.h"
#include "UtilPaths.h"

namespace RepositoryMoveRecovery {
namespace {
namespace fs = std::filesystem;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Described(const RepositoryMoveRecord::Content& content) {
    return "The move of the repository from " + Quoted(content.Old) + " to " + Quoted(content.New) + " (step " +
           RepositoryMoveRecord::StepName(content.Reached) + ")";
}

bool Exists(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// The database is opened only where it is: opening a missing one would make
// a new, empty repository in its place.
bool HoldsDatabase(const std::string& folder) {
    std::error_code error;
    return fs::is_regular_file(folder + GlobalsServer::DatabaseFileName, error);
}

bool Undo(const RepositoryMoveRecord::Content& content) {
    if (!MoveEntriesBack(content) || !HoldsDatabase(content.Old)) return false;
    GlobalsServer::SetRepositoryPath(content.Old);
    Globals::InitializeDatabase();
    RewritePathsBack(content);
    return true;
}

bool Finish(const RepositoryMoveRecord::Content& content) {
    if (!HoldsDatabase(content.New)) return false;
    GlobalsServer::SetRepositoryPath(content.New);
    Globals::InitializeDatabase();
    std::string newPath = content.New;
    RepositoryPathRewrite::UpdateRepositoryPaths(content.Old, newPath);
    RepositoryStart::RecordOpened();
    // Within one volume the old folder was emptied by the renames; a copy to
    // another volume is left where it is, for the administrator to remove.
    std::error_code error;
    if (fs::is_empty(content.Old, error) && !error) fs::remove(content.Old, error);
    else Globals::LogMessage("The old repository " + Quoted(content.Old) + " was kept");
    return true;
}
}  // namespace

bool SameVolume(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

bool IsVolumeTrash(const std::string& entryName) {
    return entryName == ".Trash" || entryName == ".Trash-" + std::to_string(::getuid());
}

bool MoveEntriesBack(const RepositoryMoveRecord::Content& content) {
    bool allBack = true;
    // Across volumes everything in the new folder is a copy (the database's
    // journal of a check run on the copy included) and the originals stayed.
    const bool copies = !SameVolume(content.Old, content.New);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(content.New, error)) {
        const std::string name = entry.path().filename().string();
        if (IsVolumeTrash(name)) continue;
        const fs::path original = fs::path(content.Old) / name;
        std::error_code failure;
        if (copies || Exists(original)) fs::remove_all(entry.path(), failure);
        else fs::rename(entry.path(), original, failure);
        if (failure) {
            Globals::LogMessage("Undo: cannot move back " + Quoted(entry.path().string()) + ": " + failure.message());
            allBack = false;
        }
    }
    if (error) {
        Globals::LogMessage("Undo: cannot read " + Quoted(content.New) + ": " + error.message());
        allBack = false;
    }
    return allBack;
}

void RewritePathsBack(const RepositoryMoveRecord::Content& content) {
    std::string stored = Jet::ToText(Globals::GetSettingValue("RepositoryPath"));
    if (Util::AddBackslash(stored) != content.New) return;
    std::string oldPath = content.Old;
    RepositoryPathRewrite::UpdateRepositoryPaths(content.New, oldPath);
}

Outcome Resume() {
    bool unreadable = false;
    if (!RepositoryMoveRecord::Read(&unreadable) && !unreadable) return Outcome::NoneFound;
    RepositoryMoveRecord record;
    if (!record.TryLock()) return Outcome::Running;
    // Read again under the lock: the mover may have finished meanwhile.
    const auto content = RepositoryMoveRecord::Read(&unreadable);
    if (!content) {
        if (!unreadable) return Outcome::NoneFound;
        Globals::LogMessage("The record of a repository move " + Quoted(RepositoryMoveRecord::Path()) +
                            " cannot be read");
        return Outcome::Failed;
    }
    try {
        const bool forward = content->Reached == RepositoryMoveRecord::Step::Moved;
        if (!(forward ? Finish(*content) : Undo(*content))) {
            Globals::LogMessage(Described(*content) + (forward ? " could not be finished" : " could not be undone"));
            return Outcome::Failed;
        }
        Globals::LogMessage(Described(*content) + (forward ? " was finished" : " was undone") +
                            ": the repository is in " + Quoted(forward ? content->New : content->Old));
        const Outcome outcome = forward ? Outcome::Finished : Outcome::Undone;
        if (!RepositoryMoveRecord::Remove())
            Globals::LogMessage("The record of a repository move cannot be removed: " +
                                std::string(std::strerror(errno)));
        return outcome;
    } catch (...) {
        Globals::HandleError("RepositoryMoveRecovery.Resume");
        return Outcome::Failed;
    }
}
}  // namespace RepositoryMoveRecovery

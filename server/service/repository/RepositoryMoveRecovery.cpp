#include "RepositoryMoveRecovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "PathParts.h"
#include "RepositoryPathRewrite.h"
#include "RepositoryStart.h"
#include "TreeRemoval.h"
#include "UniqueFd.h"
#include "UtilIdentity.h"
#include "UtilPaths.h"

namespace RepositoryMoveRecovery {
namespace {
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Described(const RepositoryMoveRecord::Content& content) {
    return "The move of the repository from " + Quoted(content.Old) + " to " + Quoted(content.New) + " (step " +
           RepositoryMoveRecord::StepName(content.Reached) + ")";
}

// The folder as a folder root's own; the reason is logged when it is not.
UniqueFd OpenTrusted(const std::string& folder, const std::string& what) {
    std::string why;
    UniqueFd fd = Util::MachineFolderTrust().Open(folder, why);
    if (!fd.Valid()) Globals::LogMessage(what + ": " + why);
    return fd;
}

bool Holds(int folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// The database is opened only where it is: opening a missing one would make
// a new, empty repository in its place.
bool HoldsDatabase(int folder) {
    struct stat info {};
    return ::fstatat(folder, GlobalsServer::DatabaseFileName, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode);
}

bool RemoveMade(int newFolder, const RepositoryMoveRecord::Content& content) {
    bool allGone = true;
    for (const std::string& name : content.Made) {
        if (const int error = TreeRemoval::RemoveBeneath(newFolder, name.c_str())) {
            Globals::LogMessage("Undo: cannot remove " + Quoted(content.New + name) + ": " + std::strerror(error));
            allGone = false;
        }
    }
    return allGone;
}

// Across volumes everything in the new folder is a copy (the database's
// journal of a check run on the copy included) and the originals stayed.
bool MoveBack(int oldFolder, int newFolder, const RepositoryMoveRecord::Content& content) {
    const bool copies = !SameVolume(oldFolder, newFolder);
    bool allBack = true;
    for (const std::string& name : content.Moved) {
        if (!Holds(newFolder, name)) continue;
        int error = 0;
        if (copies || Holds(oldFolder, name)) error = TreeRemoval::RemoveBeneath(newFolder, name.c_str());
        else if (::renameat2(newFolder, name.c_str(), oldFolder, name.c_str(), RENAME_NOREPLACE) != 0) error = errno;
        if (error != 0) {
            Globals::LogMessage("Undo: cannot move back " + Quoted(content.New + name) + ": " + std::strerror(error));
            allBack = false;
        }
    }
    return allBack;
}

// The trash's record of an item ("info/<name>.trashinfo" beside "files/").
void ForgetTrashRecord(const std::string& inTrash) {
    const std::string files = PathParts::FolderOf(inTrash);
    const std::string trash = PathParts::FolderOf(files.substr(0, files.size() - 1));
    ::unlink((trash + "info/" + PathParts::NameOf(inTrash) + ".trashinfo").c_str());
}

bool RestoreCleared(int newFolder, const RepositoryMoveRecord::Content& content) {
    bool allBack = true;
    for (const auto& cleared : content.ClearedEntries) {
        const std::string original = content.New + cleared.Name;
        if (Holds(newFolder, cleared.Name)) {
            // It never left: the place taken for it in the Trash is given up.
            if (!cleared.InTrash.empty() && !Holds(AT_FDCWD, cleared.InTrash)) ForgetTrashRecord(cleared.InTrash);
            continue;
        }
        if (cleared.InTrash.empty()) {
            Globals::LogMessage("Undo: " + Quoted(original) + " may be in the Trash: bring it back from there");
            allBack = false;
        } else if (::renameat2(AT_FDCWD, cleared.InTrash.c_str(), newFolder, cleared.Name.c_str(), RENAME_NOREPLACE) ==
                   0) {
            ForgetTrashRecord(cleared.InTrash);
        } else {
            Globals::LogMessage("Undo: cannot bring " + Quoted(original) + " back from " + Quoted(cleared.InTrash) +
                                ": " + std::strerror(errno));
            allBack = false;
        }
    }
    return allBack;
}

bool Undo(const RepositoryMoveRecord::Content& content) {
    const std::string what = Described(content) + " cannot be undone";
    const UniqueFd oldFolder = OpenTrusted(content.Old, what);
    if (!oldFolder.Valid() || !PutBack(content) || !HoldsDatabase(oldFolder.Get())) return false;
    GlobalsServer::SetRepositoryPath(content.Old);
    Globals::InitializeDatabase();
    RewritePathsBack(content);
    return true;
}

bool Finish(const RepositoryMoveRecord::Content& content) {
    const UniqueFd newFolder = OpenTrusted(content.New, Described(content) + " cannot be finished");
    if (!newFolder.Valid() || !HoldsDatabase(newFolder.Get())) return false;
    GlobalsServer::SetRepositoryPath(content.New);
    Globals::InitializeDatabase();
    std::string newPath = content.New;
    RepositoryPathRewrite::UpdateRepositoryPaths(content.Old, newPath);
    RepositoryStart::RecordOpened();
    // Within one volume the old folder was emptied by the renames; a copy to
    // another volume is left where it is, for the administrator to remove.
    // The old folder was root's own when the move began, and only root and
    // the administrators could have changed its path since.
    const std::string oldFolder = content.Old.substr(0, content.Old.size() - 1);
    if (::rmdir(oldFolder.c_str()) != 0 && errno != ENOENT)
        Globals::LogMessage("The old repository " + Quoted(content.Old) + " was kept");
    return true;
}

// Whether the record is about the repository in force: a record naming other
// folders is no change of this repository, whoever wrote it.
bool NamesTheRepository(const RepositoryMoveRecord::Content& content) {
    const std::string stored = GlobalsServer::RepositoryPath();
    if (stored == content.Old || stored == content.New) return true;
    Globals::LogMessage(Described(content) + " is not acted on: the setting \"Repository Path\" names " + Quoted(stored));
    return false;
}
}  // namespace

bool SameVolume(int a, int b) {
    struct stat sa {}, sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev;
}

bool IsVolumeTrash(const std::string& entryName) {
    return entryName == ".Trash" || entryName == ".Trash-" + std::to_string(::getuid());
}

bool PutBack(const RepositoryMoveRecord::Content& content) {
    const std::string what = Described(content) + " cannot be undone";
    const UniqueFd oldFolder = OpenTrusted(content.Old, what);
    const UniqueFd newFolder = OpenTrusted(content.New, what);
    if (!oldFolder.Valid() || !newFolder.Valid()) return false;
    const bool made = RemoveMade(newFolder.Get(), content);
    const bool moved = MoveBack(oldFolder.Get(), newFolder.Get(), content);
    // Last: the entries that came in must have left the new folder first.
    const bool cleared = RestoreCleared(newFolder.Get(), content);
    return made && moved && cleared;
}

void RewritePathsBack(const RepositoryMoveRecord::Content& content) {
    std::string stored = Jet::ToText(Globals::GetSettingValue("RepositoryPath"));
    if (Util::AddBackslash(stored) != content.New) return;
    std::string oldPath = content.Old;
    RepositoryPathRewrite::UpdateRepositoryPaths(content.New, oldPath);
}

Outcome Resume() {
    std::string refusal;
    if (!RepositoryMoveRecord::Read(refusal) && refusal.empty()) return Outcome::NoneFound;
    RepositoryMoveRecord record;
    if (!record.TryLock()) return Outcome::Running;
    // Read again under the lock: the mover may have finished meanwhile.
    const auto content = RepositoryMoveRecord::Read(refusal);
    if (!content) {
        if (refusal.empty()) return Outcome::NoneFound;
        Globals::LogMessage(refusal);
        return Outcome::Failed;
    }
    try {
        if (!NamesTheRepository(*content)) return Outcome::Failed;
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

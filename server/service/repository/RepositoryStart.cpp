/*
 * Decides whether the repository's database may be opened or made, and keeps the folder it was
 * last opened in as a machine setting. Prepare first lets an interrupted move and then an
 * interrupted restore be dealt with, next judges the folder, and last looks for the database file.
 * The refusal functions return a text, empty for consent, which Prepare logs and passes on.
 * RecordLastSeen writes the setting that LastSeen reads back for NewDatabaseRefusal.
 */
#include "RepositoryStart.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "ConsoleSwitches.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "PathParts.h"
#include "RegistryKeys.h"
#include "RepositoryMoveRecovery.h"
#include "RestoreUndo.h"
#include "SettingsModule.h"
#include "UtilIdentity.h"
#include "UtilPaths.h"
#include "cRegistry.h"
#include "platform/registry/Registry.h"
#include "platform/jet/Database.h"

namespace RepositoryStart {
namespace {
cRegistry LastSeenValue() { return SettingsModule::MachineTextValue(RegistryKeys::RepositoryLastSeen); }

// The folder itself, or the nearest entry above it that exists.
std::string ExistingFolderOf(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    struct stat info {};
    // An entry that cannot be looked up counts as absent. If nothing below /srv exists,
    // "/srv/repo/new/" goes to "/srv/repo/new", "/srv/repo" and then "/srv", which is returned. A
    // symbolic link is itself an entry here, whatever it points to.
    while (folder.size() > 1 && ::lstat(folder.c_str(), &info) != 0) {
        folder = PathParts::FolderOf(folder);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    }
    return folder.empty() ? "/" : folder;
}

// Returns false so that Prepare can refuse in one return statement, with the log and the caller
// getting the same text.
bool Refuse(std::string& refusal, const std::string& text) {
    refusal = text;
    Globals::LogMessage(text);
    return false;
}
}  // namespace

std::string LastSeen() {
    try {
        return cRegistry::ToText(LastSeenValue().Value());
    } catch (...) {
        // Read as none: the database is then made as at a first start, as before this record existed.
        Globals::LogMessage("The setting \"" + std::string(RegistryKeys::RepositoryLastSeen) + "\" cannot be read");
        return {};
    }
}

bool Prepare(std::string& refusal) {
    // Recovery comes before any look at the database, because a half-done move or restore can
    // leave its file in another place or not there at all.
    switch (RepositoryMoveRecovery::Resume()) {
        case RepositoryMoveRecovery::Outcome::Running:
            return Refuse(refusal, "A move of the repository is under way (" + RepositoryMoveRecord::Path() +
                                       "); the repository cannot be opened until it ends.");
        case RepositoryMoveRecovery::Outcome::Failed:
            return Refuse(refusal, "A move of the repository that was under way could not be finished or undone (" +
                                       RepositoryMoveRecord::Path() + "); see the log.");
        default:
            break;
    }
    switch (RestoreUndo::Resume()) {
        case RestoreUndo::Outcome::Running:
            return Refuse(refusal, "A restore of a backup is under way; the repository cannot be opened until it ends.");
        case RestoreUndo::Outcome::Failed:
            return Refuse(refusal, "A restore of a backup that was killed on its way could not be undone; see the log.");
        default:
            break;
    }
    // Asked for after both recoveries, since an undone restore puts the hive files back as they
    // were.
    const std::string database = GlobalsServer::DatabasePath();
    // The folder is judged before the file is looked for, so a refused folder gives its own reason
    // and not that of a missing database.
    if (const std::string untrusted = FolderRefusal(PathParts::FolderOf(database)); !untrusted.empty())
        return Refuse(refusal, untrusted);
    // With an error code the check does not throw; a file that cannot be looked up is then treated
    // like a missing one.
    std::error_code error;
    if (std::filesystem::exists(database, error)) return true;
    const std::string missing = NewDatabaseRefusal(database);
    // True with no database there means a first start: the caller may make one.
    return missing.empty() || Refuse(refusal, missing);
}

// Unlike Prepare, this does not ask about a move. An undone restore is no refusal: the switch goes
// on, with a note that the settings went back first.
std::string SettingsChangeRefusal(const std::string& switchName) {
    switch (RestoreUndo::Resume()) {
        case RestoreUndo::Outcome::Running:
            return "A restore of a backup is under way: change the settings when it has ended.";
        case RestoreUndo::Outcome::Failed:
            return "A restore of a backup that was killed on its way could not be undone (see the log); nothing was "
                   "changed.";
        case RestoreUndo::Outcome::Undone:
            ConsoleSwitches::Note(switchName, "a restore that was killed on its way was undone first: the repository "
                                              "and the settings are as they were before it");
            return {};
        default:
            return {};
    }
}

std::string NewDatabaseRefusal(const std::string& databasePath) {
    const std::string lastSeen = LastSeen();
    // No recorded folder means a first start, so making the database is allowed.
    if (lastSeen.empty()) return {};
    return "The repository database \"" + databasePath +
           "\" is missing. No new repository is made in its place: the repository was last seen in \"" +
           lastSeen + "\".";
}

std::string FolderRefusal(const std::string& folder) {
    // The folder may not be made yet, so the nearest existing one above it is judged, while the
    // text below names the folder asked for.
    const std::string why = Util::MachineFolderTrust().WhyUntrusted(ExistingFolderOf(folder));
    if (why.empty()) return {};
    return "The repository folder \"" + folder + "\" is not used: " + why +
           ". A repository and every folder above it must belong to root or the administrators group and be "
           "writable by no one else.";
}

std::string DatabaseRefusal(const std::string& databasePath) { return FolderRefusal(PathParts::FolderOf(databasePath)); }

void RecordOpened() {
    if (Globals::Database()) RecordLastSeen(PathParts::FolderOf(Globals::Database()->Name()));
}

void RecordLastSeen(const std::string& opened) {
    try {
        const std::string folder = Util::AddBackslash(opened);
        cRegistry reg = LastSeenValue();
        // Written only when it differs, so opening the same folder again needs no write access to
        // the hive. The trailing separator added above makes "/srv/repo" and "/srv/repo/" the same
        // record.
        if (cRegistry::ToText(reg.Value()) != folder) reg.Value(folder);
    } catch (...) {
        // A hive this program may not write (a panel run for a look) keeps the earlier record.
        Globals::LogMessage("The setting \"" + std::string(RegistryKeys::RepositoryLastSeen) + "\" cannot be stored");
    }
}
}  // namespace RepositoryStart

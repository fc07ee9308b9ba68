/*
 * Walks each root two levels down through all-digit folder names, then deletes the _<n> folders
 * that the given list of locations does not account for. The parameterless Sweep reads that list
 * from the database and hands it to the other overload, which brings roots and locations to one
 * path form and runs SweepRoot and SweepVersion. Each level is opened from the descriptor of the
 * level above, while the path text built beside it serves comparison, the log and the result.
 */
#include "OrphanCopies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "ConfinedPaths.h"
#include "FolderListing.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "NoFollowWalk.h"
#include "TreeRemoval.h"
#include "UniqueFd.h"

namespace OrphanCopies {
namespace {

// The size test comes first because an empty remainder holds no non-digit either and would
// otherwise pass: "_" with from 1 is no copy name, "_12" is one.
bool AllDigits(const std::string& name, size_t from = 0) {
    return name.size() > from && name.find_first_not_of("0123456789", from) == std::string::npos;
}
bool IsVersionName(const std::string& name) { return AllDigits(name); }
bool IsCopyName(const std::string& name) { return name.size() > 1 && name[0] == '_' && AllDigits(name, 1); }

// The subfolders of folder (links and other entries left out), by name.
std::vector<std::string> Subfolders(int folder) {
    std::vector<std::string> names = FolderListing::NamesIn(folder);
    // An entry that cannot be examined, for example because it has just vanished, is dropped like
    // a file or a link.
    std::erase_if(names, [folder](const std::string& name) {
        struct stat info {};
        return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode);
    });
    std::sort(names.begin(), names.end());
    return names;
}

// True when folder lies in a named folder (or is one).
bool InsideNamed(const std::string& folder, const std::vector<std::string>& named) {
    return std::any_of(named.begin(), named.end(),
                       [&](const std::string& location) { return ConfinedPaths::IsWithin(location, folder); });
}
// True when a named folder lies in folder or folder lies in one.
bool IsNamed(const std::string& folder, const std::vector<std::string>& named) {
    // Both directions count. With a copy .../7/31/_2/, a row naming .../7/31/_2/data/ keeps it,
    // and so does a row naming .../7/31/.
    return InsideNamed(folder, named) || std::any_of(named.begin(), named.end(), [&](const std::string& location) {
               return ConfinedPaths::IsWithin(folder, location);
           });
}

void SweepVersion(int versionFolder, const std::string& path, const std::vector<std::string>& named,
                  std::vector<std::string>& removed) {
    for (const std::string& name : Subfolders(versionFolder)) {
        // The trailing slash gives the path the same form as the cleaned locations it is compared
        // with.
        const std::string copy = path + name + "/";
        if (!IsCopyName(name) || IsNamed(copy, named)) continue;
        UniqueFd folder(NoFollowWalk::OpenSubfolder(versionFolder, name.c_str()));
        if (!folder.Valid()) continue;
        Globals::LogMessage("Removing copy folder \"" + copy + "\": no deployed frontend names it");
        // Emptied never through a link: links and files go where they stand.
        if (TreeRemoval::RemoveContent(folder.Get()) == 0 && ::unlinkat(versionFolder, name.c_str(), AT_REMOVEDIR) == 0) {
            // Only a folder that is wholly gone is reported. SweepRoot also takes the growth of
            // this list as the sign that the version folder may now be empty.
            removed.push_back(copy);
        } else {
            Globals::LogMessage("Unable to remove all of \"" + copy + "\"");
        }
    }
}

void SweepRoot(const std::string& root, const std::vector<std::string>& named, std::vector<std::string>& removed) {
    UniqueFd rootFolder;
    // A root that cannot be opened, such as one that does not exist, is passed over and the other
    // roots are still swept.
    if (ConfinedPaths::OpenFolder(root, root, false, rootFolder) != 0) return;
    for (const std::string& frontend : Subfolders(rootFolder.Get())) {
        if (!IsVersionName(frontend)) continue;
        UniqueFd frontendFolder(NoFollowWalk::OpenSubfolder(rootFolder.Get(), frontend.c_str()));
        if (!frontendFolder.Valid()) continue;
        for (const std::string& version : Subfolders(frontendFolder.Get())) {
            const std::string path = root + frontend + "/" + version + "/";
            // Only InsideNamed is asked at this level. A row naming .../7/31/_1/ must not shield
            // the whole of 31, or an orphan _2 beside it would stay; SweepVersion spares _1
            // itself. A row naming .../7/31/ does shield everything below it.
            if (!IsVersionName(version) || InsideNamed(path, named)) continue;
            UniqueFd versionFolder(NoFollowWalk::OpenSubfolder(frontendFolder.Get(), version.c_str()));
            if (!versionFolder.Valid()) continue;
            // Comparing the count before and after limits the rmdir to version folders that lost a
            // copy in this pass; one that was already empty is left alone.
            const size_t before = removed.size();
            SweepVersion(versionFolder.Get(), path, named, removed);
            // A version folder that held only orphans goes too (rmdir
            // fails, harmlessly, while anything else is in it).
            if (removed.size() > before) ::unlinkat(frontendFolder.Get(), version.c_str(), AT_REMOVEDIR);
        }
    }
}

// A folder as a clean absolute path ending in "/"; "" when it is not one.
std::string CleanFolder(const std::string& folder) {
    std::vector<std::string> parts;
    if (!ConfinedPaths::SplitClean(folder, parts)) return {};
    // Rebuilding from the parts gives one spelling with exactly one slash at the end, so SweepRoot
    // can append names directly.
    std::string clean = "/";
    for (const std::string& part : parts) clean += part + "/";
    return clean;
}

}  // namespace

std::vector<std::string> Sweep(const std::vector<std::string>& roots, const std::vector<std::string>& named) {
    std::vector<std::string> clean;
    for (const std::string& folder : named)
        if (std::string path = CleanFolder(folder); !path.empty()) clean.push_back(path);
    std::vector<std::string> removed;
    for (const std::string& root : roots) SweepRoot(CleanFolder(root), clean, removed);
    return removed;
}

std::vector<std::string> Sweep() {
    std::vector<std::string> named;
    auto rows = Globals::OpenRecordset("SELECT FrontendLocation FROM DeployedFrontends");
    // The locations are all collected before the first folder is touched, and the recordset is
    // closed by then.
    for (; !rows->IsEOF(); rows->MoveNext()) named.push_back(Jet::ToText(rows->Field(0)));
    rows->Close();
    return Sweep(ConfinedPaths::FrontendRoots().Folders, named);
}

}  // namespace OrphanCopies

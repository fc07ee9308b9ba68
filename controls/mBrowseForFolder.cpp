/*
 * Runs the folder dialog as a blocking call and reduces every outcome other than a choice to an
 * empty string. dlgFolder packs its arguments into a request, and BrowseIt completes the start
 * folder and shows the dialog. Exceptions go to Globals::HandleError at the level where they
 * arise. One log line is written before the dialog and one after it.
 */
#include "mBrowseForFolder.h"

#include <optional>

#include "Dialogs.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "ShellFolders.h"
#include "UtilPaths.h"

namespace mBrowseForFolder {

namespace {

// The chosen folder; nothing when cancelled or when there is no place to start.
std::optional<std::string> BrowseIt(Dialogs::FolderRequest& request, int32_t root)
{
    try {
        if (request.startFolder.empty()) {
            // A given start folder wins over root; if root yields no folder either, the dialog is
            // not shown and the caller sees a cancel.
            request.startFolder = ShellFolders::GetSpecialFolder(root);
            if (request.startFolder.empty()) return std::nullopt;
        }
        return Dialogs::ShowFolderDialog(request);
    } catch (...) {
        Globals::HandleError("mBrowseForFolder.BrowseIt");
        return std::nullopt;
    }
}

}  // namespace

std::string dlgFolder(QWidget* owner, const std::string& title, const std::string& caption,
                      const std::string& startFolder, int32_t root, int32_t flags, bool newStyle)
{
    Globals::LogGUIEvent("Browse For Folder: " + title + " " + caption + " " + startFolder);
    std::string result;
    try {
        Dialogs::FolderRequest request;
        request.owner = owner;
        request.title = title;
        request.caption = caption;
        request.startFolder = startFolder;
        request.flags = newStyle ? (flags | BIF_NEWDIALOGSTYLE) : flags;
        const std::optional<std::string> chosen = BrowseIt(request, root);
        if (chosen) result = Util::AddBackslash(*chosen);
    } catch (...) {
        Globals::HandleError("mBrowseForFolder.dlgFolder");
        // Drops a partial result, so a failure also returns "" and is logged as cancelled.
        result.clear();
    }
    Globals::LogGUIEvent("Browse For Folder: " + (result.empty() ? std::string("<cancelled>") : result));
    return result;
}

}  // namespace mBrowseForFolder

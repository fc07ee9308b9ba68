#pragma once
// The file and folder dialogs that the controls show, behind one replaceable
// provider: by default Qt's own QFileDialog (not the desktop's native one, so
// that it behaves alike everywhere), centred on its owner; tests put a script
// in its place and see every request.

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QFileDialog;
class QWidget;

namespace Dialogs {

struct FileRequest {
    QWidget* owner = nullptr;
    std::string title;
    // Qt name filters ("Text Files (*.txt *.text)"), in the order offered.
    std::vector<std::string> nameFilters;
    // The filter selected when the dialog opens (0-based into nameFilters).
    int selectedFilter = 0;
    std::string directory;
    std::string fileName;          // proposed name, may be empty
    std::string defaultSuffix;     // without dot, may be empty
    bool save = false;             // save dialog, else open dialog
    bool multiSelect = false;      // open: several existing files
    bool confirmOverwrite = false; // save: ask before replacing a file
};

struct FolderRequest {
    QWidget* owner = nullptr;
    std::string title;    // the text above the folder view
    std::string caption;  // window caption; empty: the dialog's own
    std::string startFolder;
    int32_t flags = 0;    // the caller's folder-browsing flags, as given
};

// The chosen files as full paths ("/" separated); empty when cancelled.
using FileDialogFunction = std::function<std::vector<std::string>(const FileRequest&)>;
// The chosen folder; nothing when cancelled.
using FolderDialogFunction = std::function<std::optional<std::string>(const FolderRequest&)>;

std::vector<std::string> ShowFileDialog(const FileRequest& request);
std::optional<std::string> ShowFolderDialog(const FolderRequest& request);

// Replace the dialogs (tests); an empty function restores the real one.
void SetFileDialog(FileDialogFunction dialog);
void SetFolderDialog(FolderDialogFunction dialog);

// Sets up a QFileDialog for a request as the real provider shows it.
void ConfigureFileDialog(QFileDialog& dialog, const FileRequest& request);

}  // namespace Dialogs

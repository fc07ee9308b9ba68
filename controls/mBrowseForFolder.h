#pragma once
// The folder dialog as one blocking call: the chosen folder as a path that
// ends with "/", or "" when the user cancels. The dialog comes from the
// Dialogs provider, centred on its owner. There are no virtual folders here:
// every choice is a real folder, and a root special folder only says where
// the dialog starts when no start folder is given.

#include <cstdint>
#include <string>

class QWidget;

namespace mBrowseForFolder {

inline constexpr int32_t BIF_RETURNONLYFSDIRS = 0x01;
inline constexpr int32_t BIF_NEWDIALOGSTYLE = 0x40;

// root is a special folder number (KnownFolders.h), used only when
// startFolder is empty; flags are kept for the dialog as given (newStyle adds
// BIF_NEWDIALOGSTYLE).
std::string dlgFolder(QWidget* owner, const std::string& title, const std::string& caption,
                      const std::string& startFolder, int32_t root, int32_t flags, bool newStyle);

}  // namespace mBrowseForFolder

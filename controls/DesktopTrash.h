#pragma once
// The desktop's trash, for items a user may want back. Qt takes the trash in
// the user's data folder (made here when missing, as the trash rules allow)
// or at the top of the item's volume. A trash Qt cannot establish would leave
// the item in a relative "files" folder beside the working folder: such an
// item is put back where it was and the move counts as failed.

#include <string>

namespace DesktopTrash {
// Moves item to the trash: the absolute path it has there, or "" when it
// stayed where it was.
std::string MoveToTrash(const std::string& item);
// Puts an item back from its place in the trash to original and removes its
// trash record; false when it could not be moved back.
bool RestoreFromTrash(const std::string& inTrash, const std::string& original);
}  // namespace DesktopTrash

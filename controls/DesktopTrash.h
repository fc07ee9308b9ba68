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

// A place in the trash for item, taken before the item moves: its trash
// record is written (which reserves the name), and the path it will have in
// the trash is answered, so that a caller can write that down first and a
// kill between the two steps leaves the item where it was or in a place that
// is known. The trash is the one in the user's data folder when the item is
// on its volume, else ".Trash-<uid>" at the top of the item's volume. "" when
// no place could be taken.
std::string ReservePlace(const std::string& item);
// Gives the reserved place up (its record), the item not having moved.
void ReleasePlace(const std::string& inTrash);
}  // namespace DesktopTrash

#pragma once
// Removing an entry of an open folder with everything below it, by
// descriptors: each folder is entered with O_NOFOLLOW from the one above, and
// a symbolic link is removed as itself, never followed, so a link planted in
// the tree cannot lead the removal anywhere else.
//
// Failures are errno values (the first met; the removal goes on with the
// other entries). A missing entry counts as removed.

namespace TreeRemoval {
// Removes name in folder: a file or link with unlinkat, a folder with its content.
int RemoveBeneath(int folder, const char* name);
// Removes the content of the open folder, the folder itself staying.
int RemoveContent(int folder);
}  // namespace TreeRemoval

#pragma once
// Finishing or undoing a move of the repository that a killed program left
// under way (see RepositoryMoveRecord), at the start of the service or the
// control panel, before either opens the database. Which it did is written to
// the text log.
//
// A move that had not yet moved everything is undone: each entry of the new
// folder goes back (renamed when the old folder lacks it, removed when the
// old folder still holds the original of a copy), the database's stored paths
// are pointed back at the old folder when they were rewritten, and the
// setting names the old folder. A move that had moved (and flushed)
// everything is finished: the setting names the new folder, the stored paths
// are rewritten (again: the rewrite starts from the database's own folder,
// so a second run changes nothing), and an emptied old folder is removed.

#include <string>

#include "RepositoryMoveRecord.h"

namespace RepositoryMoveRecovery {
enum class Outcome {
    NoneFound,  // no move under way
    Undone,
    Finished,
    Running,    // another program holds the record's lock: the move is alive
    Failed,     // the record cannot be read, or a step failed (logged)
};

// Looks for a move under way and finishes or undoes it.
Outcome Resume();

// The steps, also run by the control panel when its own move fails.
// Moves the entries of content.New back (see above); false when one stayed.
bool MoveEntriesBack(const RepositoryMoveRecord::Content& content);
// With the database open at the old folder: its stored paths point at it.
void RewritePathsBack(const RepositoryMoveRecord::Content& content);

// Whether two folders lie on one volume (a rename moves between them).
bool SameVolume(const std::string& a, const std::string& b);
// The trash folder a volume keeps at its top (".Trash-<uid>" or ".Trash"):
// the new folder may be a volume's top, and its trash is no repository entry.
bool IsVolumeTrash(const std::string& entryName);
}  // namespace RepositoryMoveRecovery

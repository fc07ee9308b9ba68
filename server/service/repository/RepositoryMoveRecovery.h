#pragma once
// Finishing or undoing a change of the repository's folder that a killed
// program left under way (see RepositoryMoveRecord), at the start of the
// service or the control panel, before either opens the database. Which it
// did is written to the text log.
//
// A record is acted on only when it names the folder the setting "Repository
// Path" names (as its old or its new folder) and both folders are root's own
// (FolderTrust); otherwise the start is refused with the reason and nothing
// is touched. Every step works from the two folders' descriptors.
//
// A change that had not yet moved everything is undone: what it made in the
// new folder is removed, each entry it moved goes back (renamed when the old
// folder lacks it, removed when the old folder still holds the original of a
// copy), what it cleared from the new folder comes back from the Trash, the
// database's stored paths are pointed back at the old folder when they were
// rewritten, and the setting names the old folder. Entries the record does
// not list are left alone. A change that had moved (and flushed) everything
// is finished: the setting names the new folder, the stored paths are
// rewritten (again: the rewrite starts from the database's own folder, so a
// second run changes nothing), and an emptied old folder is removed.

#include <string>

#include "RepositoryMoveRecord.h"

namespace RepositoryMoveRecovery {
enum class Outcome {
    NoneFound,  // no change under way
    Undone,
    Finished,
    Running,    // another program holds the record's lock: the change is alive
    Failed,     // the record cannot be used, or a step failed (logged)
};

// Looks for a change under way and finishes or undoes it.
Outcome Resume();

// The steps, also run by the control panel when its own change fails.
// Puts back what the record lists (see above); false when an entry stayed
// where it was (logged).
bool PutBack(const RepositoryMoveRecord::Content& content);
// With the database open at the old folder: its stored paths point at it.
void RewritePathsBack(const RepositoryMoveRecord::Content& content);

// Whether two open folders lie on one volume (a rename moves between them).
bool SameVolume(int a, int b);
// The trash folder a volume keeps at its top (".Trash-<uid>" or ".Trash"):
// the new folder may be a volume's top, and its trash is no repository entry.
bool IsVolumeTrash(const std::string& entryName);
}  // namespace RepositoryMoveRecovery

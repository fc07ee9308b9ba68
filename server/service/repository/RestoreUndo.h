#pragma once
// What a restore of a backup changes, kept on the disk until the restore is
// whole, so that a restore killed on its way is undone by the next start of
// the service or the next restore. It lives beside the machine hive, in a
// folder root's own ("restore-undo"): the machine hive and the secrets file
// as they were, and a record naming the repository's place, the restored
// copy's hidden name beside it (and its inode, by which an undo sees whether
// the two were swapped), the folder the repository was in before and whether
// the service ran. The folder appears whole in one rename, after it is on
// the disk; before that the restore has changed nothing.
//
// An undo puts the old repository back in its place (the restored one is
// removed), the two hive files back whole (owner and mode as they were), the
// service's writable folders back, and removes the record. A restore holds
// the repository move's lock for its length, so a start that finds the lock
// taken knows the restore is alive.

#include <string>

namespace RestoreUndo {
struct Plan {
    std::string Parent;  // the folder the repository's folder lies in, no trailing "/"
    std::string Name;    // the repository's folder's name there
    std::string Staged;  // the restored copy's hidden name beside it
    std::string Before;  // the repository's folder before the restore, with a trailing "/"
    bool ServiceRan = false;
};

enum class Outcome {
    NoneFound,
    Undone,
    Running,  // a restore holds the lock: it is alive
    Failed,   // logged
};

// Saves what the restore will change; "" or what failed (nothing is kept then).
std::string Write(const Plan& plan);
// Whether a record that counts is there (a restore under way, or one killed
// on its way before it was settled).
bool Exists();
// The restore is in place: a start no longer undoes it (the restore starts
// the service now), while Undo still can; "" or what failed.
std::string Settle();
// The restore is whole, or a record found was dealt with: it goes.
void Remove();
// Undoes the restore the record describes; "" or what failed. ranBefore
// tells whether the service ran before it.
std::string Undo(bool& ranBefore);
// At a start: undoes a restore that was killed, unless it is alive.
Outcome Resume();
}  // namespace RestoreUndo

#pragma once
// The record of a change of the repository's folder under way: a small file
// beside the machine hive naming the old and the new folder, the step
// reached, and every entry the change touches in them: the old folder's
// entries it moves, what it makes in the new folder (a new database) and
// what the new folder held before, which goes to the Trash (with its place
// there once it is in it). It is written and flushed before the first entry
// is cleared or moved, replaced whole and flushed as the change goes on, and
// removed once the setting names the folder in force. A program that finds it
// at its start finishes or undoes the change (RepositoryMoveRecovery), and an
// undo touches only the entries it lists.
//
// The record is read and written only through the hive's folder opened as a
// folder root's own (FolderTrust), never through a link, and is believed
// only when this program's user wrote it and nobody else may change it: a
// record of anybody else is refused, never acted on.
//
// The one who changes the folder holds the record's lock (an flock on a file
// beside it) from before the service is stopped until the record is removed,
// so a start that finds the lock taken knows the change is running and not
// abandoned.

#include <optional>
#include <string>
#include <vector>

class RepositoryMoveRecord {
public:
    enum class Step {
        Moving,  // entries may lie in either folder: undone
        Moved,   // everything is in the new folder and flushed: finished forward
    };
    // An entry of the new folder sent to the Trash; InTrash is "" until it is there.
    struct Cleared {
        std::string Name;
        std::string InTrash;
    };
    struct Content {
        std::string Old;  // folders with a trailing separator
        std::string New;
        Step Reached = Step::Moving;
        std::vector<std::string> Moved;  // names in the old folder that the change moves
        std::vector<std::string> Made;   // names the change makes in the new folder
        std::vector<Cleared> ClearedEntries;
    };

    RepositoryMoveRecord() = default;
    ~RepositoryMoveRecord() { Unlock(); }
    RepositoryMoveRecord(const RepositoryMoveRecord&) = delete;
    RepositoryMoveRecord& operator=(const RepositoryMoveRecord&) = delete;

    // The record's file, beside the machine hive.
    static std::string Path();

    // Takes the lock without waiting: false when another program holds it
    // (or it cannot be made).
    bool TryLock();
    void Unlock();

    // Replaces the record whole and flushes it; false with errno set.
    static bool Write(const Content& content);
    // Whether a record file is there at all (whatever it holds).
    static bool Exists();
    // The record, or nothing when there is none or it cannot be used: then
    // refusal says why (a record that cannot be read whole, or that another
    // user wrote or may change) and is "" when there is none.
    static std::optional<Content> Read(std::string& refusal);
    // Removes the record and flushes its folder; false with errno set.
    static bool Remove();

    static const char* StepName(Step step);

private:
    int m_lockFd = -1;
};

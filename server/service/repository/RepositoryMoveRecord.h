#pragma once
// The record of a move of the repository under way: a small file beside the
// machine hive naming the old and the new folder and the step reached. It is
// written and flushed before the first entry moves, updated (replaced whole
// and flushed) as the move reaches a step it can be finished from, and
// removed once the setting names the new folder. A program that finds it at
// its start finishes or undoes the move (RepositoryMoveRecovery).
//
// The one who moves holds the record's lock (an flock on a file beside it)
// from before the record is written until it is removed, so a start that
// finds the lock taken knows the move is running and not abandoned.

#include <optional>
#include <string>

class RepositoryMoveRecord {
public:
    enum class Step {
        Moving,  // entries may lie in either folder: undone by moving them back
        Moved,   // everything is in the new folder and flushed: finished forward
    };
    struct Content {
        std::string Old;  // folders with a trailing separator
        std::string New;
        Step Reached = Step::Moving;
    };

    RepositoryMoveRecord() = default;
    ~RepositoryMoveRecord() { Unlock(); }
    RepositoryMoveRecord(const RepositoryMoveRecord&) = delete;
    RepositoryMoveRecord& operator=(const RepositoryMoveRecord&) = delete;

    // The record's file and its lock, beside the machine hive.
    static std::string Path();
    static std::string LockPath();

    // Takes the lock without waiting: false when another program holds it
    // (or it cannot be made).
    bool TryLock();
    void Unlock();

    // Replaces the record whole and flushes it; false with errno set.
    static bool Write(const Content& content);
    // The record, or nothing when there is none; a record that cannot be
    // read whole is taken as none, which Read reports through unreadable.
    static std::optional<Content> Read(bool* unreadable = nullptr);
    // Removes the record and flushes its folder; false with errno set.
    static bool Remove();

    static const char* StepName(Step step);

private:
    int m_lockFd = -1;
};

#pragma once
// The new content of a file, written under a temporary name beside it and
// renamed over it only when complete: a reader finds the old file or the new
// one, never half of it, and a failed step leaves the old file as it was.
//
//     ReplacementFile file;
//     if (!file.Create(folder, "name", ".name.tmp", 0600, ReplacementFile::Leftover::Remove)) ...errno
//     if (!file.Write(data, size)) ...errno          (or work on file.Fd())
//     if (!file.Commit(ReplacementFile::Flush::ToDisk)) ...errno
//
// Owns the temporary file (its descriptor and its name) until Commit renames
// it: an object destroyed before that, or a failed step, removes the
// temporary. Does not own the folder descriptor. The target and temporary
// names are relative to the folder (AT_FDCWD for the working folder, where
// they may be whole paths); the temporary is created exclusively and never
// through a link. In a folder another account may write, CreateUnique names
// the temporary so that nobody can foretell or take its name first. Names are copied into the object, which allocates nothing,
// so a forked child may use it. Failures leave errno set.

#include <sys/types.h>

#include <climits>
#include <cstddef>

class ReplacementFile {
public:
    // What becomes of a file that already has the temporary name.
    enum class Leftover {
        Refuse,  // Create fails with EEXIST (the caller may pick another name)
        Remove,  // it is a part left by an attempt that died: removed first
    };
    // Whether Commit flushes the content to the disk before the rename.
    enum class Flush { Skip, ToDisk };

    ReplacementFile() = default;
    ~ReplacementFile() { Discard(); }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the temporary with mode (the umask applies). False with errno
    // set; nothing is left behind then.
    bool Create(int folder, const char* target, const char* temporary, mode_t mode, Leftover leftover);
    // Creates the temporary as Create does, its name the prefix and twelve
    // letters and digits from the kernel's random source (drawn again while
    // taken). The name is in TemporaryName().
    bool CreateUnique(int folder, const char* target, const char* prefix, mode_t mode);
    const char* TemporaryName() const { return m_temporary; }
    // The open temporary, -1 before Create and after Close.
    int Fd() const { return m_fd; }
    // Writes all of data at the current position; false with errno set
    // (ENOSPC when the system took no byte and gave no error).
    bool Write(const void* data, size_t size);
    // Flushes when asked and closes the temporary, which stays under its
    // name (a caller may check it by name before Publish). False with errno
    // set; the temporary is removed then.
    bool Close(Flush flush);
    // Renames the temporary over the target (closing it first when it is
    // still open). False with errno set; the temporary is removed then.
    bool Publish();
    // Gives the temporary the target's name only when nothing has that name
    // yet (a hard link, then the temporary's name removed): false with EEXIST
    // when something has; the temporary is removed either way.
    bool PublishIfAbsent();
    // Close and Publish.
    bool Commit(Flush flush) { return Close(flush) && Publish(); }
    // Closes and removes the temporary unless it was published; errno is
    // kept as it was.
    void Discard();

private:
    int m_folder = -1;
    int m_fd = -1;
    bool m_pending = false;  // the temporary exists under its name
    char m_target[PATH_MAX] = {};
    char m_temporary[PATH_MAX] = {};
};

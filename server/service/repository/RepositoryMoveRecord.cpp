/*
 * Stores the state of a folder move as lines of text and reads it back strictly. Write turns a
 * Content into text and replaces the file through a temporary one; Read opens the file, checks its
 * owner and mode, and parses it whole or refuses it. TextOf and Parse must agree on the keys and
 * the order of the lines. The lock is a separate file, held through m_lockFd, so replacing or
 * removing the record does not disturb it.
 */
#include "RepositoryMoveRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "BeneathPath.h"
#include "MachineHiveFolder.h"
#include "ReplacementFile.h"
#include "UniqueFd.h"
#include "UtilPaths.h"

namespace {
// Parse compares this line exactly, so a changed heading makes records already on disk unreadable.
constexpr const char* kHeading = "Access Tessaly repository move";
constexpr const char* kFileName = "RepositoryMove";
constexpr const char* kLockName = "RepositoryMove.lock";
constexpr const char* kTemporaryName = ".RepositoryMove.new";
// A record larger than this is no record of ours.
constexpr off_t kLargestRecord = 16 << 20;

// "key=value": the value, or nothing when the line is not that key's.
std::optional<std::string> ValueOf(const std::string& line, const std::string& key) {
    // Only the first "=" after the key separates: for the key "moved", "moved=a=b" gives "a=b". A
    // line shorter than the key and its "=" does not match.
    if (line.compare(0, key.size() + 1, key + "=") != 0) return std::nullopt;
    return line.substr(key.size() + 1);
}

bool HasLineBreak(const std::string& text) { return text.find('\n') != std::string::npos; }

// Each name takes one line, so a name "a\nmade=b" would be read back as two entries, and an undo
// would then remove b.
bool CanBeWritten(const RepositoryMoveRecord::Content& content) {
    if (HasLineBreak(content.Old) || HasLineBreak(content.New)) return false;
    for (const std::string& name : content.Moved)
        if (HasLineBreak(name)) return false;
    for (const std::string& name : content.Made)
        if (HasLineBreak(name)) return false;
    for (const auto& cleared : content.ClearedEntries)
        if (HasLineBreak(cleared.Name) || HasLineBreak(cleared.InTrash)) return false;
    return true;
}

std::string TextOf(const RepositoryMoveRecord::Content& content) {
    // These four lines come first and in this order, because Parse reads them by position; the
    // entries after them are told apart by their keys.
    std::string text = std::string(kHeading) + "\nold=" + content.Old + "\nnew=" + content.New +
                       "\nstep=" + RepositoryMoveRecord::StepName(content.Reached) + "\n";
    for (const std::string& name : content.Moved) text += "moved=" + name + "\n";
    for (const std::string& name : content.Made) text += "made=" + name + "\n";
    // The second line is written even when InTrash is empty, as "in-trash=", since ReadEntries
    // expects a pair for each cleared entry.
    for (const auto& cleared : content.ClearedEntries)
        text += "cleared=" + cleared.Name + "\nin-trash=" + cleared.InTrash + "\n";
    return text;
}

// The entry lines after the step; false on a line of no known kind.
bool ReadEntries(std::istream& in, RepositoryMoveRecord::Content& content) {
    std::string line;
    while (std::getline(in, line)) {
        if (const auto moved = ValueOf(line, "moved")) {
            content.Moved.push_back(*moved);
        } else if (const auto made = ValueOf(line, "made")) {
            content.Made.push_back(*made);
        } else if (const auto cleared = ValueOf(line, "cleared")) {
            std::string trashLine;
            const bool paired = static_cast<bool>(std::getline(in, trashLine));
            const auto inTrash = ValueOf(trashLine, "in-trash");
            if (!paired || !inTrash) return false;
            content.ClearedEntries.push_back({*cleared, *inTrash});
        } else {
            // Skipping an unknown line would mean acting on a part of the record, so the whole is
            // refused. An empty line counts as unknown too.
            return false;
        }
    }
    return true;
}

std::optional<RepositoryMoveRecord::Content> Parse(const std::string& text) {
    std::istringstream in(text);
    std::string heading, oldLine, newLine, stepLine;
    std::getline(in, heading);
    std::getline(in, oldLine);
    std::getline(in, newLine);
    std::getline(in, stepLine);
    const auto oldFolder = ValueOf(oldLine, "old");
    const auto newFolder = ValueOf(newLine, "new");
    const auto step = ValueOf(stepLine, "step");
    // A missing line leaves its string empty, which has no key, so a file cut off within the first
    // four lines is refused here. The step must be one of the two known names; it is not
    // defaulted.
    if (heading != kHeading || !oldFolder || !newFolder || !step || oldFolder->empty() || newFolder->empty() ||
        (*step != RepositoryMoveRecord::StepName(RepositoryMoveRecord::Step::Moving) &&
         *step != RepositoryMoveRecord::StepName(RepositoryMoveRecord::Step::Moved)))
        return std::nullopt;
    RepositoryMoveRecord::Content content{*oldFolder, *newFolder,
                                          *step == RepositoryMoveRecord::StepName(RepositoryMoveRecord::Step::Moved)
                                              ? RepositoryMoveRecord::Step::Moved
                                              : RepositoryMoveRecord::Step::Moving,
                                          {}, {}, {}};
    if (!ReadEntries(in, content)) return std::nullopt;
    return content;
}

// Why the open record is not to be believed: "" when this program's user
// wrote it and no one else may change it.
std::string WhyNotOurs(int fd) {
    // The checks ask the open descriptor, not the path, so they hold for the very file that is
    // read afterwards.
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return "it is no regular file";
    if (info.st_uid != ::geteuid()) return "it belongs to uid " + std::to_string(info.st_uid);
    // Mode 0644 passes, since reading by others does no harm to the record; 0664 is refused.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write to it";
    if (info.st_size > kLargestRecord) return "it is too large";
    return {};
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // The file may have grown since its size was checked, so this bounds the text to the limit
        // plus at most one buffer.
        if (text.size() > static_cast<size_t>(kLargestRecord)) break;
    }
    return text;
}
}  // namespace

std::string RepositoryMoveRecord::Path() { return MachineHiveFolder::Path() + kFileName; }

const char* RepositoryMoveRecord::StepName(Step step) { return step == Step::Moved ? "moved" : "moving"; }

bool RepositoryMoveRecord::TryLock() {
    // An flock taken through a second open of the file would conflict with the one this object
    // already holds, so a repeated call must stop here.
    if (m_lockFd >= 0) return true;
    std::string why;
    const UniqueFd folder = MachineHiveFolder::Open(why);
    if (!folder.Valid()) return false;
    // The descriptor is closed on exec, so a program started meanwhile does not keep the lock
    // alive.
    const int fd = ::openat(folder.Get(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
}

void RepositoryMoveRecord::Unlock() {
    // Closing the descriptor releases the flock. The lock file itself stays for the next holder,
    // and a second call finds -1 and does nothing.
    if (m_lockFd >= 0) ::close(m_lockFd);
    m_lockFd = -1;
}

bool RepositoryMoveRecord::Write(const Content& content) {
    // A name with a line break could not be read back.
    if (!CanBeWritten(content)) {
        errno = EINVAL;
        return false;
    }
    const std::string text = TextOf(content);
    std::string why;
    const UniqueFd folder = MachineHiveFolder::Open(why);
    if (!folder.Valid()) {
        // Opening the folder explains a failure in why, not in errno, so errno is set here for the
        // caller.
        errno = EACCES;
        return false;
    }
    ReplacementFile file;
    if (!file.Create(folder.Get(), kFileName, kTemporaryName, 0600, ReplacementFile::Leftover::Remove) ||
        !file.Write(text.data(), text.size()) || !file.Commit(ReplacementFile::Flush::ToDisk))
        return false;
    // Flushing the file covers its contents; its new name is an entry of the folder, which needs a
    // flush of its own to survive a power loss.
    return ::fsync(folder.Get()) == 0;
}

bool RepositoryMoveRecord::Exists() {
    struct stat info {};
    // A link is not followed, so even one that points nowhere counts as a record and is left for
    // Read to judge.
    return ::lstat(Path().c_str(), &info) == 0;
}

std::optional<RepositoryMoveRecord::Content> RepositoryMoveRecord::Read(std::string& refusal) {
    refusal.clear();
    // Asked before the folder is opened, so that without a record the refusal stays empty even if
    // the folder would not be accepted.
    if (!Exists()) return std::nullopt;
    const std::string named = "The record of a repository move \"" + Path() + "\" ";
    std::string why;
    const UniqueFd folder = MachineHiveFolder::Open(why);
    if (!folder.Valid()) {
        refusal = named + "is not used: " + why;
        return std::nullopt;
    }
    // Without O_NONBLOCK, opening a FIFO of this name would wait for a writer; so it opens at once
    // and WhyNotOurs refuses it as no regular file.
    const UniqueFd record = BeneathPath::Open(folder.Get(), kFileName, O_RDONLY | O_NONBLOCK);
    if (!record.Valid()) {
        // The program that moves the repository may remove the record after the look above; that
        // counts as no record, with an empty refusal.
        if (errno != ENOENT) refusal = named + "cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    if (const std::string notOurs = WhyNotOurs(record.Get()); !notOurs.empty()) {
        refusal = named + "is not used: " + notOurs;
        return std::nullopt;
    }
    auto content = Parse(ReadAll(record.Get()));
    if (!content) refusal = named + "cannot be read";
    return content;
}

bool RepositoryMoveRecord::Remove() {
    std::string why;
    const UniqueFd folder = MachineHiveFolder::Open(why);
    if (!folder.Valid()) return false;
    // A record already gone counts as removed, and the folder is still flushed, so the call can be
    // repeated after a failed flush.
    if (::unlinkat(folder.Get(), kFileName, 0) != 0 && errno != ENOENT) return false;
    return ::fsync(folder.Get()) == 0;
}

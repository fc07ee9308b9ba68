/*
 * Judges files against their recorded size and digest and lists what lies below a folder. Compare
 * gives all paths to FileDigests::Of in one call, then turns each result into at most one fault.
 * For strays, a caller takes the paths from EntriesBelow and passes those it has no record of to
 * Stray. Nothing is kept between calls.
 */
#include "FileCheck.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "FileDigests.h"
#include "FolderListing.h"
#include "NoFollowWalk.h"
#include "UniqueFd.h"
#include "UtilPaths.h"

namespace FileCheck {
namespace {
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

Fault Make(Fault::Kind kind, const std::string& path, const std::string& line) { return {kind, path, line}; }

// What an entry that is no regular file is, for its line.
std::string KindOf(const std::string& path) {
    struct stat info {};
    // This is a second look at the entry, made after the digest attempt, so it may have vanished
    // meanwhile.
    if (::lstat(path.c_str(), &info) != 0) return "gone";
    if (S_ISLNK(info.st_mode)) return "a symbolic link";
    if (S_ISDIR(info.st_mode)) return "a folder";
    if (S_ISFIFO(info.st_mode)) return "a pipe";
    if (S_ISSOCK(info.st_mode)) return "a socket";
    return "a device";
}

// The fault of one file, or none (Kind left Missing and Line empty).
std::optional<Fault> FaultOf(const Recorded& file, const FileDigests::Result& found) {
    const std::string& path = file.Path;
    if (!found.Regular) {
        if (found.Error == ENOENT) return Make(Fault::Kind::Missing, path, "missing: " + path);
        // ELOOP is how an open with O_NOFOLLOW refuses a symbolic link; 0 means no system error,
        // only an entry that is not a regular file.
        if (found.Error == ELOOP || found.Error == 0)
            return Make(Fault::Kind::NotAFile, path, "not a file: " + path + " (" + KindOf(path) + ")");
        return Make(Fault::Kind::Unreadable, path, "unreadable: " + path + " (" + std::strerror(found.Error) + ")");
    }
    if (found.Error != 0)
        return Make(Fault::Kind::Unreadable, path, "unreadable: " + path + " (" + std::strerror(found.Error) + ")");
    // Sizes are judged before digests, so a short file is named as such: 60 bytes found for 100
    // recorded gives "60 of 100 bytes", while 150 found falls to the next test.
    if (found.Size < file.Size)
        return Make(Fault::Kind::Truncated, path,
                    "truncated: " + path + " (" + std::to_string(found.Size) + " of " + std::to_string(file.Size) +
                        " bytes)");
    if (found.Size != file.Size)
        return Make(Fault::Kind::SizeDiffers, path,
                    "size differs: " + path + " (" + std::to_string(found.Size) + " bytes, recorded " +
                        std::to_string(file.Size) + ")");
    // Only the recorded digest is lowered, so a match relies on FileDigests giving lower-case hex.
    if (found.Md5 != Lower(file.Md5))
        return Make(Fault::Kind::Damaged, path,
                    "damaged: " + path + " (digest " + found.Md5 + ", recorded " + Lower(file.Md5) + ")");
    return std::nullopt;
}

// Depth first, each folder's names in byte order, so the result is repeatable. path must end with
// "/", because names are appended to it directly; it only labels entries, which are reached
// through the descriptor.
void Walk(int folder, const std::string& path, const std::set<std::string>& skip, std::vector<std::string>& found) {
    std::vector<std::string> names = FolderListing::NamesIn(folder);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string entry = path + name;
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(info.st_mode)) {
            found.push_back(entry);
            continue;
        }
        if (skip.count(entry + "/") != 0) continue;
        // Closed at the end of each round, so one descriptor per level stays open during the
        // descent.
        const UniqueFd sub(NoFollowWalk::OpenSubfolder(folder, name.c_str()));
        if (sub.Valid()) Walk(sub.Get(), entry + "/", skip, found);
    }
}
}  // namespace

std::vector<Fault> Compare(const std::vector<Recorded>& files, const Progress& progress) {
    std::vector<std::string> paths;
    std::vector<int64_t> sizes;
    for (const Recorded& file : files) {
        paths.push_back(file.Path);
        sizes.push_back(file.Size);
    }
    FileDigests::Done done;
    // Without a progress callback done stays empty. The bytes told are those found, not those
    // recorded.
    if (progress) done = [&progress](const FileDigests::Result& result) { progress(result.Size); };
    const std::vector<FileDigests::Result> found = FileDigests::Of(paths, sizes, done);
    std::vector<Fault> faults;
    // Pairs by index, which needs one result per path in the order given.
    for (size_t i = 0; i < files.size(); ++i)
        if (auto fault = FaultOf(files[i], found[i])) faults.push_back(std::move(*fault));
    return faults;
}

std::vector<std::string> EntriesBelow(const std::string& path, const std::set<std::string>& skip) {
    std::vector<std::string> found;
    const UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Valid()) Walk(folder.Get(), Util::AddBackslash(path), skip, found);
    return found;
}

Fault Stray(const std::string& path) {
    struct stat info {};
    // lstat keeps a link to a regular file from passing as a file; its line names it as a symbolic
    // link.
    const bool file = ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    return Make(Fault::Kind::Stray, path, "stray: " + path + (file ? " (no row names it)" : " (" + KindOf(path) + ", no row names it)"));
}
}  // namespace FileCheck

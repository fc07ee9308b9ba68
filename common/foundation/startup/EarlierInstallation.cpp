/*
 * Moves what an earlier installation left behind into the present places. MoveInto judges the
 * folder that holds the source, then Merge walks both sides and MoveEntry moves what has no
 * counterpart, by a rename or through mv. A false result travels up the recursion, so one entry
 * left behind keeps the folders above it as well. TakeOverLogs uses MoveInto for a log with no
 * counterpart and otherwise joins the two files itself.
 */
#include "EarlierInstallation.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "FolderListing.h"
#include "GlobalsLog.h"
#include "PathParts.h"
#include "Places.h"
#include "UtilIdentity.h"

extern char** environ;

namespace EarlierInstallation {
namespace {
// "/opt/x//" becomes "/opt/x"; the size check leaves "/" as it is instead of emptying it.
std::string WithoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}


// mv(1) across file systems: a copy with owners, modes, times and access
// lists, then the source removed.
bool MoveAcrossFileSystems(const std::string& from, const std::string& to) {
    // With -T mv takes the target as the new name itself, never as a folder to move into; "--"
    // keeps a name starting with "-" from being read as an option.
    std::vector<std::string> args{"/bin/mv", "-T", "--", from, to};
    // The pointers lead into the strings of args, which must stay unchanged until the spawn is
    // done.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool MoveEntry(const std::string& from, const std::string& to) {
    std::error_code error;
    // The error is not looked at: if the folder could not be made, the rename fails in turn and
    // gives the answer.
    std::filesystem::create_directories(PathParts::FolderOf(to), error);
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    return errno == EXDEV && MoveAcrossFileSystems(from, to);
}

// True means that nothing is left at from, so a missing source counts as done.
bool Merge(const std::string& from, const std::string& to) {
    if (!FolderListing::EntryExists(from)) return true;
    if (!FolderListing::EntryExists(to)) {
        if (MoveEntry(from, to)) {
            Globals::LogMessage("Moved \"" + from + "\" to \"" + to + "\"");
            return true;
        }
        Globals::LogMessage("Could not move \"" + from + "\" to \"" + to + "\"; it stays where it is");
        return false;
    }
    if (!FolderListing::IsFolderItself(from) || !FolderListing::IsFolderItself(to)) {
        Globals::LogMessage("Kept \"" + from + "\" where it is: \"" + to + "\" exists");
        return false;
    }
    bool whole = true;
    std::error_code error;
    // The names are gathered first, because moving entries out of a folder while it is being read
    // leaves open which ones the iterator still meets.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(from, error))
        names.push_back(entry.path().filename().string());
    if (error) return false;
    // Merge stands before "&& whole" so that it runs for the remaining names too after one has
    // failed.
    for (const std::string& name : names) whole = Merge(from + "/" + name, to + "/" + name) && whole;
    // rmdir takes only an empty folder; an entry that appeared meanwhile keeps it, and the check
    // below then answers false.
    if (whole) ::rmdir(from.c_str());
    return whole && !FolderListing::EntryExists(from);
}
}  // namespace

bool MoveInto(const std::string& from, const std::string& to) {
    const std::string source = WithoutSlash(from);
    if (!FolderListing::EntryExists(source)) return true;
    const std::string why = Util::MachineFolderTrust().WhyUntrusted(PathParts::FolderOf(source));
    if (!why.empty()) {
        Globals::LogMessage("Not moved \"" + source + "\": " + why);
        return false;
    }
    return Merge(source, WithoutSlash(to));
}

void RemoveEmptyFolders(const std::string& folder, const std::string& stopAt) {
    const std::string stop = WithoutSlash(stopAt);
    // With folder "/opt/a/b" and stopAt "/opt", "/opt/a/b" goes, then "/opt/a"; "/opt" is no
    // longer than stop and ends the loop.
    for (std::string path = WithoutSlash(folder); path.size() > stop.size() && path.compare(0, stop.size(), stop) == 0;
         path = WithoutSlash(PathParts::FolderOf(path))) {
        // A folder that is gone already does not end the walk, but one that cannot be removed
        // does, since the folders above still hold it.
        if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return;
    }
}

void TakeOverLogs() {
    const std::string earlier = Places::EarlierPrograms();
    std::error_code error;
    std::vector<std::string> logs;
    for (const auto& entry : std::filesystem::directory_iterator(earlier, error))
        if (entry.path().extension() == ".log" && entry.is_regular_file(error)) logs.push_back(entry.path());
    for (const std::string& log : logs) {
        const std::string target = Places::Logs() + PathParts::NameOf(log);
        if (!FolderListing::EntryExists(target)) {
            MoveInto(log, target);
            continue;
        }
        // Both files are small (the programs trim their logs): the earlier
        // lines, then this run's, replace the new file whole.
        const std::string part = target + ".part";
        std::ofstream joined(part, std::ios::binary | std::ios::trunc);
        joined << std::ifstream(log, std::ios::binary).rdbuf() << std::ifstream(target, std::ios::binary).rdbuf();
        joined.close();
        // Tested after close(), because buffered bytes may reach the disk only then and a full
        // disk shows up there. The earlier log is deleted only once the rename has succeeded.
        if (!joined || ::rename(part.c_str(), target.c_str()) != 0) {
            ::unlink(part.c_str());
            Globals::LogMessage("Kept \"" + log + "\" where it is: it could not join \"" + target + "\"");
            continue;
        }
        ::unlink(log.c_str());
        Globals::LogMessage("The lines of \"" + log + "\" begin \"" + target + "\"");
    }
}
}  // namespace EarlierInstallation

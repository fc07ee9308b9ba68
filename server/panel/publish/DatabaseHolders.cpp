/*
 * Finds the processes that have a database file open by comparing the targets of their descriptor
 * links with a short list of paths. Find builds that list once, walks the process folder and scans
 * the fd folder of each numbered entry except this process's own, up to the first match. A folder
 * that cannot be opened counts as holding nothing, so an empty result means that no holder was
 * seen.
 */
#include "DatabaseHolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {
namespace fs = std::filesystem;

// Descriptor links show resolved absolute paths, so a database given by a relative path or through
// a link must be resolved before it can match.
std::vector<std::string> HeldNames(const std::string& databaseFile) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(databaseFile, error);
    if (error) resolved = databaseFile;
    const std::string file = resolved.string();
    return {file, file + "-wal", file + "-shm", file + "-journal"};
}

// Guards the std::stol in Find, which throws on text without a number.
bool IsNumber(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Each descriptor's link is read relative to the open fd folder: no lookup
// of the whole path and no stat per descriptor, which on a busy machine is
// most of the cost of looking through every process.
bool HoldsAny(const fs::path& fdFolder, const std::vector<std::string>& names) {
    DIR* folder = ::opendir(fdFolder.c_str());
    if (folder == nullptr) return false;
    bool holds = false;
    char target[PATH_MAX + 1];
    while (!holds) {
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) break;
        const ssize_t length = ::readlinkat(::dirfd(folder), entry->d_name, target, PATH_MAX);
        // The entries . and .. are not links; readlinkat fails on them and they are skipped.
        if (length <= 0) continue;
        // readlinkat writes no terminating zero, so the length bounds the comparison.
        holds = std::find(names.begin(), names.end(), std::string_view(target, static_cast<size_t>(length))) !=
                names.end();
    }
    ::closedir(folder);
    return holds;
}

std::string CommandName(const fs::path& processFolder) {
    std::ifstream in(processFolder / "comm");
    std::string name;
    // The name stays empty if the process has ended meanwhile.
    std::getline(in, name);
    return name;
}
}  // namespace

std::vector<DatabaseHolders::Holder> DatabaseHolders::Find(const std::string& databaseFile,
                                                           const std::string& procFolder) {
    const std::vector<std::string> names = HeldNames(databaseFile);
    std::vector<Holder> holders;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (fs::directory_iterator it(procFolder, error), end; !error && it != end; it.increment(error)) {
        const std::string pid = it->path().filename().string();
        if (!IsNumber(pid) || pid == self) continue;
        if (HoldsAny(it->path() / "fd", names)) holders.push_back({static_cast<pid_t>(std::stol(pid)), CommandName(it->path())});
    }
    return holders;
}

std::string DatabaseHolders::Describe(const Holder& holder) {
    return holder.Name + " (process " + std::to_string(holder.Pid) + ")";
}

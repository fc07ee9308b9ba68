/*
 * Builds the two maps that get compared across a run: own places as entries with their state,
 * shared places as bare names. Each call reads the disk afresh; only the root is kept between
 * calls. The own folders and the named folders go through the same walk, PictureTree, the first
 * with a filter that takes all and the second with IsSystemName. A folder that cannot be opened
 * adds no entries, so a place that is missing now and there later shows up as new keys.
 */
#include "MachinePlaces.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Places.h"

namespace fs = std::filesystem;

namespace {
// A folder's times change with its entries, which are pictured themselves.
std::string StateOf(const struct stat& info) {
    // The mode is printed in octal with its type bits, so a plain file of mode 644 owned by root
    // begins "100644 0:0". The inode tells a file replaced by an equal one, and the change time
    // tells a rewrite whose modification time was set back.
    std::ostringstream state;
    state << std::oct << info.st_mode << std::dec << ' ' << info.st_uid << ':' << info.st_gid << ' ' << info.st_ino;
    if (!S_ISDIR(info.st_mode))
        state << ' ' << info.st_size << ' ' << info.st_mtim.tv_sec << '.' << info.st_mtim.tv_nsec << ' '
              << info.st_ctim.tv_sec << '.' << info.st_ctim.tv_nsec;
    return state.str();
}

// The names of a folder's entries ("" when it cannot be read).
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error argument a folder that cannot be opened gives an iterator already at its end,
    // so the loop does not run.
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    return names;
}

// A mountinfo path with its escapes (\040 for a blank) undone.
std::string Unescaped(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        // Three characters must follow the backslash. In "a\040b" the digits 040 are octal for 32,
        // a blank; i moves on by 3 here and by 1 in the loop, past the whole escape.
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            plain += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

bool Everything(const std::string&) { return true; }

// The kind in front keeps equal names of different places apart, such as a namespace and a link
// both called x.
void AddNames(Picture& picture, const std::string& kind, const std::vector<std::string>& names) {
    for (const auto& name : names) picture[kind + " " + name] = "";
}
}  // namespace

MachinePlaces::MachinePlaces(std::string root) : m_root(std::move(root)) {
    // Paths are made by plain joining to m_root, so "/srv/r" becomes "/srv/r/" and an empty root
    // becomes "/", the value SharedPlaces compares with.
    if (m_root.empty() || m_root.back() != '/') m_root += '/';
}

std::vector<std::string> MachinePlaces::OwnFolders() const {
    // Where the system's files are, and where an earlier installation kept them.
    std::vector<std::string> folders;
    for (const char* place : {Places::SettingsBelowRoot, Places::RuntimeBelowRoot, Places::ProgramsBelowRoot,
                              Places::StateBelowRoot, Places::LogsBelowRoot, Places::EarlierProgramsBelowRoot}) {
        // The last character is dropped because PlaceWatch splits these paths at their last slash:
        // a closing slash would leave it an empty name.
        std::string folder = m_root + place;
        folder.pop_back();
        folders.push_back(folder);
    }
    for (const char* earlier : {Places::EarlierCommonDataBelowRoot, Places::EarlierProgramFilesBelowRoot})
        folders.push_back(m_root + earlier + "Access Tessaly");
    return folders;
}

std::vector<std::string> MachinePlaces::NamedFolders() const {
    // /lib is /usr/lib on most machines: each folder once.
    std::vector<std::string> folders, seen;
    for (const char* folder : {"etc/systemd/system", "lib/systemd/system", "usr/lib/systemd/system", "etc/xdg/autostart"}) {
        std::error_code error;
        // Only the comparison uses the resolved path. Where /lib links to /usr/lib, both unit
        // folders resolve to /usr/lib/systemd/system, so the second is skipped and the first keeps
        // its spelling below /lib.
        const std::string real = fs::weakly_canonical(m_root + folder, error).string();
        if (std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
        seen.push_back(real);
        folders.push_back(m_root + folder);
    }
    return folders;
}

// "qav" counts only at the start of the name, "tessaly" anywhere, both in either case: "Access
// Tessaly.desktop" matches, "my-qav.service" does not.
bool MachinePlaces::IsSystemName(const std::string& name) {
    std::string folded = name;
    std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char c) { return std::tolower(c); });
    return folded.rfind("qav", 0) == 0 || folded.find("tessaly") != std::string::npos;
}

// Records the wanted entries below folder, keyed by full path. The lstat does not follow links, so
// a link is pictured as itself and a loop of links cannot trap the walk.
void MachinePlaces::PictureTree(const std::string& folder, const std::function<bool(const std::string&)>& wanted,
                                Picture& picture) const {
    for (const auto& name : Names(folder)) {
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (wanted(name)) picture["file " + path] = StateOf(info);
        // A unit's .wants folders hold links of the system's names too.
        if (!S_ISDIR(info.st_mode)) continue;
        // Below a wanted folder everything counts, whatever its name. An unwanted folder is not
        // recorded itself but is still searched with the same filter.
        if (wanted(name)) PictureTree(path, Everything, picture);
        else PictureTree(path, wanted, picture);
    }
}

Picture MachinePlaces::OwnPlaces() const {
    Picture picture;
    for (const auto& folder : OwnFolders()) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0) continue;
        // The folder gets its own entry, since PictureTree records only what is below it; without
        // this an empty folder made or removed would not show.
        picture["file " + folder] = StateOf(info);
        PictureTree(folder, Everything, picture);
    }
    for (const auto& folder : NamedFolders()) PictureTree(folder, IsSystemName, picture);
    return picture;
}

Picture MachinePlaces::SharedPlaces() const {
    Picture picture;
    for (const auto& name : Names(TemporaryFolder()))
        if (IsTestTemporaryName(name)) picture["tmp " + TemporaryFolder() + "/" + name] = "";
    AddNames(picture, "netns", Names(m_root + "run/netns"));
    AddNames(picture, "sudoers", Names(m_root + "etc/sudoers.d"));
    std::ifstream accounts(m_root + "etc/passwd");
    // Only the name before the first colon is the key: an account added or removed shows, one with
    // a changed shell does not.
    for (std::string line; std::getline(accounts, line);)
        if (!line.empty()) picture["account " + line.substr(0, line.find(':'))] = "";
    if (m_root != "/") return picture;
    AddNames(picture, "link", Names("/sys/class/net"));
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, source, point;
        // The mount point is the fifth field. Several mounts on one point share a key and show as
        // one entry.
        if (fields >> id >> parent >> device >> source >> point) picture["mount " + Unescaped(point)] = "";
    }
    return picture;
}

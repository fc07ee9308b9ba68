/*
 * Judges a path by walking it from "/" down and stopping at the first entry that an outside
 * account owns or may write. WhyUntrusted walks twice: first the path as written, where a link is
 * judged by its owner, then the path realpath gives, so that the folders behind the links are
 * judged too. An empty string means that the check passed; anything else is the reason, so callers
 * test for empty. The trusted ids are gathered once and handed to both walks.
 */
#include "TrustedFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "GlobalsErrors.h"
#include "UtilIdentity.h"
#include "platform/acl/AccessList.h"

namespace TrustedFiles {
namespace {

struct Trusted {
    uid_t Self = 0;
    gid_t AdminGid = 0;
    bool User(uid_t uid) const { return uid == 0 || uid == Self; }
    bool Group(gid_t gid) const { return gid == 0 || gid == AdminGid; }
};

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The prefixes of an absolute path, "/" first: "/", "/a", "/a/b".
std::vector<std::string> Prefixes(const std::string& path) {
    // "/" goes in first because the loop adds only named parts; empty parts are skipped, so
    // "/usr//bin/" gives "/", "/usr" and "/usr/bin".
    std::vector<std::string> prefixes{"/"};
    std::string prefix;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            prefix += "/" + path.substr(start, end - start);
            prefixes.push_back(prefix);
        }
        start = end + 1;
    }
    return prefixes;
}

// "" when nobody but trusted accounts may change the entry (not a link),
// whose parent folder has been found safe already.
std::string WhyEntryUntrusted(const std::string& path, const struct stat& info, const Trusted& trusted) {
    // The owner comes before the access list, since an owner can grant himself write access
    // whatever the list says now.
    if (!trusted.User(info.st_uid)) return Quoted(path) + " is owned by uid " + std::to_string(info.st_uid);
    Acl::AccessList list;
    const int32_t rc = Acl::ReadAccessList(path, list);
    if (rc != 0) return "the access list of " + Quoted(path) + " cannot be read: " + Win32::GetErrorString(rc);
    // The sticky bit excuses only the write entries: a /tmp of mode 1777 passes here, but not if
    // its owner is untrusted or its list could not be read.
    if (S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0) return {};
    for (const Acl::Entry& entry : list.Entries) {
        if ((entry.Perms & Acl::PermWrite) == 0) continue;
        switch (entry.Who.Kind) {
            case Accounts::PrincipalKind::User:
                if (!trusted.User(entry.Who.Id))
                    return Quoted(path) + " is writable by uid " + std::to_string(entry.Who.Id);
                break;
            case Accounts::PrincipalKind::Group:
                if (!trusted.Group(entry.Who.Id))
                    return Quoted(path) + " is writable by gid " + std::to_string(entry.Who.Id);
                break;
            case Accounts::PrincipalKind::Everyone:
                return Quoted(path) + " is writable by everyone";
        }
    }
    return {};
}

// Walks the path from "/" down; each entry is checked after its folder.
std::string WhyChainUntrusted(const std::string& path, const Trusted& trusted) {
    for (const std::string& prefix : Prefixes(path)) {
        struct stat info {};
        if (::lstat(prefix.c_str(), &info) != 0) return Quoted(prefix) + " cannot be found";
        // A link's owner decides, not its access list; where it leads is left to the walk of the
        // resolved path.
        if (S_ISLNK(info.st_mode)) {
            if (!trusted.User(info.st_uid)) return "the link " + Quoted(prefix) + " is owned by uid " + std::to_string(info.st_uid);
            continue;
        }
        std::string why = WhyEntryUntrusted(prefix, info, trusted);
        if (!why.empty()) return why;
    }
    return {};
}

}  // namespace

std::string WhyUntrusted(const std::string& path) {
    if (path.empty() || path.front() != '/') return Quoted(path) + " is not an absolute path";
    Trusted trusted;
    trusted.Self = ::geteuid();
    trusted.AdminGid = Util::MachineNaming().AdminGid;
    std::string why = WhyChainUntrusted(path, trusted);
    if (!why.empty()) return why;
    // The folders that the links lead through.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return Quoted(path) + " cannot be resolved";
    why = WhyChainUntrusted(resolved.get(), trusted);
    if (!why.empty()) return why;
    struct stat info {};
    // The walks accept any kind of entry, so the kind of the last one is settled here: a folder or
    // a device is refused.
    if (::stat(resolved.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Quoted(path) + " is not a regular file";
    return {};
}

}  // namespace TrustedFiles

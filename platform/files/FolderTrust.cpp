#include "FolderTrust.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "NoFollowWalk.h"
#include "PathParts.h"

namespace {
// The links one look-up may pass, as the kernel's own limit.
constexpr int MaxLinks = 40;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::string PathOf(const std::vector<std::string>& steps) {
    std::string path;
    for (const std::string& step : steps) path += "/" + step;
    return path.empty() ? "/" : path;
}

std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The access list of the open entry; a descriptor opened as a place only is
// read through its name in /proc, as a folder's default list always is. A
// file system without access lists has the mode's (and no default).
acl_t ListOf(int fd, acl_type_t type, const struct stat& info) {
    acl_t acl = type == ACL_TYPE_ACCESS ? ::acl_get_fd(fd) : nullptr;
    if (type == ACL_TYPE_DEFAULT || (acl == nullptr && errno == EBADF)) acl = ::acl_get_file(ProcName(fd).c_str(), type);
    if (acl == nullptr && errno == ENOTSUP)
        return type == ACL_TYPE_ACCESS ? ::acl_from_mode(info.st_mode) : ::acl_init(0);
    return acl;
}

bool Writes(acl_entry_t entry) {
    acl_permset_t perms = nullptr;
    return ::acl_get_permset(entry, &perms) == 0 && ::acl_get_perm(perms, ACL_WRITE) == 1;
}

template <typename Id>
Id QualifierOf(acl_entry_t entry) {
    void* qualifier = ::acl_get_qualifier(entry);
    if (qualifier == nullptr) return static_cast<Id>(-1);
    const Id id = *static_cast<Id*>(qualifier);
    ::acl_free(qualifier);
    return id;
}

std::string ReadLink(int folder, const std::string& name) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < target.size()) return target.substr(0, static_cast<size_t>(n));
        target.resize(target.size() * 2);
    }
}
}  // namespace

// Judges each folder the step walk opens; the reason of a refusal is kept.
class FolderTrust::Judge : public NoFollowWalk::StepCheck {
public:
    Judge(const FolderTrust& trust, std::string& why) : m_trust(trust), m_why(why) {}
    // The walk about to be made: steps below the folders above, the last of
    // which is the folder asked for when endsAsked.
    void Walking(const std::vector<std::string>& above, std::span<const std::string> steps, bool endsAsked) {
        m_above = &above;
        m_steps = steps;
        m_endsAsked = endsAsked;
    }
    bool Accept(int fd, size_t step) override {
        std::vector<std::string> names = *m_above;
        names.insert(names.end(), m_steps.begin(), m_steps.begin() + static_cast<std::ptrdiff_t>(step) + 1);
        m_why = m_trust.WhyFolderUntrusted(fd, PathOf(names), m_endsAsked && step + 1 == m_steps.size());
        return m_why.empty();
    }
    bool PassUnreadable() const override { return true; }

private:
    const FolderTrust& m_trust;
    std::string& m_why;
    const std::vector<std::string>* m_above = nullptr;
    std::span<const std::string> m_steps;
    bool m_endsAsked = false;
};

FolderTrust::FolderTrust(gid_t adminGid) : m_self(::geteuid()), m_selfGroup(::getegid()), m_adminGid(adminGid) {}

bool FolderTrust::TrustedOwner(uid_t uid) const { return uid == 0 || uid == m_self; }

bool FolderTrust::TrustedGroup(gid_t gid) const {
    return gid == 0 || gid == m_adminGid || (m_self != 0 && gid == m_selfGroup);
}

// Every entry that grants write, masked or not. made: the folder's default
// list, which says who may write what is made in it.
std::string FolderTrust::WhyWritersUntrusted(int fd, const std::string& path, const struct stat& info, bool made) const {
    acl_t acl = ListOf(fd, made ? ACL_TYPE_DEFAULT : ACL_TYPE_ACCESS, info);
    if (acl == nullptr) return "the access list of " + Quoted(path) + " cannot be read: " + std::strerror(errno);
    const std::string writes = made ? " lets what is made in it be written by " : " can be written by ";
    std::string why;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; why.empty() && ::acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (::acl_get_tag_type(entry, &tag) != 0 || !Writes(entry)) continue;
        switch (tag) {
            case ACL_USER:
                if (const uid_t uid = QualifierOf<uid_t>(entry); !TrustedOwner(uid))
                    why = Quoted(path) + writes + "uid " + std::to_string(uid);
                break;
            case ACL_GROUP_OBJ:
                if (!TrustedGroup(info.st_gid)) why = Quoted(path) + writes + "gid " + std::to_string(info.st_gid);
                break;
            case ACL_GROUP:
                if (const gid_t gid = QualifierOf<gid_t>(entry); !TrustedGroup(gid))
                    why = Quoted(path) + writes + "gid " + std::to_string(gid);
                break;
            case ACL_OTHER:
                why = Quoted(path) + writes + "everyone";
                break;
            default:
                break;
        }
    }
    ::acl_free(acl);
    return why;
}

std::string FolderTrust::WhyEntryUntrusted(int fd, const std::string& path, const struct stat& info) const {
    if (!TrustedOwner(info.st_uid)) return Quoted(path) + " belongs to uid " + std::to_string(info.st_uid);
    std::string why = WhyWritersUntrusted(fd, path, info, false);
    if (why.empty() && S_ISDIR(info.st_mode)) why = WhyWritersUntrusted(fd, path, info, true);
    return why;
}

std::string FolderTrust::WhyFolderUntrusted(int fd, const std::string& path, bool last) const {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Quoted(path) + " cannot be read: " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return Quoted(path) + " is no folder";
    if (!TrustedOwner(info.st_uid)) return Quoted(path) + " belongs to uid " + std::to_string(info.st_uid);
    // /tmp on the way: nobody but root may rename or remove root's entry in it.
    if (!last && info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0) return {};
    return WhyEntryUntrusted(fd, path, info);
}

// The walk from "/" over the names of path, a step at a time by the one
// step walk, every folder judged as it is opened. A link met is refused, or
// with FollowTrusted read (its folder was judged already) and its names
// walked in its place, as the kernel would; ".." then goes back to the
// folder above, which the walk opens again from "/", judging every step
// again. file: the last name is a file, opened with flags and judged.
UniqueFd FolderTrust::Walk(const std::string& path, bool file, int flags, std::optional<mode_t> makeMode, Links links,
                           std::string& why, bool endOnTheWay) const {
    why.clear();
    const auto fail = [&](std::string reason, int error) {
        if (!reason.empty()) why = std::move(reason);
        errno = error;
        return UniqueFd();
    };
    if (path.empty() || path.front() != '/') return fail(Quoted(path) + " is no absolute path", EINVAL);
    std::vector<std::string> pending = PathParts::NamesOf(path);  // the next name last
    std::reverse(pending.begin(), pending.end());
    const auto outward = [](const std::string& name) { return name == "." || name == ".."; };
    if (links == Links::Refuse && std::any_of(pending.begin(), pending.end(), outward))
        return fail(Quoted(path) + " leads out of the folder", EINVAL);
    Judge judge(*this, why);
    const std::vector<std::string> none;
    std::vector<std::string> at;  // the names of the folder open in current, from "/"
    UniqueFd current;
    // current: "/" and the folders of at, each judged; errno set on failure.
    const auto fromTheTop = [&] {
        current.Reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!current.Valid()) return fail("\"/\" cannot be opened: " + std::string(std::strerror(errno)), errno).Valid();
        why = WhyFolderUntrusted(current.Get(), "/", at.empty() && pending.empty() && !file && !endOnTheWay);
        if (!why.empty()) return fail({}, EACCES).Valid();
        judge.Walking(none, at, pending.empty() && !file);
        NoFollowWalk::Stop stop;
        current = NoFollowWalk::OpenBelow(current.Get(), at, std::nullopt, stop, &judge);
        if (current.Valid()) return true;
        return fail(stop.Refused ? std::string() : Quoted(PathOf(at)) + " cannot be opened: " + std::strerror(stop.Error),
                    stop.Error)
            .Valid();
    };
    if (!fromTheTop()) return {};
    for (int linksMet = 0; !pending.empty();) {
        const std::string name = pending.back();
        pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            if (!at.empty()) at.pop_back();
            if (!fromTheTop()) return {};
            continue;
        }
        const std::string named = PathOf(at) + (at.empty() ? "" : "/") + name;
        const bool last = pending.empty();
        if (last && file) {
            UniqueFd entry(::openat(current.Get(), name.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
            const int error = errno;
            struct stat info {};
            const bool seen = entry.Valid() && ::fstat(entry.Get(), &info) == 0;
            const bool link =
                entry.Valid() ? seen && S_ISLNK(info.st_mode) : NoFollowWalk::IsSymbolicLink(current.Get(), name.c_str());
            if (!link) {
                if (!entry.Valid()) return fail(Quoted(named) + " cannot be opened: " + std::strerror(error), error);
                if (!seen || !S_ISREG(info.st_mode)) return fail(Quoted(named) + " is no file", EINVAL);
                if (const std::string untrusted = WhyEntryUntrusted(entry.Get(), named, info); !untrusted.empty())
                    return fail(untrusted, EACCES);
                if ((flags & (O_NONBLOCK | O_PATH)) == 0)
                    ::fcntl(entry.Get(), F_SETFL, ::fcntl(entry.Get(), F_GETFL) & ~O_NONBLOCK);
                return entry;
            }
        } else {
            judge.Walking(at, std::span(&name, 1), last && !file && !endOnTheWay);
            NoFollowWalk::Stop stop;
            UniqueFd next = NoFollowWalk::OpenBelow(current.Get(), std::span(&name, 1), makeMode, stop, &judge);
            if (next.Valid()) {
                current = std::move(next);
                at.push_back(name);
                continue;
            }
            if (stop.Refused) return fail({}, EACCES);
            if (!stop.Link)
                return fail(Quoted(named) + (stop.Error == ENOTDIR ? std::string(" is no folder")
                                                                   : " cannot be opened: " + std::string(std::strerror(stop.Error))),
                            stop.Error);
        }
        // A link in a folder judged trusted, so put there by a trusted account;
        // in a sticky folder open to all (passed on the way) anybody may add
        // one, so only a trusted account's own is followed.
        if (links == Links::Refuse) return fail(Quoted(named) + " is a symbolic link", ELOOP);
        if (++linksMet > MaxLinks) return fail(Quoted(path) + " passes too many symbolic links", ELOOP);
        struct stat linkInfo {};
        if (::fstatat(current.Get(), name.c_str(), &linkInfo, AT_SYMLINK_NOFOLLOW) != 0 || !TrustedOwner(linkInfo.st_uid))
            return fail("the symbolic link " + Quoted(named) + " belongs to uid " + std::to_string(linkInfo.st_uid), EACCES);
        const std::string target = ReadLink(current.Get(), name);
        if (target.empty()) return fail("the symbolic link " + Quoted(named) + " cannot be read", EACCES);
        const std::vector<std::string> names = PathParts::NamesOf(target);
        pending.insert(pending.end(), names.rbegin(), names.rend());
        if (target.front() == '/') {
            at.clear();
            if (!fromTheTop()) return {};
        }
    }
    if (file) return fail(Quoted(path) + " is no file", EISDIR);
    return current;
}

UniqueFd FolderTrust::Open(const std::string& path, std::string& why, std::optional<mode_t> makeMode,
                           Links links) const {
    return Walk(path, false, 0, makeMode, links, why);
}

std::string FolderTrust::WhyUntrusted(const std::string& path, Links links) const {
    std::string why;
    Open(path, why, std::nullopt, links);
    return why;
}

UniqueFd FolderTrust::OpenToSecure(const std::string& path, std::string& why, mode_t makeMode) const {
    const std::vector<std::string> names = PathParts::NamesOf(path);
    if (path.empty() || path.front() != '/' || names.empty()) {
        why = Quoted(path) + " is no folder below \"/\"";
        errno = EINVAL;
        return {};
    }
    std::string above;
    for (size_t i = 0; i + 1 < names.size(); ++i) above += "/" + names[i];
    // The folder above is on the way: a sticky one open to all (/tmp) does.
    const UniqueFd parent = Walk(above.empty() ? "/" : above, false, 0, makeMode, Links::Refuse, why, true);
    if (!parent.Valid()) return {};
    NoFollowWalk::Stop stop;
    UniqueFd folder = NoFollowWalk::OpenBelow(parent.Get(), std::span(&names.back(), 1), makeMode, stop);
    if (!folder.Valid()) {
        why = Quoted(PathOf(names)) + (stop.Link ? std::string(" is a symbolic link") : " cannot be opened: " + std::string(std::strerror(stop.Error)));
        errno = stop.Link ? ELOOP : stop.Error;
        return folder;
    }
    // Root adopts no folder of another account's (made in /tmp beforehand).
    struct stat info {};
    if (::fstat(folder.Get(), &info) != 0 || !TrustedOwner(info.st_uid)) {
        why = Quoted(PathOf(names)) + " belongs to uid " + std::to_string(info.st_uid);
        errno = EACCES;
        return {};
    }
    return folder;
}

UniqueFd FolderTrust::OpenMachineFolder(const std::string& path, mode_t makeMode) {
    std::string why;
    NoFollowWalk::Stop stop;
    UniqueFd folder = ::geteuid() == 0 ? FolderTrust(0).OpenToSecure(path, why, makeMode)
                                       : NoFollowWalk::OpenPath(path, makeMode, stop);
    if (!folder.Valid() && (errno == ELOOP || stop.Link)) errno = EACCES;
    return folder;
}

UniqueFd FolderTrust::OpenFile(const std::string& path, int flags, std::string& why, Links links) const {
    return Walk(path, true, flags, std::nullopt, links, why);
}

std::string FolderTrust::WhyFileUntrusted(const std::string& path, Links links) const {
    std::string why;
    OpenFile(path, O_PATH, why, links);
    return why;
}

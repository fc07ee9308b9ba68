#include "FolderTrust.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::vector<std::string> StepsOf(const std::string& relative) {
    std::vector<std::string> steps;
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (end > start) steps.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return steps;
}

std::string Joined(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A folder a process other than root may pass through but not read (0711)
// is opened as a place only; root opens everything for reading.
int OpenStep(int folder, const char* name) {
    const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES) return fd;
    return ::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The access list of the open folder; a descriptor opened as a place only is
// read through its name in /proc.
acl_t AccessListOf(int fd) {
    acl_t acl = ::acl_get_fd(fd);
    if (acl != nullptr || errno != EBADF) return acl;
    const std::string procName = "/proc/self/fd/" + std::to_string(fd);
    return ::acl_get_file(procName.c_str(), ACL_TYPE_ACCESS);
}

bool Writes(acl_entry_t entry) {
    acl_permset_t perms = nullptr;
    return ::acl_get_permset(entry, &perms) == 0 && ::acl_get_perm(perms, ACL_WRITE) == 1;
}

// Whether the list's mask lets its named and group entries write.
bool MaskLetsWrite(acl_t acl) {
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (::acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK) return Writes(entry);
    }
    return true;
}

template <typename Id>
Id QualifierOf(acl_entry_t entry) {
    void* qualifier = ::acl_get_qualifier(entry);
    if (qualifier == nullptr) return static_cast<Id>(-1);
    const Id id = *static_cast<Id*>(qualifier);
    ::acl_free(qualifier);
    return id;
}
}  // namespace

FolderTrust::FolderTrust(gid_t adminGid) : m_self(::geteuid()), m_selfGroup(::getegid()), m_adminGid(adminGid) {}

bool FolderTrust::TrustedOwner(uid_t uid) const { return uid == 0 || uid == m_self; }

bool FolderTrust::TrustedGroup(gid_t gid) const {
    return gid == 0 || gid == m_adminGid || (m_self != 0 && gid == m_selfGroup);
}

std::string FolderTrust::WhyAccessListUntrusted(int fd, const std::string& path, const struct stat& info) const {
    acl_t acl = AccessListOf(fd);
    if (acl == nullptr) {
        // A file system without access lists: the mode says everything.
        if (errno != ENOTSUP) return "the access list of " + Quoted(path) + " cannot be read: " + std::strerror(errno);
        acl = ::acl_from_mode(info.st_mode);
        if (acl == nullptr) return "the access list of " + Quoted(path) + " cannot be read: " + std::strerror(errno);
    }
    const bool maskLetsWrite = MaskLetsWrite(acl);
    std::string why;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; why.empty() && ::acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (::acl_get_tag_type(entry, &tag) != 0 || !Writes(entry)) continue;
        switch (tag) {
            case ACL_USER: {
                const uid_t uid = QualifierOf<uid_t>(entry);
                if (maskLetsWrite && !TrustedOwner(uid)) why = Quoted(path) + " can be written by uid " + std::to_string(uid);
                break;
            }
            case ACL_GROUP_OBJ:
                if (maskLetsWrite && !TrustedGroup(info.st_gid))
                    why = Quoted(path) + " can be written by gid " + std::to_string(info.st_gid);
                break;
            case ACL_GROUP: {
                const gid_t gid = QualifierOf<gid_t>(entry);
                if (maskLetsWrite && !TrustedGroup(gid)) why = Quoted(path) + " can be written by gid " + std::to_string(gid);
                break;
            }
            case ACL_OTHER:
                why = Quoted(path) + " can be written by everyone";
                break;
            default:
                break;
        }
    }
    ::acl_free(acl);
    return why;
}

std::string FolderTrust::WhyFolderUntrusted(int fd, const std::string& path, bool last) const {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Quoted(path) + " cannot be read: " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return Quoted(path) + " is no folder";
    if (!TrustedOwner(info.st_uid)) return Quoted(path) + " belongs to uid " + std::to_string(info.st_uid);
    // /tmp on the way: nobody but root may rename or remove root's entry in it.
    if (!last && info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0) return {};
    return WhyAccessListUntrusted(fd, path, info);
}

UniqueFd FolderTrust::Open(const std::string& path, std::string& why) const {
    why.clear();
    if (path.empty() || path.front() != '/') {
        why = Quoted(path) + " is no absolute path";
        return {};
    }
    UniqueFd top(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.Valid()) {
        why = "\"/\" cannot be opened: " + std::string(std::strerror(errno));
        return {};
    }
    const bool rootAsked = StepsOf(path).empty();
    why = WhyFolderUntrusted(top.Get(), "/", rootAsked);
    if (!why.empty()) return {};
    return OpenSteps(top.Get(), "/", path.substr(1), why);
}

UniqueFd FolderTrust::OpenSteps(int trusted, const std::string& path, const std::string& relative,
                                std::string& why) const {
    why.clear();
    const std::vector<std::string> steps = StepsOf(relative);
    UniqueFd current(::fcntl(trusted, F_DUPFD_CLOEXEC, 0));
    std::string at = path;
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::string& name = steps[i];
        at = Joined(at, name);
        if (name == "." || name == "..") {
            why = Quoted(at) + " leads out of the folder";
            return {};
        }
        const int next = OpenStep(current.Get(), name.c_str());
        if (next < 0) {
            struct stat info {};
            const int error = errno;
            const bool there = ::fstatat(current.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
            if (there && S_ISLNK(info.st_mode))
                why = Quoted(at) + " is a symbolic link";
            else if (there && !S_ISDIR(info.st_mode))
                why = Quoted(at) + " is no folder";
            else
                why = Quoted(at) + " cannot be opened: " + std::strerror(error);
            return {};
        }
        current.Reset(next);
        why = WhyFolderUntrusted(current.Get(), at, i + 1 == steps.size());
        if (!why.empty()) return {};
    }
    return current;
}

std::string FolderTrust::WhyUntrusted(const std::string& path) const {
    std::string why;
    Open(path, why);
    return why;
}

#include "AccessList.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace Acl {
namespace {

using Accounts::Principal;
using Accounts::PrincipalKind;
namespace Win = Accounts::Win;

// Windows file and generic rights.
constexpr uint32_t kReadData = 0x1;        // also: list a folder
constexpr uint32_t kWriteData = 0x2;       // also: add a file to a folder
constexpr uint32_t kAppendData = 0x4;      // also: add a subfolder
constexpr uint32_t kExecute = 0x20;        // also: pass through a folder
constexpr uint32_t kDeleteChild = 0x40;
constexpr uint32_t kGenericAll = 0x10000000;
constexpr uint32_t kGenericExecute = 0x20000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kGenericRead = 0x80000000;

// An id no account has: owner and group of an inherited list, whose owner and
// owning-group entries stand for the creator of a child and its group.
constexpr uint32_t kNoOwner = 0xFFFFFFFFu;

// An ACL handle released on every path.
struct AclHandle {
    acl_t Value = nullptr;
    explicit AclHandle(acl_t value) : Value(value) {}
    ~AclHandle() {
        if (Value != nullptr) acl_free(Value);
    }
    AclHandle(const AclHandle&) = delete;
    AclHandle& operator=(const AclHandle&) = delete;
};

// What an operation acts on: a path, whose symbolic links are followed, or an
// open descriptor, which names exactly one file. The default ACL has no
// descriptor call; it is reached through the descriptor's own entry in
// /proc/self/fd, which leads to the open file and to nothing else.
struct Target {
    const std::string* Path = nullptr;
    int Fd = -1;

    std::string FdPath() const { return "/proc/self/fd/" + std::to_string(Fd); }
    int Stat(struct stat& info) const { return Path != nullptr ? ::stat(Path->c_str(), &info) : ::fstat(Fd, &info); }
    acl_t GetAccessAcl() const {
        return Path != nullptr ? acl_get_file(Path->c_str(), ACL_TYPE_ACCESS) : acl_get_fd(Fd);
    }
    int SetAcl(acl_type_t type, acl_t acl) const {
        if (Path != nullptr) return acl_set_file(Path->c_str(), type, acl);
        return type == ACL_TYPE_ACCESS ? acl_set_fd(Fd, acl) : acl_set_file(FdPath().c_str(), type, acl);
    }
    int DeleteDefaultAcl() const { return acl_delete_def_file(Path != nullptr ? Path->c_str() : FdPath().c_str()); }
    int Chown(uid_t owner, gid_t group) const {
        return Path != nullptr ? ::chown(Path->c_str(), owner, group) : ::fchown(Fd, owner, group);
    }
    bool Valid() const { return Path != nullptr ? !Path->empty() : Fd >= 0; }
};

Target OfPath(const std::string& path) { return Target{&path, -1}; }
Target OfFd(int fd) { return Target{nullptr, fd}; }

uint32_t PermsOf(acl_entry_t entry) {
    acl_permset_t permset = nullptr;
    if (acl_get_permset(entry, &permset) != 0) return 0;
    uint32_t perms = 0;
    if (acl_get_perm(permset, ACL_READ) == 1) perms |= PermRead;
    if (acl_get_perm(permset, ACL_WRITE) == 1) perms |= PermWrite;
    if (acl_get_perm(permset, ACL_EXECUTE) == 1) perms |= PermExecute;
    return perms;
}

// The list's entries grouped the way an ACL stores them.
struct Classes {
    uint32_t UserObj = 0;
    uint32_t GroupObj = 0;
    uint32_t Other = 0;
    std::map<uint32_t, uint32_t> Users;
    std::map<uint32_t, uint32_t> Groups;
};

Classes Sort(const AccessList& list) {
    Classes classes;
    for (const Entry& entry : list.Entries) {
        switch (entry.Who.Kind) {
            case PrincipalKind::User:
                if (entry.Who.Id == list.Owner) {
                    classes.UserObj |= entry.Perms;
                } else {
                    classes.Users[entry.Who.Id] |= entry.Perms;
                }
                break;
            case PrincipalKind::Group:
                if (entry.Who.Id == list.Group) {
                    classes.GroupObj |= entry.Perms;
                } else {
                    classes.Groups[entry.Who.Id] |= entry.Perms;
                }
                break;
            case PrincipalKind::Everyone:
                classes.Other |= entry.Perms;
                break;
        }
    }
    return classes;
}

bool AddEntry(acl_t* acl, acl_tag_t tag, const uint32_t* qualifier, uint32_t perms) {
    acl_entry_t entry = nullptr;
    if (acl_create_entry(acl, &entry) != 0) return false;
    if (acl_set_tag_type(entry, tag) != 0) return false;
    if (qualifier != nullptr && acl_set_qualifier(entry, qualifier) != 0) return false;
    acl_permset_t permset = nullptr;
    if (acl_get_permset(entry, &permset) != 0) return false;
    acl_clear_perms(permset);
    if ((perms & PermRead) != 0) acl_add_perm(permset, ACL_READ);
    if ((perms & PermWrite) != 0) acl_add_perm(permset, ACL_WRITE);
    if ((perms & PermExecute) != 0) acl_add_perm(permset, ACL_EXECUTE);
    return acl_set_permset(entry, permset) == 0;
}

// The ACL that grants exactly what the list's entries grant. The mask is the
// union of the group class, so it limits nothing and widens nothing.
acl_t Build(const AccessList& list) {
    const Classes classes = Sort(list);
    acl_t acl = acl_init(static_cast<int>(4 + classes.Users.size() + classes.Groups.size()));
    if (acl == nullptr) return nullptr;
    bool ok = AddEntry(&acl, ACL_USER_OBJ, nullptr, classes.UserObj) &&
              AddEntry(&acl, ACL_GROUP_OBJ, nullptr, classes.GroupObj) &&
              AddEntry(&acl, ACL_OTHER, nullptr, classes.Other);
    uint32_t groupClass = classes.GroupObj;
    for (const auto& [uid, perms] : classes.Users) {
        if (perms == 0) continue;
        ok = ok && AddEntry(&acl, ACL_USER, &uid, perms);
        groupClass |= perms;
    }
    for (const auto& [gid, perms] : classes.Groups) {
        if (perms == 0) continue;
        ok = ok && AddEntry(&acl, ACL_GROUP, &gid, perms);
        groupClass |= perms;
    }
    if (ok && (!classes.Users.empty() || !classes.Groups.empty())) {
        ok = AddEntry(&acl, ACL_MASK, nullptr, groupClass);
    }
    if (!ok || acl_valid(acl) != 0) {
        acl_free(acl);
        errno = EINVAL;
        return nullptr;
    }
    return acl;
}

int32_t WriteAcl(const Target& target, const AccessList& list, acl_type_t type) {
    AclHandle acl(Build(list));
    if (acl.Value == nullptr) return FromErrno(errno);
    if (target.SetAcl(type, acl.Value) != 0) return FromErrno(errno);
    return Win::Success;
}

// What a folder's new children inherit. The owner and owning-group entries of
// a default ACL apply to whoever creates the child and to that creator's
// group, not to the folder's owner and group; so the folder owner's and group's
// rights are written as named entries, the creator keeps the owner's rights
// (it owns what it creates), and the creator's group gets only what an entry
// grants it by name.
AccessList InheritedList(const AccessList& list) {
    AccessList inherited = list;
    uint32_t ownerPerms = 0;
    for (const Entry& entry : list.Entries) {
        if (entry.Who.Kind == PrincipalKind::User && entry.Who.Id == list.Owner) ownerPerms |= entry.Perms;
    }
    if (ownerPerms != 0) inherited.Entries.push_back({{PrincipalKind::User, kNoOwner}, ownerPerms});
    // No entry names these ids any more: every real account becomes a named entry.
    inherited.Owner = kNoOwner;
    inherited.Group = kNoOwner;
    return inherited;
}

// Writes the list as the object's access ACL and, on a folder, as the ACL its
// new children inherit.
int32_t WriteInheritable(const Target& target, const AccessList& list) {
    int32_t rc = WriteAcl(target, list, ACL_TYPE_ACCESS);
    if (rc == Win::Success && list.Directory) rc = WriteAcl(target, InheritedList(list), ACL_TYPE_DEFAULT);
    return rc;
}

int KindOrder(const Entry& entry, const AccessList& list) {
    switch (entry.Who.Kind) {
        case PrincipalKind::User:
            return entry.Who.Id == list.Owner ? 0 : 1;
        case PrincipalKind::Group:
            return entry.Who.Id == list.Group ? 2 : 3;
        case PrincipalKind::Everyone:
            return 4;
    }
    return 5;
}

void Normalise(AccessList& list) {
    // One entry per principal, rights merged, no empty entries, fixed order.
    std::vector<Entry> merged;
    for (const Entry& entry : list.Entries) {
        auto found = std::find_if(merged.begin(), merged.end(),
                                  [&](const Entry& other) { return other.Who == entry.Who; });
        if (found == merged.end()) {
            merged.push_back(entry);
        } else {
            found->Perms |= entry.Perms;
        }
    }
    std::erase_if(merged, [](const Entry& entry) { return entry.Perms == 0; });
    std::stable_sort(merged.begin(), merged.end(), [&](const Entry& a, const Entry& b) {
        const int ka = KindOrder(a, list);
        const int kb = KindOrder(b, list);
        return ka != kb ? ka < kb : a.Who.Id < b.Who.Id;
    });
    list.Entries = std::move(merged);
}

}  // namespace

uint32_t MaskToPerms(uint32_t mask, bool directory) {
    uint32_t perms = 0;
    if ((mask & kGenericAll) != 0) perms = PermRead | PermWrite | PermExecute;
    if ((mask & (kGenericRead | kReadData)) != 0) perms |= PermRead;
    if ((mask & (kGenericWrite | kWriteData | kAppendData)) != 0) perms |= PermWrite;
    if (directory && (mask & kDeleteChild) != 0) perms |= PermWrite;
    if ((mask & (kGenericExecute | kExecute)) != 0) perms |= PermExecute;
    // Listing a folder lets one reach its files, as it does where the
    // traverse check is bypassed for everyone.
    if (directory && (perms & PermRead) != 0) perms |= PermExecute;
    return perms;
}

uint32_t PermsToMask(uint32_t perms) {
    if (perms == (PermRead | PermWrite | PermExecute)) return MaskFullControl;
    uint32_t mask = 0;
    if ((perms & PermRead) != 0) mask |= MaskRead;
    if ((perms & PermWrite) != 0) mask |= MaskWrite;
    if ((perms & PermExecute) != 0) mask |= 0x1200A0;
    return mask;
}

int32_t FromErrno(int error) {
    switch (error) {
        case 0:
            return Win::Success;
        case ENOENT:
            return Win::FileNotFound;
        case ENOTDIR:
            return Win::PathNotFound;
        case EACCES:
        case EPERM:
            return Win::AccessDenied;
        case ENOMEM:
            return Win::NotEnoughMemory;
        case EROFS:
            return Win::WriteProtect;
        case ENOTSUP:
            return Win::NotSupported;
        case EINVAL:
            return Win::InvalidParameter;
        case ENAMETOOLONG:
            return Win::FilenameTooLong;
        case ELOOP:
            return 1921;  // the name of the file cannot be resolved by the system
        default:
            return Win::GenFailure;
    }
}

namespace {

int32_t Read(const Target& target, AccessList& out) {
    out = AccessList{};
    if (!target.Valid()) return Win::InvalidParameter;
    struct stat info {};
    if (target.Stat(info) != 0) return FromErrno(errno);
    AclHandle acl(target.GetAccessAcl());
    if (acl.Value == nullptr) return FromErrno(errno);
    out.Owner = info.st_uid;
    out.Group = info.st_gid;
    out.Directory = S_ISDIR(info.st_mode);

    // The mask limits every group-class entry; read it first.
    uint32_t mask = PermRead | PermWrite | PermExecute;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.Value, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK) mask = PermsOf(entry);
    }
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.Value, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &tag) != 0) return FromErrno(errno);
        const uint32_t perms = PermsOf(entry);
        uint32_t id = 0;
        if (tag == ACL_USER || tag == ACL_GROUP) {
            void* qualifier = acl_get_qualifier(entry);
            if (qualifier == nullptr) return FromErrno(errno);
            id = *static_cast<uint32_t*>(qualifier);
            acl_free(qualifier);
        }
        switch (tag) {
            case ACL_USER_OBJ:
                out.Entries.push_back({{PrincipalKind::User, out.Owner}, perms});
                break;
            case ACL_USER:
                out.Entries.push_back({{PrincipalKind::User, id}, perms & mask});
                break;
            case ACL_GROUP_OBJ:
                out.Entries.push_back({{PrincipalKind::Group, out.Group}, perms & mask});
                break;
            case ACL_GROUP:
                out.Entries.push_back({{PrincipalKind::Group, id}, perms & mask});
                break;
            case ACL_OTHER:
                out.Entries.push_back({{PrincipalKind::Everyone, 0}, perms});
                break;
            default:
                break;
        }
    }
    Normalise(out);
    return Win::Success;
}

// A list read back after it was written holds what was written (each entry
// at its effective rights), so adding several entries to the list read once
// writes what adding them one at a time would.
int32_t AddAllow(const Target& target, const std::vector<Principal>& who, uint32_t mask) {
    if (!target.Valid() || mask == 0 || who.empty()) return Win::InvalidParameter;
    AccessList list;
    const int32_t rc = Read(target, list);
    if (rc != Win::Success) return rc;
    const uint32_t perms = MaskToPerms(mask, list.Directory);
    for (const Principal& principal : who) list.Entries.push_back({principal, perms});
    Normalise(list);
    return WriteInheritable(target, list);
}

int32_t Remove(const Target& target, const Principal& who) {
    if (!target.Valid()) return Win::InvalidParameter;
    AccessList list;
    const int32_t rc = Read(target, list);
    if (rc != Win::Success) return rc;
    std::erase_if(list.Entries, [&](const Entry& entry) { return entry.Who == who; });
    return WriteInheritable(target, list);
}

int32_t RemoveAll(const Target& target) {
    if (!target.Valid()) return Win::InvalidParameter;
    AccessList list;
    const int32_t rc = Read(target, list);
    if (rc != Win::Success) return rc;
    list.Entries.clear();
    const int32_t written = WriteAcl(target, list, ACL_TYPE_ACCESS);
    if (written != Win::Success) return written;
    if (list.Directory && target.DeleteDefaultAcl() != 0) return FromErrno(errno);
    return Win::Success;
}

int32_t Own(const Target& target, const Principal& who) {
    if (!target.Valid()) return Win::InvalidParameter;
    if (who.Kind == PrincipalKind::Everyone) return Win::InvalidOwner;
    AccessList list;
    const int32_t rc = Read(target, list);
    if (rc != Win::Success) return rc;
    const uid_t owner = who.Kind == PrincipalKind::User ? who.Id : 0;
    const gid_t group = who.Kind == PrincipalKind::Group ? who.Id : list.Group;
    if (owner == list.Owner && group == list.Group) return Win::Success;
    if (target.Chown(owner, group) != 0) return FromErrno(errno);
    // The owner and owning-group entries of an ACL follow the file's owner;
    // write the entries again so that each stays with the account it named.
    list.Owner = owner;
    list.Group = group;
    return WriteAcl(target, list, ACL_TYPE_ACCESS);
}

}  // namespace

int32_t ReadAccessList(const std::string& path, AccessList& out) { return Read(OfPath(path), out); }
int32_t ReadAccessListFd(int fd, AccessList& out) { return Read(OfFd(fd), out); }
int32_t AddAllowEntry(const std::string& path, const Principal& who, uint32_t mask) {
    return AddAllow(OfPath(path), {who}, mask);
}
int32_t AddAllowEntryFd(int fd, const Principal& who, uint32_t mask) { return AddAllow(OfFd(fd), {who}, mask); }
int32_t AddAllowEntries(const std::string& path, const std::vector<Principal>& who, uint32_t mask) {
    return AddAllow(OfPath(path), who, mask);
}
int32_t AddAllowEntriesFd(int fd, const std::vector<Principal>& who, uint32_t mask) {
    return AddAllow(OfFd(fd), who, mask);
}
int32_t RemoveEntryFd(int fd, const Principal& who) { return Remove(OfFd(fd), who); }
int32_t RemoveAllEntries(const std::string& path) { return RemoveAll(OfPath(path)); }
int32_t RemoveAllEntriesFd(int fd) { return RemoveAll(OfFd(fd)); }
int32_t SetOwner(const std::string& path, const Principal& who) { return Own(OfPath(path), who); }
int32_t SetOwnerFd(int fd, const Principal& who) { return Own(OfFd(fd), who); }

std::string EncodeXattr(uint32_t ownerPerms, uint32_t groupPerms, uint32_t otherPerms,
                        std::vector<NamedGrant> named) {
    // The kernel's layout: a version word, then (tag, perm, id) entries
    // sorted by tag and id, little-endian.
    constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
    constexpr uint32_t kUndefinedId = 0xFFFFFFFFu;
    std::string out;
    auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    auto entry = [&put](uint16_t tag, uint32_t perms, uint32_t id) {
        put(tag, 2);
        put(perms & 7u, 2);
        put(id, 4);
    };
    std::sort(named.begin(), named.end(), [](const NamedGrant& a, const NamedGrant& b) {
        return a.Group != b.Group ? !a.Group : a.Id < b.Id;
    });
    put(2, 4);
    entry(kUserObj, ownerPerms, kUndefinedId);
    uint32_t groupClass = groupPerms;
    for (const bool groups : {false, true}) {
        if (groups) entry(kGroupObj, groupPerms, kUndefinedId);
        for (const NamedGrant& grant : named) {
            if (grant.Group != groups) continue;
            entry(groups ? kGroup : kUser, grant.Perms, grant.Id);
            groupClass |= grant.Perms;
        }
    }
    if (!named.empty()) entry(kMask, groupClass, kUndefinedId);
    entry(kOther, otherPerms, kUndefinedId);
    return out;
}

}  // namespace Acl

#pragma once
// The access list and owner of a file or folder, in the shape of a Windows
// discretionary access list, kept in the file's POSIX ACL.
//
// Mapping:
// - an entry for the file's owner is the "user::" entry, for its owning group
//   the "group::" entry, for "Everyone" the "other::" entry; other users and
//   groups are named entries; a principal without entry has no access;
// - a Windows access mask becomes read/write/execute bits (MaskToPerms) and
//   back (PermsToMask): full control 0x1F01FF is rwx, read 0x120089 is r (r-x
//   on folders, whose listing right lets one pass through as on Windows),
//   read and write 0x12019F is rw;
// - the ACL mask is always exactly the union of what the group-class entries
//   grant, so no change ever widens another entry's rights;
// - an entry added with the inheritance flags (object and container inherit,
//   every entry this layer writes) is also inherited by new files and folders:
//   a folder's default ACL is kept equal to its access entries.
//
// POSIX ACLs are copied when a file is created and never flow down later, so a
// list is always "protected" from its parent in the Windows sense.
//
// Each operation comes in two forms: on a path (symbolic links followed) and on
// an open descriptor (the "Fd" forms), which acts on exactly the file that was
// opened, so a caller that walked a path without following links changes
// nothing else. A descriptor must be opened for reading (not O_PATH).
//
// Every operation returns a Windows error code (0 success, 2 no such file,
// 3 no such folder, 5 access denied, 87 invalid argument, 1307 invalid owner ...).
// The layer holds no state.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Accounts.h"

namespace Acl {

constexpr uint32_t PermRead = 4;
constexpr uint32_t PermWrite = 2;
constexpr uint32_t PermExecute = 1;

// Windows masks the system uses for files and folders.
constexpr uint32_t MaskFullControl = 0x1F01FF;
constexpr uint32_t MaskRead = 0x120089;
constexpr uint32_t MaskReadExecute = 0x1200A9;
constexpr uint32_t MaskWrite = 0x120116;
constexpr uint32_t MaskReadWrite = 0x12019F;

uint32_t MaskToPerms(uint32_t mask, bool directory);
uint32_t PermsToMask(uint32_t perms);

// One allowing entry: who, and the rwx bits it grants.
struct Entry {
    Accounts::Principal Who;
    uint32_t Perms = 0;
    bool operator==(const Entry&) const = default;
};

struct AccessList {
    uid_t Owner = 0;
    gid_t Group = 0;
    bool Directory = false;
    // One entry per principal with at least one right, in a fixed order: owner,
    // named users, owning group, named groups, Everyone. Rights are the
    // effective ones (group-class entries limited by the ACL mask).
    std::vector<Entry> Entries;
};

// The Windows code for an errno value.
int32_t FromErrno(int error);

// Reads the object's access list (following symbolic links).
int32_t ReadAccessList(const std::string& path, AccessList& out);
int32_t ReadAccessListFd(int fd, AccessList& out);

// Adds an allowing entry for the principal with the rights of the mask, keeps
// every other entry at its effective rights, and on a folder makes new
// children inherit the resulting entries. 87 for a mask without any file right.
int32_t AddAllowEntry(const std::string& path, const Accounts::Principal& who, uint32_t mask);
int32_t AddAllowEntryFd(int fd, const Accounts::Principal& who, uint32_t mask);
// The same for several principals at once, each with the rights of the mask:
// the result AddAllowEntry gives when called for each in turn, with one read
// and one write of the list. 87 for an empty list of principals.
int32_t AddAllowEntries(const std::string& path, const std::vector<Accounts::Principal>& who, uint32_t mask);
int32_t AddAllowEntriesFd(int fd, const std::vector<Accounts::Principal>& who, uint32_t mask);

// Removes the principal's entry (it then has no access) and, on a folder,
// its inheritable entry; every other entry keeps its rights.
int32_t RemoveEntryFd(int fd, const Accounts::Principal& who);

// Removes every entry (the file then grants nobody anything) and a folder's
// inheritable entries. An access list that cannot be read is left alone and
// the read's error returned.
int32_t RemoveAllEntries(const std::string& path);
int32_t RemoveAllEntriesFd(int fd);

// Makes the principal the object's owner: a user becomes the owning user; a
// group becomes the owning group with the system account (root) as owning
// user; "Everyone" cannot own anything (1307). Entries stay with the accounts
// they named before.
int32_t SetOwner(const std::string& path, const Accounts::Principal& who);
int32_t SetOwnerFd(int fd, const Accounts::Principal& who);

// A whole POSIX ACL in the kernel's extended-attribute form, to be written
// with one fsetxattr under AccessXattr or DefaultXattr (a folder's inherited
// list): for a process that may only make system calls, such as a forked
// child. The owner, owning group and other get their bits, each named user or
// group its own; the mask is the union of the group class.
constexpr const char* AccessXattr = "system.posix_acl_access";
constexpr const char* DefaultXattr = "system.posix_acl_default";
struct NamedGrant {
    bool Group = false;  // a gid, else a uid
    uint32_t Id = 0;
    uint32_t Perms = 0;
};
std::string EncodeXattr(uint32_t ownerPerms, uint32_t groupPerms, uint32_t otherPerms,
                        std::vector<NamedGrant> named);

}  // namespace Acl

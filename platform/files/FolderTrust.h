#pragma once
// Whether a folder is root's own, the rule by which a root process decides
// where it may work: the folder and every folder above it belong to root (or,
// for a process that is not root, to its own uid), and none may be written by
// anyone but its owner, root's group and the administrators group (the mode's
// group and "other" bits and every entry of an access list are looked at).
// A folder above it that is root's, sticky and writable by all (/tmp) counts
// as safe: nobody else may rename or remove what root keeps in it. The folder
// itself may not be such a one, since anybody could add entries to it.
//
// Open walks from "/" by descriptors, each step opened with O_NOFOLLOW, so a
// symbolic link in any step is refused where it stands and the folder judged
// is the folder handed back: the caller works from that descriptor (see
// BeneathPath) and never looks the path up again. Holds no state but the
// accounts it trusts.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "UniqueFd.h"

class FolderTrust {
public:
    // adminGid: the administrators group of the machine settings (gid 0 when
    // none is known yet, as for the machine root itself).
    explicit FolderTrust(gid_t adminGid);

    // The folder at the absolute path, opened for reading (O_DIRECTORY):
    // empty with the reason in why when it, a folder above it or a link on
    // the way fails the rule or cannot be opened.
    UniqueFd Open(const std::string& path, std::string& why) const;
    // "" when the folder at path is trusted, else the reason.
    std::string WhyUntrusted(const std::string& path) const;

    // One folder open at fd, path naming it: "" or the reason. last: it is
    // the folder asked for (a sticky folder open to all does not do).
    std::string WhyFolderUntrusted(int fd, const std::string& path, bool last) const;

private:
    // The folder at relative (plain names) below the open folder trusted,
    // which path names in reasons; every step judged.
    UniqueFd OpenSteps(int trusted, const std::string& path, const std::string& relative, std::string& why) const;
    bool TrustedOwner(uid_t uid) const;
    bool TrustedGroup(gid_t gid) const;
    std::string WhyAccessListUntrusted(int fd, const std::string& path, const struct stat& info) const;

    uid_t m_self;
    gid_t m_selfGroup;
    gid_t m_adminGid;
};

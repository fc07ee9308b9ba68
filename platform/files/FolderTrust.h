#pragma once
// The one trust rule of the code: whether a folder or file is root's own, by
// which a root process decides where it may work and what it may read or run.
// The entry and every folder above it belong to root (or, for a process that
// is not root, to its own uid), and none may be written by anyone but its
// owner, root's group and the administrators group: the mode's group and
// "other" bits and every entry of the access list are looked at, a masked
// entry too (the mask is only the group bits that root's own chmod changes),
// and a folder's default access list, which would hand what root makes in it
// to another account, likewise. A folder above it that is root's, sticky and
// writable by all (/tmp) counts as safe: nobody else may rename or remove
// what root keeps in it. The folder asked for may not be such a one, since
// anybody could add entries to it.
//
// The walk goes from "/" by descriptors (NoFollowWalk), each step judged as
// it is opened with O_NOFOLLOW, so a symbolic link in any step is refused
// where it stands and the entry judged is the entry handed back: the caller
// works from that descriptor (see BeneathPath) and never looks the path up
// again. Where a caller takes links (a program named by its usual path, such
// as /bin/x on a system whose /bin leads to /usr/bin), a link found in a
// trusted folder (so put there by a trusted account) is read and the walk
// starts again from "/" on the path it names, judged whole.
//
// Holds no state but the accounts it trusts. Its users: the machine root,
// the repository and its relocation, sweeps, deletion and move record,
// staging, the deployment's key file and the subordinate ids file, the
// environment a root program keeps, the program that opens frontends, the
// client executable an update installs, the workstation's frontend roots.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "UniqueFd.h"

class FolderTrust {
public:
    // Whether a symbolic link on the way ends the walk or, in a trusted
    // folder, is followed (see above).
    enum class Links { Refuse, FollowTrusted };

    // adminGid: the administrators group of the machine settings (gid 0 when
    // none is known yet, as for the machine root itself).
    explicit FolderTrust(gid_t adminGid);

    // The folder at the absolute path, opened for reading (O_DIRECTORY):
    // empty with the reason in why when it, a folder above it or a link on
    // the way fails the rule or cannot be opened; errno is then EACCES for
    // an entry not trusted, ELOOP for a link refused, else the system's
    // (ENOENT for a missing step). With makeMode, folders
    // missing on the way are made with that mode (and judged as they are).
    UniqueFd Open(const std::string& path, std::string& why, std::optional<mode_t> makeMode = std::nullopt,
                  Links links = Links::Refuse) const;
    // "" when the folder at path is trusted, else the reason.
    std::string WhyUntrusted(const std::string& path, Links links = Links::Refuse) const;

    // The folder at path, for root to give it the owner and mode it keeps
    // there (OwnerAndMode): every folder above it judged as Open judges the
    // folders on the way (their default access lists among them, so that
    // nothing it holds was handed to another account when it was made), the
    // folder itself opened with no link (made with makeMode where missing)
    // and judged by its owner only, since its mode is about to change. Empty
    // with the reason in why and errno set as Open sets it.
    UniqueFd OpenToSecure(const std::string& path, std::string& why, mode_t makeMode) const;
    // A folder this process keeps machine-wide files in (the settings, the
    // services' run folder), made where missing: as root OpenToSecure with
    // the rule of root and its group; as another user only reached with no
    // link on the way from "/". Empty with errno set otherwise (EACCES for a
    // folder not trusted or a link).
    static UniqueFd OpenMachineFolder(const std::string& path, mode_t makeMode);

    // The regular file at the absolute path, opened with flags (O_NOFOLLOW,
    // O_NOCTTY and O_CLOEXEC added; O_RDONLY for a look), its folders judged
    // as Open judges them and the file itself as a folder is (its owner and
    // who may write it): empty with the reason in why otherwise.
    UniqueFd OpenFile(const std::string& path, int flags, std::string& why, Links links = Links::Refuse) const;
    // "" when the file at path is trusted, else the reason.
    std::string WhyFileUntrusted(const std::string& path, Links links = Links::Refuse) const;

    // One folder open at fd, path naming it: "" or the reason. last: it is
    // the folder asked for (a sticky folder open to all does not do).
    std::string WhyFolderUntrusted(int fd, const std::string& path, bool last) const;

private:
    class Judge;
    // endOnTheWay: the folder at the end is judged as a folder on the way.
    UniqueFd Walk(const std::string& path, bool file, int flags, std::optional<mode_t> makeMode, Links links,
                  std::string& why, bool endOnTheWay = false) const;
    bool TrustedOwner(uid_t uid) const;
    bool TrustedGroup(gid_t gid) const;
    std::string WhyEntryUntrusted(int fd, const std::string& path, const struct stat& info) const;
    std::string WhyWritersUntrusted(int fd, const std::string& path, const struct stat& info, bool made) const;

    uid_t m_self;
    gid_t m_selfGroup;
    gid_t m_adminGid;
};

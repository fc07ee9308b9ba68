#pragma once
// Full control for the administrators and the system account, object after
// object, with the codes and log lines of two AddACEToDACL calls of the tools
// object, for the walk of SetAdminAndSystemACLs: both names are looked up
// once, with the machine's naming read once, and both entries go into an
// object's list in one change. Each AddACEToDACL call would read the
// machine's settings and change the list on its own.
//
// The objects are the repository's, which reaches every workstation, so they
// are theirs alone: as root, each is given to root and the administrators
// group (the former owner and group keep nothing), and "Everyone" loses its
// entry, in the object's list and in what a folder hands down, whatever the
// folder the tree sits in allowed (a world-writable one, say).

#include <cstdint>
#include <string>
#include <vector>

#include "Accounts.h"

namespace NTFSPermissions {

class AdminAndSystemGrant {
public:
    // Both grants on the object open at fd (path names it in the log and
    // must be absolute); each failure is logged and counted.
    void Grant(int fd, const std::string& path, int32_t& failures);

private:
    struct Account {
        std::string Name;
        Accounts::Principal Who;
        int32_t Looked = Accounts::Win::Success;  // the look-up's code
    };

    void Prepare();
    int32_t MakeTheirsAlone(int fd, const std::vector<Accounts::Principal>& resolved) const;

    bool m_prepared = false;
    std::vector<Account> m_accounts;
};

}  // namespace NTFSPermissions

#pragma once
// Full control for the administrators and the system account, object after
// object, exactly as two AddACEToDACL calls of the tools object give it (same
// lists, same codes, same log lines), for the walk of SetAdminAndSystemACLs:
// both names are looked up once, with the machine's naming read once, and
// both entries go into an object's list in one change. Each AddACEToDACL call
// would read the machine's settings and change the list on its own.

#include <cstdint>
#include <string>
#include <vector>

#include "Accounts.h"

namespace NTFSPermissions {

class AdminAndSystemGrant {
public:
    // Both grants on one object; each failure is logged and counted.
    void Grant(const std::string& path, int32_t& failures);

private:
    struct Account {
        std::string Name;
        Accounts::Principal Who;
        int32_t Looked = Accounts::Win::Success;  // the look-up's code
    };

    void Prepare();

    bool m_prepared = false;
    std::vector<Account> m_accounts;
};

}  // namespace NTFSPermissions

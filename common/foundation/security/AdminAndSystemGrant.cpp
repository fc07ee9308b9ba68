#include "AdminAndSystemGrant.h"

#include <unistd.h>

#include <cerrno>

#include "AccessList.h"
#include "GlobalsLog.h"
#include "NTFSPermissions.h"
#include "Registry.h"

namespace NTFSPermissions {

void AdminAndSystemGrant::Prepare() {
    // A machine where the tools object cannot be made fails the walk at its
    // first grant, as the first AddACEToDACL call would.
    Init();
    const Accounts::Naming naming = Reg::MachineNaming(Reg::MachineRegistry());
    for (const std::string& name : {AdministratorsGroupName(), LocalSystemUsername()}) {
        Account account{name, {}, Accounts::Win::InvalidParameter};
        if (!name.empty()) account.Looked = Accounts::LookupAccountName(naming, name, account.Who);
        m_accounts.push_back(account);
    }
    m_prepared = true;
}

// Owner root and group the administrators (when root may give them), then
// both grants, then no entry for "Everyone".
int32_t AdminAndSystemGrant::MakeTheirsAlone(int fd, const std::vector<Accounts::Principal>& resolved) const {
    if (::geteuid() == 0) {
        gid_t group = static_cast<gid_t>(-1);
        for (const Accounts::Principal& who : resolved)
            if (who.Kind == Accounts::PrincipalKind::Group) group = who.Id;
        if (::fchown(fd, 0, group) != 0) return Acl::FromErrno(errno);
    }
    const int32_t granted = Acl::AddAllowEntriesFd(fd, resolved, FullControl);
    if (granted != Accounts::Win::Success) return granted;
    return Acl::RemoveEntryFd(fd, Accounts::Principal{Accounts::PrincipalKind::Everyone, 0});
}

void AdminAndSystemGrant::Grant(int fd, const std::string& path, int32_t& failures) {
    if (!m_prepared) Prepare();
    std::vector<Accounts::Principal> resolved;
    for (const Account& account : m_accounts)
        if (account.Looked == Accounts::Win::Success) resolved.push_back(account.Who);
    // After the name's look-up, the tools object refuses anything but a path
    // of the file system (a registry key): 50.
    const bool fileObject = !path.empty() && path[0] == '/';
    int32_t written = Accounts::Win::NotSupported;
    if (fileObject && !resolved.empty()) written = MakeTheirsAlone(fd, resolved);
    for (const Account& account : m_accounts) {
        const int32_t rc = account.Looked != Accounts::Win::Success ? account.Looked : written;
        if (rc == Accounts::Win::Success) continue;
        ++failures;
        Globals::LogMessage("SetAdminAndSystemACLs: error " + std::to_string(rc) + " granting " + account.Name +
                            " access to \"" + path + "\"");
    }
}

}  // namespace NTFSPermissions

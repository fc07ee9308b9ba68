#include "NTFSPermissionsHelper.h"

#include "AccessList.h"
#include "Registry.h"

namespace TessalyTools {
namespace {
namespace Win = Accounts::Win;

bool IsFileObject(const std::string& path) { return !path.empty() && path[0] == '/'; }

Accounts::Naming MachineNaming() { return Reg::MachineNaming(Reg::MachineRegistry()); }
}  // namespace

int32_t NTFSPermissionsHelper::AddACEToDACL(const std::string& objPath, const std::string& securityPrincipal,
                                            int32_t objPermission) {
    if (objPermission == 0 || objPath.empty() || securityPrincipal.empty()) return Win::InvalidParameter;
    Accounts::Principal who;
    const int32_t looked = Accounts::LookupAccountName(MachineNaming(), securityPrincipal, who);
    if (looked != Win::Success) return looked;
    if (!IsFileObject(objPath)) return Win::NotSupported;
    return Acl::AddAllowEntry(objPath, who, static_cast<uint32_t>(objPermission));
}

int32_t NTFSPermissionsHelper::DeleteDACL(const std::string& objPath, int32_t) {
    // Access lists are copied to new files at their creation and never flow
    // down afterwards, so every list is already protected from its parent:
    // removeInheritance needs no step of its own.
    if (objPath.empty()) return Win::InvalidParameter;
    if (!IsFileObject(objPath)) return Win::NotSupported;
    return Acl::RemoveAllEntries(objPath);
}

int32_t NTFSPermissionsHelper::TakeOwnership(const std::string& objPath, const std::string& newOwner) {
    if (objPath.empty() || newOwner.empty()) return Win::InvalidParameter;
    Accounts::Principal who;
    const int32_t looked = Accounts::LookupAccountName(MachineNaming(), newOwner, who);
    if (looked != Win::Success) return looked;
    if (!IsFileObject(objPath)) return Win::NotSupported;
    return Acl::SetOwner(objPath, who);
}

}  // namespace TessalyTools

#pragma once
// The operations of the NTFSPermissions class on UTF-8 text: account names are
// looked up through the accounts layer with the machine's naming (computer
// name, the "Domain" and "Administrators Group" settings of HKLM
// "SOFTWARE\Access Tessaly"), and the lists are changed through the ACL layer.
//
// Objects: a path that begins with "/" is a file or folder. Anything else
// names a registry key, whose keys carry no access lists of their own here
// (the hive file's permissions govern the whole hive): 50, not supported.

#include <cstdint>
#include <string>

namespace TessalyTools {

class NTFSPermissionsHelper {
public:
    int32_t AddACEToDACL(const std::string& objPath, const std::string& securityPrincipal, int32_t objPermission);
    int32_t DeleteDACL(const std::string& objPath, int32_t removeInheritance);
    int32_t TakeOwnership(const std::string& objPath, const std::string& newOwner);
};

}  // namespace TessalyTools

#pragma once
// The registry of this machine: HKEY_LOCAL_MACHINE in the machine hive (its
// secrets in a file of their own beside it, see SecretsHive),
// HKEY_CLASSES_ROOT as HKEY_LOCAL_MACHINE\SOFTWARE\Classes, HKEY_CURRENT_USER
// in the user's hive. The other roots hold nothing here (ERROR_INVALID_HANDLE).
// The hive files are looked up on every call, so a change of TESSALY_ROOT or
// XDG_CONFIG_HOME takes effect at once. Stateless: one object serves a whole
// process, and several processes share the hives.

#include <sys/types.h>

#include <optional>
#include <utility>
#include <vector>

#include "Accounts.h"
#include "IRegistry.h"

namespace Reg {

class Registry : public IRegistry {
public:
    int32_t CreateKey(uint32_t root, const std::string& path) override;
    int32_t OpenKey(uint32_t root, const std::string& path) override;
    int32_t DeleteKey(uint32_t root, const std::string& path) override;
    int32_t SetValue(uint32_t root, const std::string& path, const std::string& name,
                     const RegValue& value) override;
    int32_t GetValue(uint32_t root, const std::string& path, const std::string& name, RegValue& value) override;
    int32_t DeleteValue(uint32_t root, const std::string& path, const std::string& name) override;
    int32_t EnumKeys(uint32_t root, const std::string& path, std::vector<std::string>& names) override;
    int32_t EnumValues(uint32_t root, const std::string& path, std::vector<std::string>& names) override;
};

// The process's registry.
Registry& MachineRegistry();

// The admin group: the group named by HKLM "SOFTWARE\Access Tessaly" "Administrators Group"
// (a group name or number), else the group of gid 0.
gid_t AdminGroupId(IRegistry& registry);

// How account names are qualified and which group stands for the
// administrators, as the machine's settings give them now: HKLM
// "SOFTWARE\Access Tessaly" "Domain" (else the DNS domain's first label, else
// "WORKGROUP") and AdminGroupId. Read afresh at every call.
Accounts::Naming MachineNaming(IRegistry& registry);

// The group that may read the secrets: the admin group when it exists, none
// (root alone) when the configured group is not known to this machine.
std::optional<gid_t> SecretsReaderGroup(IRegistry& registry);

// Creates the secrets' file when missing, moves the secrets that the machine
// hive still holds into it, and gives it its owner and mode. A Windows error code.
int32_t SecureSecrets();

// Sets secrets of HKLM "SOFTWARE\Access Tessaly" together in one replacement
// of their file, keeping the others it holds. ERROR_INVALID_PARAMETER for a
// name that is not a secret.
int32_t SetSecrets(const std::vector<std::pair<std::string, RegValue>>& values);

// Splits a key path at "\" (empty parts dropped); false when a part is too long.
bool SplitKeyPath(const std::string& path, std::vector<std::string>& parts);

}  // namespace Reg

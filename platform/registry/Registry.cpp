/*
 * Turns a root and a path into a hive file and a list of key parts, then passes the call on to
 * that hive. Each Registry method starts with Resolve, which builds a fresh hive object per call,
 * so the class keeps no state. Single values that count as secrets go to the secrets' file
 * instead. The functions at the end read the machine's settings through the same interface, and
 * the secrets' file takes its reader group from one of them, so reading a value must not itself
 * need that group.
 */
#include "Registry.h"

#include <QString>
#include <grp.h>
#include <optional>

#include "RegistryHive.h"
#include "RegistryPaths.h"
#include "SecretsHive.h"

namespace Reg {

// Empty parts vanish, so "\SOFTWARE\\Classes\" gives "SOFTWARE" and "Classes", and an empty path
// gives no parts, which means the root itself. On false, parts still holds those split before the
// long one.
bool SplitKeyPath(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    size_t start = 0;
    // The last part ends at path.size(), which sets start one past it and ends the loop.
    while (start <= path.size()) {
        auto end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            std::string part = path.substr(start, end - start);
            // The limit counts UTF-16 units, not UTF-8 bytes: "é" is two bytes but counts as one.
            if (QString::fromUtf8(part.data(), static_cast<qsizetype>(part.size())).size() >
                static_cast<qsizetype>(MaxKeyNameLength))
                return false;
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    return true;
}

namespace {

struct Target {
    std::optional<RegistryHive> hive;
    std::vector<std::string> key;
    int32_t error = ERROR_SUCCESS;
};

// Either error is set or hive holds a value; callers must check error before they dereference
// hive.
Target Resolve(uint32_t root, const std::string& path) {
    Target target;
    if (!SplitKeyPath(path, target.key)) {
        target.error = ERROR_INVALID_PARAMETER;
        return target;
    }
    switch (root) {
    case HKEY_LOCAL_MACHINE:
        target.hive.emplace(MachineHivePath(), RegistryHive::Kind::Machine);
        break;
    case HKEY_CLASSES_ROOT:
        target.hive.emplace(MachineHivePath(), RegistryHive::Kind::Machine);
        // The path "Foo" under this root becomes SOFTWARE\Classes\Foo in the machine hive.
        target.key.insert(target.key.begin(), {"SOFTWARE", "Classes"});
        break;
    case HKEY_CURRENT_USER:
        target.hive.emplace(UserHivePath(), RegistryHive::Kind::User);
        break;
    default:
        target.error = ERROR_INVALID_HANDLE;
    }
    return target;
}

// The secrets' file, readable by the group that the machine hive names.
SecretsHive Secrets() {
    SecretsHive secrets(SecretsHivePath());
    secrets.SetReaderGroup(SecretsReaderGroup(MachineRegistry()));
    return secrets;
}

bool IsSecret(uint32_t root, const Target& target, const std::string& name) {
    return root == HKEY_LOCAL_MACHINE && SecretsHive::IsSecret(target.key, name);
}

bool ValidValueName(const std::string& name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).size() <=
           static_cast<qsizetype>(MaxValueNameLength);
}

}  // namespace

int32_t Registry::CreateKey(uint32_t root, const std::string& path) {
    auto target = Resolve(root, path);
    return target.error ? target.error : target.hive->CreateKey(target.key);
}

int32_t Registry::OpenKey(uint32_t root, const std::string& path) {
    auto target = Resolve(root, path);
    return target.error ? target.error : target.hive->OpenKey(target.key);
}

int32_t Registry::DeleteKey(uint32_t root, const std::string& path) {
    auto target = Resolve(root, path);
    if (target.error) return target.error;
    // Deleting a root is refused; so is deleting HKEY_CLASSES_ROOT through its own name.
    std::vector<std::string> own;
    // Split the caller's path again: for HKEY_CLASSES_ROOT, target.key already starts with
    // SOFTWARE and Classes and so is never empty.
    SplitKeyPath(path, own);
    if (own.empty()) return ERROR_ACCESS_DENIED;
    return target.hive->DeleteKey(target.key);
}

int32_t Registry::SetValue(uint32_t root, const std::string& path, const std::string& name, const RegValue& value) {
    auto target = Resolve(root, path);
    if (target.error) return target.error;
    if (!ValidValueName(name)) return ERROR_INVALID_PARAMETER;
    if (IsSecret(root, target, name)) return Secrets().SetValue(target.key, name, value);
    return target.hive->SetValue(target.key, name, value);
}

int32_t Registry::GetValue(uint32_t root, const std::string& path, const std::string& name, RegValue& value) {
    auto target = Resolve(root, path);
    if (target.error) return target.error;
    // A name too long to be stored cannot exist, so reading or deleting it reports a missing
    // value, while SetValue rejects it as a bad parameter.
    if (!ValidValueName(name)) return ERROR_FILE_NOT_FOUND;
    // Opened without a reader group: Secrets() would look the group up through this very method.
    if (IsSecret(root, target, name)) return SecretsHive(SecretsHivePath()).GetValue(target.key, name, value);
    return target.hive->GetValue(target.key, name, value);
}

int32_t Registry::DeleteValue(uint32_t root, const std::string& path, const std::string& name) {
    auto target = Resolve(root, path);
    if (target.error) return target.error;
    if (!ValidValueName(name)) return ERROR_FILE_NOT_FOUND;
    if (IsSecret(root, target, name)) return Secrets().DeleteValue(target.key, name);
    return target.hive->DeleteValue(target.key, name);
}

int32_t Registry::EnumKeys(uint32_t root, const std::string& path, std::vector<std::string>& names) {
    // Cleared before Resolve, so a failed call leaves no stale names.
    names.clear();
    auto target = Resolve(root, path);
    return target.error ? target.error : target.hive->EnumKeys(target.key, names);
}

int32_t Registry::EnumValues(uint32_t root, const std::string& path, std::vector<std::string>& names) {
    names.clear();
    auto target = Resolve(root, path);
    return target.error ? target.error : target.hive->EnumValues(target.key, names);
}

Registry& MachineRegistry() {
    static Registry registry;
    return registry;
}

gid_t AdminGroupId(IRegistry& registry) {
    const std::string name = registry.GetString(HKEY_LOCAL_MACHINE, AccessTessalyKey, AdminGroupValueName);
    if (name.empty()) return 0;
    if (const group* entry = ::getgrnam(name.c_str())) return entry->gr_gid;
    // A group name wins over a number. At most nine digits are taken, so the value stays below
    // 1000000000 and stoul cannot overflow; this gid need not belong to a known group.
    if (name.size() < 10 && name.find_first_not_of("0123456789") == std::string::npos)
        return static_cast<gid_t>(std::stoul(name));
    return 0;
}

Accounts::Naming MachineNaming(IRegistry& registry) {
    const std::string domain = registry.GetString(HKEY_LOCAL_MACHINE, AccessTessalyKey, "Domain", std::string());
    Accounts::Naming naming = Accounts::MakeNaming(domain, std::string());
    naming.AdminGid = static_cast<uint32_t>(AdminGroupId(registry));
    return naming;
}

std::optional<gid_t> SecretsReaderGroup(IRegistry& registry) {
    const std::string name = registry.GetString(HKEY_LOCAL_MACHINE, AccessTessalyKey, AdminGroupValueName);
    // Unlike AdminGroupId, which falls back to 0, this returns a gid only if the group database
    // knows it. A configured name that matches nothing gives no group rather than group 0.
    if (name.empty()) return ::getgrgid(0) ? std::optional<gid_t>(0) : std::nullopt;
    if (const group* entry = ::getgrnam(name.c_str())) return entry->gr_gid;
    if (name.size() < 10 && name.find_first_not_of("0123456789") == std::string::npos) {
        const auto gid = static_cast<gid_t>(std::stoul(name));
        if (::getgrgid(gid)) return gid;
    }
    return std::nullopt;
}

int32_t SecureSecrets() { return Secrets().AdoptFrom(MachineHivePath()); }

int32_t SetSecrets(const std::vector<std::pair<std::string, RegValue>>& values) {
    // Every name is checked before anything is written, so one wrong name leaves all the secrets
    // as they were.
    for (const auto& entry : values)
        if (!SecretsHive::IsSecret(SecretsHive::SecretKey(), entry.first)) return ERROR_INVALID_PARAMETER;
    return Secrets().SetValues(SecretsHive::SecretKey(), values);
}

}  // namespace Reg

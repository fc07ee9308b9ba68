/*
 * Reads the site's settings into a map from key path to values, and writes such a map back over
 * the machine's registry. OfMachine and OfFiles fill the map in the same way from two sources:
 * first the ordinary values, key by key, then the secrets by their known names into the root key.
 * PutInPlace takes a fresh OfMachine tree to find what must go, removes it, writes the rest and
 * hands over the secrets last. Value names are compared without regard to case throughout.
 */
#include "SettingsTree.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "Registry.h"
#include "RegistryHive.h"
#include "RegistryKeys.h"
#include "SecretsHive.h"

namespace {
constexpr const char* kBase = RegistryKeys::AccessTessaly;

// This installation's self-update state: neither backed up into a restore
// nor taken from one.
bool InstallationOwn(const std::string& name) {
    // Both readers skip these names, so they are never in the tree of the current state and
    // PutInPlace does not delete them.
    return ::strcasecmp(name.c_str(), RegistryKeys::Updating) == 0 ||
           ::strcasecmp(name.c_str(), RegistryKeys::TempBinaryPath) == 0;
}

std::string Join(const std::string& base, const std::string& key) { return key.empty() ? base : base + "\\" + key; }

bool IsSecretName(const std::string& key, const std::string& name) {
    // Secrets lie in the root key only; the same name in a subkey is an ordinary value.
    return key.empty() && Reg::SecretsHive::IsSecret(Reg::SecretsHive::SecretKey(), name);
}

std::vector<std::string> Parts(const std::string& key) {
    std::vector<std::string> parts = {"SOFTWARE", "Access Tessaly"};
    size_t start = 0;
    // "Client\A" gives "Client" (end 6, start 7) and then "A" (end 8, start 9, past the size of
    // 8). The test for an empty key is needed because start 0 would otherwise pass and add an
    // empty part.
    while (!key.empty() && start <= key.size()) {
        const size_t end = std::min(key.find('\\', start), key.size());
        parts.push_back(key.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Reads one key and its subkeys of a hive into the tree.
void ReadHive(Reg::RegistryHive& hive, const std::string& key, SettingsTree& tree) {
    const std::vector<std::string> parts = Parts(key);
    if (hive.OpenKey(parts) != Reg::ERROR_SUCCESS) return;
    // The entry is made even for a key without values, so that a restore creates the empty key
    // instead of removing it.
    auto& values = tree.Keys[key];
    std::vector<std::string> names;
    hive.EnumValues(parts, names);
    for (const std::string& name : names) {
        Reg::RegValue value;
        // Secrets are left to ReadSecrets; taken here as well, they would stand in the tree twice.
        if (!InstallationOwn(name) && !IsSecretName(key, name) && hive.GetValue(parts, name, value) == Reg::ERROR_SUCCESS)
            values.emplace_back(name, value);
    }
    std::vector<std::string> subkeys;
    hive.EnumKeys(parts, subkeys);
    for (const std::string& subkey : subkeys) ReadHive(hive, key.empty() ? subkey : key + "\\" + subkey, tree);
}

// The counterpart of ReadHive for the live registry. Both must filter alike, or PutInPlace would
// see differences between a backup and the machine that are none.
void ReadMachine(const std::string& key, SettingsTree& tree) {
    Reg::Registry& machine = Reg::MachineRegistry();
    const std::string path = Join(kBase, key);
    if (machine.OpenKey(Reg::HKEY_LOCAL_MACHINE, path) != Reg::ERROR_SUCCESS) return;
    auto& values = tree.Keys[key];
    std::vector<std::string> names;
    machine.EnumValues(Reg::HKEY_LOCAL_MACHINE, path, names);
    for (const std::string& name : names) {
        Reg::RegValue value;
        if (!InstallationOwn(name) && !IsSecretName(key, name) &&
            machine.GetValue(Reg::HKEY_LOCAL_MACHINE, path, name, value) == Reg::ERROR_SUCCESS)
            values.emplace_back(name, value);
    }
    std::vector<std::string> subkeys;
    machine.EnumKeys(Reg::HKEY_LOCAL_MACHINE, path, subkeys);
    for (const std::string& subkey : subkeys) ReadMachine(key.empty() ? subkey : key + "\\" + subkey, tree);
}

void ReadSecrets(const std::function<bool(const std::string&, Reg::RegValue&)>& get, SettingsTree& tree) {
    for (const std::string& name : Reg::SecretsHive::SecretNames()) {
        Reg::RegValue value;
        // A secret that get does not find is left out of the tree, and PutInPlace then removes it
        // from the machine.
        if (get(name, value)) tree.Keys[""].emplace_back(name, value);
    }
}

bool Holds(const std::vector<std::pair<std::string, Reg::RegValue>>& values, const std::string& name) {
    return std::any_of(values.begin(), values.end(),
                       [&](const auto& value) { return ::strcasecmp(value.first.c_str(), name.c_str()) == 0; });
}
}  // namespace

SettingsTree SettingsTree::OfMachine() {
    SettingsTree tree;
    // The root entry exists even when the key does not open, so PutInPlace never takes the base
    // key itself for one to delete when given a tree read this way.
    tree.Keys[""];
    ReadMachine("", tree);
    ReadSecrets(
        [](const std::string& name, Reg::RegValue& value) {
            return Reg::MachineRegistry().GetValue(Reg::HKEY_LOCAL_MACHINE, kBase, name, value) == Reg::ERROR_SUCCESS;
        },
        tree);
    return tree;
}

SettingsTree SettingsTree::OfFiles(const std::string& hivePath, const std::string& secretsPath) {
    SettingsTree tree;
    tree.Keys[""];
    Reg::RegistryHive hive(hivePath, Reg::RegistryHive::Kind::Machine);
    ReadHive(hive, "", tree);
    if (!secretsPath.empty() && ::access(secretsPath.c_str(), R_OK) == 0) {
        Reg::RegistryHive secrets(secretsPath, Reg::RegistryHive::Kind::Secrets);
        ReadSecrets(
            [&secrets](const std::string& name, Reg::RegValue& value) {
                return secrets.GetValue(Reg::SecretsHive::SecretKey(), name, value) == Reg::ERROR_SUCCESS;
            },
            tree);
    }
    return tree;
}

int32_t SettingsTree::PutInPlace() const {
    Reg::Registry& machine = Reg::MachineRegistry();
    // A snapshot, so that the deletions below do not disturb the loops that run over it.
    const SettingsTree current = OfMachine();
    // Keys the tree does not hold go, deepest first; then each key's values.
    for (auto key = current.Keys.rbegin(); key != current.Keys.rend(); ++key) {
        // A path sorts before the longer paths it begins, so the reverse order reaches "Client\A"
        // before "Client" and a parent is empty by the time its turn comes.
        if (Keys.count(key->first) != 0) continue;
        for (const auto& value : key->second)
            machine.DeleteValue(Reg::HKEY_LOCAL_MACHINE, Join(kBase, key->first), value.first);
        // Asked anew rather than taken from the snapshot: a value the readers skip, or a subkey
        // that stays, keeps the key in place.
        std::vector<std::string> left;
        machine.EnumValues(Reg::HKEY_LOCAL_MACHINE, Join(kBase, key->first), left);
        std::vector<std::string> subkeys;
        machine.EnumKeys(Reg::HKEY_LOCAL_MACHINE, Join(kBase, key->first), subkeys);
        if (left.empty() && subkeys.empty()) machine.DeleteKey(Reg::HKEY_LOCAL_MACHINE, Join(kBase, key->first));
    }
    std::vector<std::pair<std::string, Reg::RegValue>> secrets;
    // The forward order creates a parent before its subkeys.
    for (const auto& [key, values] : Keys) {
        const std::string path = Join(kBase, key);
        if (const int32_t code = machine.CreateKey(Reg::HKEY_LOCAL_MACHINE, path)) return code;
        // Values the tree lacks go before the new ones are set. One that has vanished since the
        // snapshot (ERROR_FILE_NOT_FOUND) counts as deleted.
        const auto found = current.Keys.find(key);
        if (found != current.Keys.end())
            for (const auto& value : found->second)
                if (!Holds(values, value.first))
                    if (const int32_t code = machine.DeleteValue(Reg::HKEY_LOCAL_MACHINE, path, value.first);
                        code != Reg::ERROR_SUCCESS && code != Reg::ERROR_FILE_NOT_FOUND)
                        return code;
        for (const auto& [name, value] : values) {
            if (IsSecretName(key, name)) {
                secrets.emplace_back(name, value);
                continue;
            }
            // The first error ends the work: what was written before it stays, and the secrets
            // have not been touched by SetSecrets yet.
            if (const int32_t code = machine.SetValue(Reg::HKEY_LOCAL_MACHINE, path, name, value)) return code;
        }
    }
    // The secrets change together, in one replacement of their file.
    return secrets.empty() ? Reg::ERROR_SUCCESS : Reg::SetSecrets(secrets);
}

std::string SettingsTree::Text(const std::string& name) const {
    const auto key = Keys.find("");
    if (key == Keys.end()) return {};
    for (const auto& value : key->second)
        if (::strcasecmp(value.first.c_str(), name.c_str()) == 0) return value.second.AsString();
    return {};
}

void SettingsTree::SetText(const std::string& name, const std::string& value) {
    auto& values = Keys[""];
    for (auto& held : values)
        if (::strcasecmp(held.first.c_str(), name.c_str()) == 0) {
            // The value keeps its place and the spelling of its name, but becomes a string
            // whatever type it had.
            held.second = Reg::RegValue::String(value);
            return;
        }
    values.emplace_back(name, Reg::RegValue::String(value));
}

#pragma once
// The machine settings of the site (HKLM "SOFTWARE\Access Tessaly" with its
// subkeys, the secrets among them) as one tree of values, read from the
// machine's registry or from a backup's hive files, and put in place of the
// machine's own by a restore. The rest of the machine hive (the service
// records, the tools module's registration) belongs to this installation
// and is left as it is, and so is this installation's self-update state.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "RegistryTypes.h"

struct SettingsTree {
    // Key path below "SOFTWARE\Access Tessaly" ("" for the key itself,
    // "Client" for its subkey) to its values, in their order.
    std::map<std::string, std::vector<std::pair<std::string, Reg::RegValue>>> Keys;

    // The machine's own, secrets included.
    static SettingsTree OfMachine();
    // A backup's: the machine hive's file and the secrets' file ("" or a
    // missing file: no secrets).
    static SettingsTree OfFiles(const std::string& hivePath, const std::string& secretsPath);

    // Makes the machine's settings these, secrets included: a value the
    // tree does not hold is removed. 0 or the first registry error.
    int32_t PutInPlace() const;

    // A value of the key itself, "" when the tree does not hold it.
    std::string Text(const std::string& name) const;
    void SetText(const std::string& name, const std::string& value);
};

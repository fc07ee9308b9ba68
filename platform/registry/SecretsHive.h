#pragma once
// The site's secrets: the values of HKLM "SOFTWARE\Access Tessaly" that prove
// a program belongs to this site or unlock its stored passwords ("Check Value
// Prefix", "Check Value Suffix", "Password Passphrase"). They live in a hive
// file of their own beside the machine hive, HKLM-secrets.db, which only root
// and the admin group may read: the machine hive itself stays readable by
// every user, who must not learn the keys.
//
// The file is never changed in place by this class: every change is made on a
// copy under a temporary name, which is given its owner and mode and then
// renamed over the file. A reader therefore sees the old secrets or the new
// ones, and never a moment in which the file is readable by others. Writers
// take turns through a lock on the folder. The administrators may write that
// folder, so root follows no link in it: the folder is reached from "/" with
// no link in any step, the copy's name is drawn from the kernel's random
// source and the copy created exclusively, its owner and mode are given
// through its descriptor, and SQLite opens it refusing links.
//
// Owns nothing between calls; reads go through RegistryHive, whose memo of
// values is keyed on the file's state, so a replaced file is read afresh.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "RegistryTypes.h"

namespace Reg {

class SecretsHive {
public:
    explicit SecretsHive(std::string filePath);

    // True for the values kept here rather than in the machine hive.
    static bool IsSecret(const std::vector<std::string>& key, const std::string& name);
    // The key of the secrets, split into its parts.
    static const std::vector<std::string>& SecretKey();
    // The secret value names.
    static const std::vector<std::string>& SecretNames();

    // The group that may read the file when root writes it; none (root only)
    // when the configured admin group does not exist.
    void SetReaderGroup(std::optional<gid_t> group) { m_readers = group; }

    int32_t GetValue(const std::vector<std::string>& key, const std::string& name, RegValue& value);
    int32_t SetValue(const std::vector<std::string>& key, const std::string& name, const RegValue& value);
    // Sets every value of the list under key in one replacement of the file,
    // keeping all else it holds: a reader sees all the new values or none.
    int32_t SetValues(const std::vector<std::string>& key,
                      const std::vector<std::pair<std::string, RegValue>>& values);
    int32_t DeleteValue(const std::vector<std::string>& key, const std::string& name);
    // Moves the secrets still found in the machine hive here (creating the
    // file, with the secrets' key, so that an administrator can add values
    // with any SQLite shell) and gives the file its owner and mode. With no
    // secrets to move and no file, it makes nothing. ERROR_SUCCESS or the
    // failure of the first step that failed.
    int32_t AdoptFrom(const std::string& machineHivePath);

private:
    // Applies change to a copy of the file and renames the copy over it.
    template <typename Change>
    int32_t Replace(Change change);

    std::string m_path;
    std::optional<gid_t> m_readers;
};

}  // namespace Reg

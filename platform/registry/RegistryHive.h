#pragma once
// One hive: a tree of keys and values kept in one SQLite file.
//
// The hive opens its file for each call and closes it again, so any number of
// processes share it (values read are kept while the file stays unchanged);
// writes run in one IMMEDIATE transaction each and wait for one another (busy
// timeout) instead of failing or losing a write. The file keeps SQLite's
// rollback journal, so a user who may only read the file can still read the
// hive. The first write creates the file and its folder.
// A machine hive written by root is kept root-owned, in the admin group, mode
// 0664: only root and that group may write it. The group may also write its
// folder (SQLite makes the journal there), so root never follows a link in
// it: the folder is reached from "/" with no link in any step, SQLite opens
// the hive refusing a link in its path (and its journals with O_NOFOLLOW),
// and owner and mode are given through descriptors (OwnerAndMode).
//
// Key paths come split into their parts (no empty part); names are compared
// in upper case and stored with the case they were given.

#include <cstdint>
#include <string>
#include <vector>

#include "RegistryTypes.h"

namespace Reg {

class RegistryHive {
public:
    // A user's hive (their own), the machine hive, or the secrets' file (a
    // machine file whose owner and mode its writer sets).
    enum class Kind { User, Machine, Secrets };

    RegistryHive(std::string filePath, Kind kind);

    const std::string& FilePath() const { return m_path; }

    int32_t CreateKey(const std::vector<std::string>& key);
    int32_t OpenKey(const std::vector<std::string>& key);
    int32_t DeleteKey(const std::vector<std::string>& key);
    int32_t SetValue(const std::vector<std::string>& key, const std::string& name, const RegValue& value);
    int32_t GetValue(const std::vector<std::string>& key, const std::string& name, RegValue& value);
    int32_t DeleteValue(const std::vector<std::string>& key, const std::string& name);
    int32_t EnumKeys(const std::vector<std::string>& key, std::vector<std::string>& names);
    int32_t EnumValues(const std::vector<std::string>& key, std::vector<std::string>& names);

    // How long a call waits for another process's write before it gives up (ERROR_BUSY).
    static constexpr int BusyTimeoutMs = 15000;

private:
    int32_t ReadValue(const std::vector<std::string>& key, const std::string& name, RegValue& value);

    std::string m_path;
    Kind m_kind;
};

// The name as the hive compares it.
std::string FoldName(const std::string& name);

}  // namespace Reg

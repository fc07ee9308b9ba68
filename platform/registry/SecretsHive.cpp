#include "SecretsHive.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "FolderListing.h"
#include "FolderTrust.h"
#include "PathParts.h"
#include "RegistryHive.h"
#include "ReplacementFile.h"
#include "UniqueFd.h"

namespace Reg {

namespace {

// The copies are named after this and a part nobody can foretell.
constexpr const char* TemporaryPrefix = ".HKLM-secrets.db.";

int32_t FromErrno(int error) {
    return (error == EACCES || error == EPERM || error == EROFS) ? ERROR_ACCESS_DENIED : ERROR_BADDB;
}

// Copies the whole of the file name in folder (when there is one) to copy.
bool CopyInto(int folder, const std::string& name, ReplacementFile& copy) {
    UniqueFd source(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!source.Valid()) return errno == ENOENT;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(source.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!copy.Write(buffer, static_cast<size_t>(got))) return false;
    }
}

// What writers that died left (their copies and journals): under the
// folder's lock no other writer is at work. Removing never follows a link.
void RemoveLeftovers(int folder) {
    const std::string prefix = TemporaryPrefix;
    for (const std::string& name : FolderListing::NamesIn(folder))
        if (name.compare(0, prefix.size(), prefix) == 0) ::unlinkat(folder, name.c_str(), 0);
}

bool SameName(const std::string& a, const std::string& b) { return FoldName(a) == FoldName(b); }

}  // namespace

SecretsHive::SecretsHive(std::string filePath) : m_path(std::move(filePath)) {}

const std::vector<std::string>& SecretsHive::SecretKey() {
    static const std::vector<std::string> key{"SOFTWARE", "Access Tessaly"};
    return key;
}

const std::vector<std::string>& SecretsHive::SecretNames() {
    static const std::vector<std::string> names{"Check Value Prefix", "Check Value Suffix", "Password Passphrase"};
    return names;
}

bool SecretsHive::IsSecret(const std::vector<std::string>& key, const std::string& name) {
    if (key.size() != SecretKey().size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (!SameName(key[i], SecretKey()[i])) return false;
    for (const auto& secret : SecretNames())
        if (SameName(name, secret)) return true;
    return false;
}

int32_t SecretsHive::GetValue(const std::vector<std::string>& key, const std::string& name, RegValue& value) {
    return RegistryHive(m_path, RegistryHive::Kind::Secrets).GetValue(key, name, value);
}

int32_t SecretsHive::SetValue(const std::vector<std::string>& key, const std::string& name, const RegValue& value) {
    return Replace([&](RegistryHive& hive) { return hive.SetValue(key, name, value); });
}

int32_t SecretsHive::SetValues(const std::vector<std::string>& key,
                               const std::vector<std::pair<std::string, RegValue>>& values) {
    return Replace([&](RegistryHive& hive) -> int32_t {
        for (const auto& [name, value] : values)
            if (const int32_t set = hive.SetValue(key, name, value)) return set;
        return ERROR_SUCCESS;
    });
}

int32_t SecretsHive::DeleteValue(const std::vector<std::string>& key, const std::string& name) {
    // Look first, so that a missing value costs no copy of the file.
    RegValue existing;
    if (const int32_t found = GetValue(key, name, existing); found != ERROR_SUCCESS) return found;
    return Replace([&](RegistryHive& hive) { return hive.DeleteValue(key, name); });
}

int32_t SecretsHive::AdoptFrom(const std::string& machineHivePath) {
    RegistryHive machine(machineHivePath, RegistryHive::Kind::Machine);
    std::vector<std::pair<std::string, RegValue>> found;
    for (const auto& name : SecretNames()) {
        RegValue value;
        if (machine.GetValue(SecretKey(), name, value) == ERROR_SUCCESS) found.emplace_back(name, value);
    }
    // Nothing to move and no file yet: a look at a machine without secrets makes none.
    struct stat info {};
    if (found.empty() && ::lstat(m_path.c_str(), &info) != 0 && errno == ENOENT) return ERROR_SUCCESS;
    const int32_t replaced = Replace([&](RegistryHive& hive) -> int32_t {
        if (const int32_t created = hive.CreateKey(SecretKey())) return created;
        for (const auto& [name, value] : found) {
            // A value already kept here was set after the move began: it wins.
            RegValue kept;
            const int32_t present = hive.GetValue(SecretKey(), name, kept);
            if (present == ERROR_SUCCESS) continue;
            if (present != ERROR_FILE_NOT_FOUND) return present;
            if (const int32_t set = hive.SetValue(SecretKey(), name, value)) return set;
        }
        return ERROR_SUCCESS;
    });
    if (replaced != ERROR_SUCCESS) return replaced;
    // Only once the secrets are safe here do they leave the machine hive.
    for (const auto& entry : found)
        if (const int32_t removed = machine.DeleteValue(SecretKey(), entry.first);
            removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND)
            return removed;
    return ERROR_SUCCESS;
}

template <typename Change>
int32_t SecretsHive::Replace(Change change) {
    // The folder the administrators may write: reached from "/" with no link
    // in any step, and nothing in it named by a path root did not just make.
    const UniqueFd folder = FolderTrust::OpenMachineFolder(PathParts::FolderOf(m_path), 0755);
    if (!folder.Valid()) return FromErrno(errno);
    // One writer at a time: each one copies the file that the last one left.
    if (::flock(folder.Get(), LOCK_EX) != 0) return FromErrno(errno);
    RemoveLeftovers(folder.Get());

    ReplacementFile copy;
    const std::string target = PathParts::NameOf(m_path);
    if (!copy.CreateUnique(folder.Get(), target.c_str(), TemporaryPrefix, 0600)) return FromErrno(errno);
    const std::string temporaryPath = PathParts::FolderOf(m_path) + copy.TemporaryName();
    if (!CopyInto(folder.Get(), target, copy)) return FromErrno(errno);
    // Root's copy is for root and the admin group, given to them through its
    // descriptor; anyone else's stays its own.
    if (::geteuid() == 0) {
        if (::fchown(copy.Fd(), 0, m_readers.value_or(0)) != 0) return FromErrno(errno);
        if (::fchmod(copy.Fd(), m_readers ? 0640 : 0600) != 0) return FromErrno(errno);
    }
    if (!copy.Close(ReplacementFile::Flush::Skip)) return FromErrno(errno);
    RegistryHive hive(temporaryPath, RegistryHive::Kind::Secrets);
    if (const int32_t changed = change(hive)) return changed;
    if (!copy.Publish()) return FromErrno(errno);
    ::fsync(folder.Get());
    return ERROR_SUCCESS;
}

}  // namespace Reg

#include "SecretsHive.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "PathParts.h"
#include "RegistryHive.h"
#include "ReplacementFile.h"
#include "UniqueFd.h"

namespace Reg {

namespace {

constexpr const char* TemporaryName = ".HKLM-secrets.db.new";

int32_t FromErrno(int error) {
    return (error == EACCES || error == EPERM || error == EROFS) ? ERROR_ACCESS_DENIED : ERROR_BADDB;
}

// Creates the folder and its missing parents (0755, as the machine hive's).
bool MakeFolders(const std::string& folder) {
    struct stat info {};
    if (folder.empty() || ::stat(folder.c_str(), &info) == 0) return true;
    const auto slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
    return ::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

// Copies the whole of the file at path (when there is one) to fd.
bool CopyInto(const std::string& path, ReplacementFile& copy) {
    UniqueFd source(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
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
    return RegistryHive(m_path, false).GetValue(key, name, value);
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
    RegistryHive machine(machineHivePath, true);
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
    const std::string folderPath = PathParts::FolderOf(m_path);
    errno = 0;
    if (!MakeFolders(folderPath)) return FromErrno(errno);
    UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) return FromErrno(errno);
    // One writer at a time: each one copies the file that the last one left.
    if (::flock(folder.Get(), LOCK_EX) != 0) return FromErrno(errno);
    // A journal left by a writer that died would be played into the new copy.
    const std::string temporaryPath = folderPath + "/" + TemporaryName;
    ::unlinkat(folder.Get(), (std::string(TemporaryName) + "-journal").c_str(), 0);

    ReplacementFile copy;
    const std::string target = PathParts::NameOf(m_path);
    if (!copy.Create(folder.Get(), target.c_str(), TemporaryName, 0600, ReplacementFile::Leftover::Remove))
        return FromErrno(errno);
    if (!CopyInto(m_path, copy) || !copy.Close(ReplacementFile::Flush::Skip)) return FromErrno(errno);
    RegistryHive hive(temporaryPath, false);
    if (const int32_t changed = change(hive)) return changed;
    // Root's copy is for root and the admin group; anyone else's stays its own.
    if (::geteuid() == 0) {
        const gid_t group = m_readers.value_or(0);
        if (::chown(temporaryPath.c_str(), 0, group) != 0) return FromErrno(errno);
        if (::chmod(temporaryPath.c_str(), m_readers ? 0640 : 0600) != 0) return FromErrno(errno);
    } else if (::chmod(temporaryPath.c_str(), 0600) != 0) {
        return FromErrno(errno);
    }
    if (!copy.Publish()) return FromErrno(errno);
    ::fsync(folder.Get());
    return ERROR_SUCCESS;
}

}  // namespace Reg

/*
 * Writes the site's keys into a new folder and keeps the written file open, so that its size and
 * digest are taken from the same descriptor that Fd hands out. Create works through the runtime
 * folder's descriptor for making the folder and opening the file, and the destructor removes the
 * folder through it too.
 */
#include "SiteKeysFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "BeneathPath.h"
#include "GlobalsChecksum.h"
#include "GlobalsLog.h"
#include "ServiceLock.h"
#include "ServicePaths.h"
#include "TreeRemoval.h"
#include "UtilDigest.h"
#include "UtilIdentity.h"

namespace {
constexpr const char* KeysFileName = "site-keys.db";
constexpr const char* FolderPrefix = "deploy-keys-";

// The runtime folder no other user can change, or "" when there is none.
std::string RuntimeFolder() {
    if (::geteuid() == 0) return Svc::EnsureRunFolder() == 0 ? Svc::RunFolder() : std::string();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && *runtime == '/' ? std::string(runtime) + "/" : std::string();
}

}  // namespace

SiteKeysFile::~SiteKeysFile() {
    // The file is closed before its folder is removed. m_name is set as soon as the folder exists,
    // so a Create that failed later is cleaned up as well.
    m_file.Reset();
    if (!m_name.empty()) (void)TreeRemoval::RemoveBeneath(m_runtime.Get(), m_name.c_str());
}

bool SiteKeysFile::SiteHasKeysOfItsOwn() { return !Globals::CheckValueKeysAreBuiltIn(); }

bool SiteKeysFile::Fail(const std::string& why) {
    Globals::LogMessage("Unable to make a private folder for the site's keys: " + why);
    return false;
}

bool SiteKeysFile::Create() {
    const std::string runtime = RuntimeFolder();
    if (runtime.empty()) return Fail("there is no runtime folder");
    std::string why;
    m_runtime = Util::MachineFolderTrust().Open(runtime, why);
    if (!m_runtime.Valid()) return Fail(why);
    // A name already taken only moves the number on: process 812 tries deploy-keys-812-0, then
    // deploy-keys-812-1. Any other error ends Create, or the loop would not end.
    for (int n = 0; m_name.empty(); ++n) {
        const std::string name = FolderPrefix + std::to_string(::getpid()) + "-" + std::to_string(n);
        if (::mkdirat(m_runtime.Get(), name.c_str(), 0700) == 0) m_name = name;
        else if (errno != EEXIST) return Fail(runtime + name + ": " + std::strerror(errno));
    }
    const std::string path = runtime + m_name + "/" + KeysFileName;
    if (Globals::WriteCheckValueKeys(path) != 0) {
        Globals::LogMessage("Unable to write the site's keys for the workstations");
        return false;
    }
    m_file = BeneathPath::Open(m_runtime.Get(), m_name + "/" + KeysFileName, O_RDONLY);
    struct stat info {};
    if (!m_file.Valid() || ::fstat(m_file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        Globals::LogMessage("Unable to read the site's keys written for the workstations: " + path);
        return false;
    }
    m_size = static_cast<uint64_t>(info.st_size);
    m_md5 = Util::MD5SumOfOpenFile(m_file.Get());
    // Set last, so that Path stays "" on each failure above.
    m_path = path;
    return true;
}

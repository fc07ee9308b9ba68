#include "SiteKeysFile.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "GlobalsChecksum.h"
#include "GlobalsLog.h"

namespace {
constexpr const char* KeysFileName = "site-keys.db";

std::string PrivateTemporaryRoot() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && ::access(runtime, W_OK | X_OK) == 0) return runtime;
    const char* temporary = std::getenv("TMPDIR");
    return temporary && *temporary ? temporary : "/tmp";
}
}  // namespace

SiteKeysFile::~SiteKeysFile() {
    if (m_folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

bool SiteKeysFile::SiteHasKeysOfItsOwn() { return !Globals::CheckValueKeysAreBuiltIn(); }

bool SiteKeysFile::Create() {
    // mkdtemp makes the folder 0700: no other user sees the file even for a moment.
    std::string pattern = PrivateTemporaryRoot() + "/access-tessaly-keys-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        Globals::LogMessage("Unable to make a private folder for the site's keys in " + PrivateTemporaryRoot());
        return false;
    }
    m_folder = buffer.data();
    const std::string path = m_folder + "/" + KeysFileName;
    if (Globals::WriteCheckValueKeys(path) != 0) {
        Globals::LogMessage("Unable to write the site's keys for the workstations");
        return false;
    }
    m_path = path;
    return true;
}

/*
 * Remembers, per version, the signature of the last refusal met, and reports a refusal as new when
 * its signature differs from that mark.
 */
#include "DeployRefusals.h"

#include <sys/stat.h>

#include <map>

namespace {
std::map<int32_t, std::string>& Marks() {
    static std::map<int32_t, std::string> marks;
    return marks;
}

// The refusal's text with the state of the version's folder: a change of
// either makes another refusal.
std::string Signature(const std::string& text, const std::string& versionFolder) {
    std::string signature = text;
    struct stat info {};
    // Without a folder, or when stat fails, the signature is the text alone, so the same refusal
    // counts as new once the folder can be read.
    if (!versionFolder.empty() && ::stat(versionFolder.c_str(), &info) == 0)
        signature += '\0' + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "/" +
                     std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
    return signature;
}
}  // namespace

namespace DeployRefusals {
bool FirstTime(int32_t FrontendVersionID, const std::string& text, const std::string& versionFolder) {
    std::string signature = Signature(text, versionFolder);
    auto [mark, added] = Marks().try_emplace(FrontendVersionID, signature);
    if (added) return true;
    if (mark->second == signature) return false;
    // Only the latest signature is kept: refusals A, B, A of one version each return true.
    mark->second = std::move(signature);
    return true;
}

void Forget(int32_t FrontendVersionID) { Marks().erase(FrontendVersionID); }

void Clear() { Marks().clear(); }
}  // namespace DeployRefusals

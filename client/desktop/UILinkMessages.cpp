/*
 * Builds the parameter lists of a UI peer's two opening messages, in the order the header gives.
 */
#include "UILinkMessages.h"

#include "GlobalsChecksum.h"
#include "KnownFolders.h"
#include "ShellFolders.h"
#include "UtilIdentity.h"
#include "UtilUserFullName.h"

namespace UILinkMessages {
std::vector<std::string> HelloParams() { return {"QAV", "UI", Util::AppVersion()}; }

std::vector<std::string> LoginParams() {
    const std::string user = Util::FullUsername();
    std::string appData = ShellFolders::GetSpecialFolder(KnownFolders::CSIDL_LOCAL_APPDATA);
    // With no local folder the roaming one is sent, so the fourth parameter keeps its place.
    if (appData.empty()) appData = ShellFolders::GetSpecialFolder(KnownFolders::CSIDL_APPDATA);
    return {Globals::GenerateQAVChecksum(user), user, Util::UserFullName(), appData};
}
}  // namespace UILinkMessages

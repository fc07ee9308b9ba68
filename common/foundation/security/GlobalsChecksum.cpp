#include "GlobalsChecksum.h"

#include "RegistryKeys.h"
#include "SettingsModule.h"

#include "GlobalsErrors.h"
#include "UtilDigest.h"

namespace Globals {
namespace {
const CheckKeys BuiltInKeys{"Tq7#vW2k", "m9X!pR4z"};
// Separates the proof from every other check value of the links.
constexpr const char* ServerProofLabel = "QAV SERVER PROOF";
}  // namespace

const char* const BuiltInKeysWarning =
    "The check value keys are the built-in ones: any copy of this program can pose as this site's server. "
    "Set your own under SOFTWARE\\Access Tessaly.";

CheckKeys BuiltInCheckValueKeys() { return BuiltInKeys; }

CheckKeys CheckValueKeys() {
    // A site may set its own keys on every machine; the built-in values are
    // the defaults. The registry keeps what it read while the file is
    // unchanged, so a login costs no reading of the file.
    return {SettingsModule::MachineText(RegistryKeys::CheckValuePrefix, BuiltInKeys.first),
            SettingsModule::MachineText(RegistryKeys::CheckValueSuffix, BuiltInKeys.second)};
}

bool CheckValueKeysAreBuiltIn() { return CheckValueKeys() == BuiltInKeys; }

std::string GenerateQAVChecksum(const std::string& text) { return GenerateQAVChecksum(text, CheckValueKeys()); }

std::string GenerateQAVChecksum(const std::string& text, const CheckKeys& keys) {
    try {
        const std::string digest = Util::MD5SumAsHex(keys.first + text + keys.second);
        if (digest.size() != 32) RaiseError(5, "Globals.GenerateQAVChecksum", "Invalid digest");
        return digest.substr(0, 8) + digest.substr(24, 8);
    } catch (...) {
        HandleError("Globals.GenerateQAVChecksum", false);
        return {};
    }
}

std::string ServerLoginProof(const std::string& challenge, const std::string& loginToken) {
    return ServerLoginProof(challenge, loginToken, CheckValueKeys());
}

std::string ServerLoginProof(const std::string& challenge, const std::string& loginToken, const CheckKeys& keys) {
    return GenerateQAVChecksum(std::string(ServerProofLabel) + '\0' + challenge + '\0' + loginToken, keys);
}

std::string DestinationLocationToString(int32_t location) {
    switch (location) {
        case 1:
            return "USER_PROFILE";
        case 2:
            return "PROGRAM_FILES";
        case 3:
            return "CUSTOM";
        default:
            Util::ErrAssert(false, "DestinationLocationToString: Invalid location #" + std::to_string(location));
            return {};
    }
}
}  // namespace Globals

#include "GlobalsChecksum.h"

#include <sys/stat.h>

#include <optional>

#include "Registry.h"
#include "RegistryKeys.h"
#include "SecretsHive.h"
#include "SettingsModule.h"

#include "GlobalsErrors.h"
#include "UtilDigest.h"
#include "UtilRandom.h"

namespace Globals {
namespace {
const CheckKeys BuiltInKeys{"Tq7#vW2k", "m9X!pR4z"};
// Separates the proof from every other check value of the links.
constexpr const char* ServerProofLabel = "QAV SERVER PROOF";
// Letters and digits only, so that a key can be typed and pasted anywhere; 24
// of them carry well over 128 bits.
constexpr int32_t MadeKeyLength = 24;
constexpr int32_t ERROR_ALREADY_EXISTS = 183;
constexpr int32_t ERROR_NOT_FOUND = 1168;

// The keys read while a CheckKeysHeld lives on this thread.
struct HeldKeys {
    int32_t holders = 0;
    std::optional<CheckKeys> keys;
};

HeldKeys& Held() {
    thread_local HeldKeys held;
    return held;
}

CheckKeys ReadCheckValueKeys() {
    // A site may set its own keys on every machine; the built-in values are
    // the defaults. The registry keeps what it read while the file is
    // unchanged, so a login costs no reading of the file.
    return {SettingsModule::MachineText(RegistryKeys::CheckValuePrefix, BuiltInKeys.first),
            SettingsModule::MachineText(RegistryKeys::CheckValueSuffix, BuiltInKeys.second)};
}
}  // namespace

const char* const BuiltInKeysWarning =
    "Warning: The check value keys are the built-in ones: any copy of this program can pose as this site's server. "
    "Set your own under SOFTWARE\\Access Tessaly.";

CheckKeys BuiltInCheckValueKeys() { return BuiltInKeys; }

CheckKeys CheckValueKeys() {
    HeldKeys& held = Held();
    if (held.holders == 0) return ReadCheckValueKeys();
    if (!held.keys) held.keys = ReadCheckValueKeys();
    return *held.keys;
}

CheckKeysHeld::CheckKeysHeld() { ++Held().holders; }

CheckKeysHeld::~CheckKeysHeld() {
    HeldKeys& held = Held();
    if (--held.holders == 0) held.keys.reset();
}

bool CheckValueKeysAreBuiltIn() { return CheckValueKeys() == BuiltInKeys; }

int32_t MakeOwnCheckValueKeys(bool& made) {
    made = false;
    if (!CheckValueKeysAreBuiltIn()) return 0;
    const int32_t result =
        Reg::SetSecrets({{RegistryKeys::CheckValuePrefix, Reg::RegValue::String(Util::RandomString(MadeKeyLength))},
                         {RegistryKeys::CheckValueSuffix, Reg::RegValue::String(Util::RandomString(MadeKeyLength))}});
    made = result == 0;
    Held().keys.reset();
    return result;
}

int32_t WriteCheckValueKeys(const std::string& path) {
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) return ERROR_ALREADY_EXISTS;
    if (CheckValueKeysAreBuiltIn()) return ERROR_NOT_FOUND;
    const CheckKeys keys = CheckValueKeys();
    Reg::SecretsHive file(path);
    // Whoever takes the file over reads it as root; no group shares it meanwhile.
    file.SetReaderGroup(std::nullopt);
    return file.SetValues(Reg::SecretsHive::SecretKey(),
                          {{RegistryKeys::CheckValuePrefix, Reg::RegValue::String(keys.first)},
                           {RegistryKeys::CheckValueSuffix, Reg::RegValue::String(keys.second)}});
}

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

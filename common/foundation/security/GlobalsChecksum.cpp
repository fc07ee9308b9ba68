#include "GlobalsChecksum.h"

#include "RegistryKeys.h"
#include "SettingsModule.h"

#include "GlobalsErrors.h"
#include "UtilDigest.h"

namespace Globals {
std::pair<std::string, std::string> ReadCheckValueKeys() {
    // A site may set its own keys on every machine; the built-in values are the defaults.
    return {SettingsModule::MachineText(RegistryKeys::CheckValuePrefix, "Tq7#vW2k"),
            SettingsModule::MachineText(RegistryKeys::CheckValueSuffix, "m9X!pR4z")};
}

std::pair<std::string, std::string> CheckValueKeys() {
    // Read once per process: a login must not cost two hive reads.
    static const std::pair<std::string, std::string> keys = ReadCheckValueKeys();
    return keys;
}

std::string GenerateQAVChecksum(const std::string& text) {
    try {
        const auto [leading, trailing] = CheckValueKeys();
        const std::string digest = Util::MD5SumAsHex(leading + text + trailing);
        if (digest.size() != 32) RaiseError(5, "Globals.GenerateQAVChecksum", "Invalid digest");
        return digest.substr(0, 8) + digest.substr(24, 8);
    } catch (...) {
        HandleError("Globals.GenerateQAVChecksum", false);
        return {};
    }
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

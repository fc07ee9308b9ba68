/*
 * Reads and writes the machine-wide settings, which all sit under one key of HKEY_LOCAL_MACHINE.
 * GetLocalMachineReg hands out a fresh cRegistry already pointed at that key, and the other
 * functions add a value name, a default and, for writing, a type before they touch Value().
 * MachineText and MachineNumber report an exception and answer with the caller's fallback. The
 * secrets take another way: they go through the Reg functions, which answer with error codes
 * instead of raising.
 */
#include "SettingsModule.h"

#include "GlobalsErrors.h"
#include "Registry.h"
#include "RegistryHive.h"
#include "RegistryKeys.h"
#include "SecretsHive.h"

#include <unistd.h>

namespace SettingsModule {

cRegistry GetLocalMachineReg() {
    cRegistry reg;
    reg.ClassKey(cRegistry::HKEY_LOCAL_MACHINE);
    reg.SectionKey(RegistryKeys::AccessTessaly);
    return reg;
}

// Finds out by trying: it writes a number under the test name, and a refused write raises and
// gives false. A failed removal does not change the answer, since the write has already succeeded.
bool HasAdminPermissions() {
    cRegistry reg = GetLocalMachineReg();
    try {
        reg.ValueKey(RegistryKeys::PermissionTest);
        reg.ValueType(Reg::REG_DWORD);
        reg.Value(int32_t{0});
    } catch (...) {
        return false;
    }
    try {
        reg.DeleteValue();
    } catch (...) {
    }
    return true;
}

cRegistry MachineTextValue(const std::string& valueName) {
    cRegistry reg = GetLocalMachineReg();
    reg.ValueKey(valueName);
    // Needed before a write: a new object has type 0, which Value() refuses as a mismatch.
    reg.ValueType(Reg::REG_SZ);
    reg.Default(std::string());
    return reg;
}

std::string MachineText(const std::string& valueName, const std::string& fallback) {
    try {
        cRegistry reg = GetLocalMachineReg();
        reg.ValueKey(valueName);
        reg.Default(std::string());
        const cRegistry::Variant value = reg.Value();
        const std::string text = std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : "";
        return text.empty() ? fallback : text;
    } catch (...) {
        Globals::HandleError("SettingsModule.MachineText", false);
        return fallback;
    }
}

int32_t MachineNumber(const std::string& valueName, int32_t fallback) {
    try {
        cRegistry reg = GetLocalMachineReg();
        reg.ValueKey(valueName);
        reg.Default(int32_t{0});
        const cRegistry::Variant value = reg.Value();
        // Stays 0 for text or bytes, so these end in the fallback like a stored 0: with fallback
        // 30, a stored 0 reads as 30.
        int32_t number = 0;
        if (const auto* dword = std::get_if<int32_t>(&value)) number = *dword;
        else if (const auto* word = std::get_if<int16_t>(&value)) number = *word;
        return number == 0 ? fallback : number;
    } catch (...) {
        Globals::HandleError("SettingsModule.MachineNumber", false);
        return fallback;
    }
}

std::string PasswordPassphrase() {
    return MachineText(RegistryKeys::PasswordPassphrase, RegistryKeys::PasswordPassphraseDefault);
}

int32_t KeepSecretsApart() { return Reg::SecureSecrets(); }

int32_t TakeCheckValueKeysFrom(const std::string& path) {
    constexpr int32_t FileNotFound = 2;
    constexpr int32_t InvalidData = 13;
    // Opening a missing file read-only would answer "no such key": say what is missing.
    if (::access(path.c_str(), R_OK) != 0) return FileNotFound;
    Reg::RegistryHive source(path, Reg::RegistryHive::Kind::User);
    // Both keys are gathered before anything is stored, so a missing or empty second key returns
    // early and leaves this machine's pair as it was.
    std::vector<std::pair<std::string, Reg::RegValue>> keys;
    for (const char* name : {RegistryKeys::CheckValuePrefix, RegistryKeys::CheckValueSuffix}) {
        Reg::RegValue value;
        if (source.GetValue(Reg::SecretsHive::SecretKey(), name, value) != 0) return FileNotFound;
        if (value.Type != Reg::REG_SZ || value.AsString().empty()) return InvalidData;
        keys.emplace_back(name, value);
    }
    return Reg::SetSecrets(keys);
}

}  // namespace SettingsModule

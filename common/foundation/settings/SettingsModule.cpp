#include "SettingsModule.h"

#include "GlobalsErrors.h"
#include "Registry.h"
#include "RegistryKeys.h"

namespace SettingsModule {

cRegistry GetLocalMachineReg() {
    cRegistry reg;
    reg.ClassKey(cRegistry::HKEY_LOCAL_MACHINE);
    reg.SectionKey(RegistryKeys::AccessTessaly);
    return reg;
}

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

}  // namespace SettingsModule

#pragma once
// The settings room: the registry object (cRegistry), the one list of keys
// and values (RegistryKeys) and the machine-wide settings (SettingsModule).
//
// The machine-wide settings key and the test whether this user may write it.

#include <cstdint>
#include <string>

#include "cRegistry.h"

namespace SettingsModule {
// A new registry object on HKLM "SOFTWARE\Access Tessaly".
cRegistry GetLocalMachineReg();
// True when this user may write the machine-wide key (the test value is removed again).
bool HasAdminPermissions();
// The registry object of a REG_SZ setting under HKLM "SOFTWARE\Access
// Tessaly" (default ""), for reading and writing it.
cRegistry MachineTextValue(const std::string& valueName);
// A REG_SZ setting under HKLM "SOFTWARE\Access Tessaly"; fallback when unset or empty.
std::string MachineText(const std::string& valueName, const std::string& fallback);
// A REG_DWORD setting under HKLM "SOFTWARE\Access Tessaly"; fallback when
// unset, 0 or not a number.
int32_t MachineNumber(const std::string& valueName, int32_t fallback);
// The passphrase of stored passwords.
std::string PasswordPassphrase();
// Keeps the site's secrets (the check value keys and the passphrase) in
// their own file, which only root and the administrators group read: creates
// it when missing and moves there what the machine hive still holds. A
// Windows error code (0 on success).
int32_t KeepSecretsApart();
// Sets this machine's check value keys to those held by the settings file at
// path (a hive file carrying both under "SOFTWARE\Access Tessaly", as a
// deployment hands them over), both in one change of the secrets' file and
// keeping every other secret there. 0, 2 when the file or a key is missing,
// 13 when a key is not text or empty, else the secrets' write error.
int32_t TakeCheckValueKeysFrom(const std::string& path);
}  // namespace SettingsModule

/*
 * Turns passwords into storable text and back by joining AES with Base64; decryption undoes the
 * two steps in reverse order.
 */
#include "GlobalsPasswords.h"

#include "Base64Module.h"
#include "GlobalsErrors.h"
#include "SettingsModule.h"
#include "UtilCrypt.h"

namespace Globals {

std::string EncryptPassword(const std::string& password) {
    try {
        if (password.empty()) return {};
        const std::string encrypted = Util::AESEncrypt(password, SettingsModule::PasswordPassphrase());
        return Base64Module::EncodeString(encrypted, false);
    } catch (...) {
        HandleError("Globals.EncryptPassword", false);
        return {};
    }
}

std::string DecryptPassword(const std::string& stored) {
    try {
        if (stored.empty()) return {};
        const std::string encrypted = Base64Module::DecodeString(stored);
        // The passphrase must match the one used to encrypt, so changing the setting leaves
        // passwords stored earlier unreadable.
        return Util::AESDecrypt(encrypted, SettingsModule::PasswordPassphrase());
    } catch (...) {
        HandleError("Globals.DecryptPassword", false);
        return {};
    }
}

}  // namespace Globals

#pragma once
// What the system asks of the registry. Every call names its root and the key
// path below it ("SOFTWARE\Access Tessaly", parts separated by "\"); key and
// value names compare without regard to case and keep the case they were
// created with. The empty value name is the key's default value. Every call
// returns a Windows error code (Reg::ERROR_SUCCESS on success) and holds no
// handle between calls.

#include <cstdint>
#include <string>
#include <vector>

#include "RegistryTypes.h"

namespace Reg {

class IRegistry {
public:
    virtual ~IRegistry() = default;

    // Creates the key and every missing key above it; an existing key is success.
    virtual int32_t CreateKey(uint32_t root, const std::string& path) = 0;
    // 0 when the key exists, ERROR_FILE_NOT_FOUND when not.
    virtual int32_t OpenKey(uint32_t root, const std::string& path) = 0;
    // Deletes a key that has no subkeys, with its values; ERROR_ACCESS_DENIED when it has subkeys.
    virtual int32_t DeleteKey(uint32_t root, const std::string& path) = 0;
    // Creates the key when missing and sets the value; an existing value keeps its place in the
    // enumeration.
    virtual int32_t SetValue(uint32_t root, const std::string& path, const std::string& name,
                             const RegValue& value) = 0;
    virtual int32_t GetValue(uint32_t root, const std::string& path, const std::string& name,
                             RegValue& value) = 0;
    virtual int32_t DeleteValue(uint32_t root, const std::string& path, const std::string& name) = 0;
    // Subkey names sorted without regard to case.
    virtual int32_t EnumKeys(uint32_t root, const std::string& path, std::vector<std::string>& names) = 0;
    // Value names in the order the values were created.
    virtual int32_t EnumValues(uint32_t root, const std::string& path, std::vector<std::string>& names) = 0;

    // Conveniences over GetValue for readers that want a setting or its default.
    std::string GetString(uint32_t root, const std::string& path, const std::string& name,
                          const std::string& fallback = {});
    uint32_t GetDword(uint32_t root, const std::string& path, const std::string& name, uint32_t fallback = 0);
};

}  // namespace Reg

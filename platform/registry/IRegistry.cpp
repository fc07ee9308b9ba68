/*
 * Reads a setting through the virtual GetValue and gives the caller's fallback when the read fails
 * or the stored type does not fit.
 */
#include "IRegistry.h"

namespace Reg {

std::string IRegistry::GetString(uint32_t root, const std::string& path, const std::string& name,
                                 const std::string& fallback) {
    RegValue value;
    if (GetValue(root, path, name, value) != ERROR_SUCCESS) return fallback;
    if (value.Type != REG_SZ && value.Type != REG_EXPAND_SZ) return fallback;
    return value.AsString();
}

uint32_t IRegistry::GetDword(uint32_t root, const std::string& path, const std::string& name, uint32_t fallback) {
    RegValue value;
    if (GetValue(root, path, name, value) != ERROR_SUCCESS) return fallback;
    // Data shorter than four bytes counts as unset, even when typed REG_DWORD.
    if (value.Type != REG_DWORD || value.Data.size() < 4) return fallback;
    return value.AsDword();
}

}  // namespace Reg

#pragma once
// Root keys, value types, result codes and the value record of the registry layer.
//
// A value travels as its type and its data bytes, laid out as the system has
// always stored them: REG_SZ and REG_EXPAND_SZ are the UTF-8 text followed by
// one zero byte, REG_DWORD four bytes little-endian, REG_MULTI_SZ each string
// followed by a zero byte and one more zero byte at the end, REG_BINARY the
// bytes themselves. The helpers below build and read these forms.

#include <cstdint>
#include <string>
#include <vector>

namespace Reg {

// Predefined roots, numbered as callers and stored settings know them.
enum RootKey : uint32_t {
    HKEY_CLASSES_ROOT = 0x80000000u,
    HKEY_CURRENT_USER = 0x80000001u,
    HKEY_LOCAL_MACHINE = 0x80000002u,
    HKEY_USERS = 0x80000003u,
    HKEY_CURRENT_CONFIG = 0x80000005u,
};

enum ValueType : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
};

// Result codes (Windows error numbers).
constexpr int32_t ERROR_SUCCESS = 0;
constexpr int32_t ERROR_FILE_NOT_FOUND = 2;       // key or value missing
constexpr int32_t ERROR_ACCESS_DENIED = 5;        // hive not writable by this user; key has subkeys
constexpr int32_t ERROR_INVALID_HANDLE = 6;       // a root this machine does not keep
constexpr int32_t ERROR_INVALID_PARAMETER = 87;   // empty or over-long name
constexpr int32_t ERROR_BUSY = 170;               // hive locked longer than the busy timeout
constexpr int32_t ERROR_BADDB = 1009;             // hive file unreadable or corrupt

// Longest key name component and value name accepted.
constexpr size_t MaxKeyNameLength = 255;
constexpr size_t MaxValueNameLength = 16383;

struct RegValue {
    uint32_t Type = REG_NONE;
    std::string Data;  // bytes

    static RegValue String(const std::string& text, uint32_t type = REG_SZ);
    static RegValue Dword(uint32_t value);
    static RegValue Binary(const std::string& bytes);
    static RegValue MultiString(const std::vector<std::string>& strings);

    // The text up to the first zero byte (REG_SZ, REG_EXPAND_SZ).
    std::string AsString() const;
    // The four bytes little-endian; 0 when the data is shorter.
    uint32_t AsDword() const;
    std::vector<std::string> AsMultiString() const;
};

}  // namespace Reg

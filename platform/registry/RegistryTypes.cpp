/*
 * Packs text, numbers and lists into a value's data bytes and reads them back; the readers go by
 * the bytes alone, not by Type, and accept data that lacks its ending zero.
 */
#include "RegistryTypes.h"

namespace Reg {

RegValue RegValue::String(const std::string& text, uint32_t type) {
    RegValue value;
    value.Type = type;
    value.Data = text;
    value.Data.push_back('\0');
    return value;
}

RegValue RegValue::Dword(uint32_t number) {
    RegValue value;
    value.Type = REG_DWORD;
    // Shifting gives the lowest byte first whatever the machine's own order: 0x12345678 is stored
    // as 78 56 34 12.
    for (int i = 0; i < 4; ++i) value.Data.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
    return value;
}

RegValue RegValue::Binary(const std::string& bytes) {
    RegValue value;
    value.Type = REG_BINARY;
    value.Data = bytes;
    return value;
}

RegValue RegValue::MultiString(const std::vector<std::string>& strings) {
    RegValue value;
    value.Type = REG_MULTI_SZ;
    for (const auto& s : strings) {
        value.Data += s;
        value.Data.push_back('\0');
    }
    // For an empty list this is the only byte, and AsMultiString reads it back as an empty list.
    value.Data.push_back('\0');
    return value;
}

std::string RegValue::AsString() const {
    const auto zero = Data.find('\0');
    return zero == std::string::npos ? Data : Data.substr(0, zero);
}

uint32_t RegValue::AsDword() const {
    if (Data.size() < 4) return 0;
    uint32_t number = 0;
    // Without the step through unsigned char, a byte of 0x80 or more could be sign-extended and
    // set the higher bits too.
    for (int i = 0; i < 4; ++i) number |= static_cast<uint32_t>(static_cast<unsigned char>(Data[i])) << (8 * i);
    return number;
}

std::vector<std::string> RegValue::AsMultiString() const {
    std::vector<std::string> strings;
    size_t start = 0;
    while (start < Data.size()) {
        const auto zero = Data.find('\0', start);
        const size_t end = zero == std::string::npos ? Data.size() : zero;
        if (end == start) break;  // the empty string ends the list
        strings.push_back(Data.substr(start, end - start));
        start = end + 1;
    }
    return strings;
}

}  // namespace Reg

/*
 * Stateless conversions for socket code: errno values to Winsock-style codes, and IPv4 addresses
 * in network order to dotted text and back.
 */
#include "WinsockModule.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "GlobalsErrors.h"

namespace WinsockModule {
int32_t ErrorCode(int e) { return Win32::ErrnoToWinsock(e); }

std::string AddressToText(uint32_t address) {
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &in, text, sizeof(text)) || !*text) return "255.255.255.255";
    return text;
}

bool ParseAddress(const std::string& text, uint32_t& address) {
    // Shortened forms pass too: "127.1" is read as 127.0.0.1.
    const in_addr_t value = ::inet_addr(text.c_str());
    if (value == INADDR_NONE) return false;
    address = value;
    return true;
}
}  // namespace WinsockModule

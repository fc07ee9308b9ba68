#pragma once
// Addresses and error codes of sockets in the forms the rest of the system
// uses: dotted IPv4 text and the classic numbering of socket errors.

#include <cstdint>
#include <string>

namespace WinsockModule {
// The error code for an errno value, in the numbering the rest of the system
// uses for socket errors (10061 connection refused ...): Win32::ErrnoToWinsock.
int32_t ErrorCode(int errnoValue);
// Dotted text of an address in network order.
std::string AddressToText(uint32_t address);
// True with the address when text is a dotted address; "255.255.255.255" is
// not taken for one, as the classic parser cannot tell it from a failure.
bool ParseAddress(const std::string& text, uint32_t& address);
}  // namespace WinsockModule

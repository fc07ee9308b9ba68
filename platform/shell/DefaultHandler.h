#pragma once
// Opening a document or an address with the desktop's default handler
// (xdg-open, found on PATH). The handler is started from an argument vector and
// detached; the result is a Windows error code (2 when no handler exists).

#include <cstdint>
#include <string>

namespace DefaultHandler {
int32_t Open(const std::string& target);
}  // namespace DefaultHandler

#pragma once
// The two parsers of the server's "FRONTEND_ADD" fields.

#include <cstdint>
#include <string>

#include "LongVector.h"

namespace Globals {
// A new LongVector filled by LongVector::FromString with the text and the separator.
LongVector StringToLongVector(const std::string& text, const std::string& separator);
}  // namespace Globals

// The destination of user copies named by the text, trimmed and in any case:
// "USER_PROFILE" 1, "PROGRAM_FILES" 2, "CUSTOM" 3. Any other text is a failed
// assertion ("StringToDestinationLocation: Invalid location \"<text>\"") and 0.
int32_t StringToDestinationLocation(const std::string& text);

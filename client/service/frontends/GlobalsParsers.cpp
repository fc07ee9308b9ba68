/*
 * Turns two text fields of the server's order into values: a list, whose splitting is left to
 * LongVector, and a small number for a destination keyword.
 */
#include "GlobalsParsers.h"

#include "GlobalsErrors.h"
#include "UtilText.h"

namespace Globals {
LongVector StringToLongVector(const std::string& text, const std::string& separator) {
    LongVector vector;
    vector.FromString(text, separator);
    return vector;
}
}  // namespace Globals

int32_t StringToDestinationLocation(const std::string& text) {
    const std::string location = Util::UCase(Util::Trim(text));
    if (location == "USER_PROFILE") return 1;
    if (location == "PROGRAM_FILES") return 2;
    if (location == "CUSTOM") return 3;
    // The message quotes the text as it came, before trimming and upper-casing.
    Util::ErrAssert(false, "StringToDestinationLocation: Invalid location \"" + text + "\"");
    return 0;
}

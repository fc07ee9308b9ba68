#pragma once
// The message layout of every link: context, NUL, command, NUL, parameters
// joined with NUL. Messages are bytes; text parameters are UTF-8, so any
// character can travel; file data travels as raw bytes.
//
// "Byte text" below is a std::string used as bytes (one character per byte).
// "Packed" data is the same bytes as the socket layer sends them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "JetValue.h"

namespace Util {
// context + NUL + cmd + NUL + data. A NUL in context or cmd is reported as an
// assertion and the message is built all the same.
std::string BuildMessage(const std::string& context, const std::string& cmd, const std::string& data);
// The same, made in message (whose room is reused).
void BuildMessageInto(std::string& message, const std::string& context, const std::string& cmd, const std::string& data);
// Splits at the first two NULs; cmd is trimmed and upper-cased, context and
// data are left as they are (further NULs stay in data). Each part is copied
// once, into strings that keep their room (data is a file block's size).
// message must not lie in context, cmd or data.
void SplitMessage(std::string_view message, std::string& context, std::string& cmd, std::string& data);
// Parameters joined with NUL between them (no NUL after the last).
std::string JoinParams(const std::vector<std::string>& params);
// data split at every NUL into a 0-based list; empty data gives no parameter.
std::vector<std::string> SplitParams(const std::string& data);
// The same, into params, whose texts keep their room (a loop that cuts
// every message it receives reuses one list).
void SplitParamsInto(std::string_view data, std::vector<std::string>& params);

// Byte text to packed form: an odd length gains one NUL so that the packed
// data is whole 16-bit units.
std::string WideToNarrow(const std::string& text);
// Packed form back to byte text, byte for byte.
std::string NarrowToWide(const std::string& packed);
// The value's 4 bytes, least significant first.
std::string LongToString(int32_t value);
// The 32-bit value whose bytes, least significant first, are the 4 characters;
// another length is reported as an assertion and gives 0.
int32_t StringToLong(const std::string& text);

template <typename T>
T Nz(const std::optional<T>& value, const T& defaultValue) {
    return value ? *value : defaultValue;
}
// Null for an empty text, else the text: what a text column that may be Null
// is written with.
Jet::Value NullIfEmpty(const std::string& text);

// The name of a window's unload reason for log lines.
std::string UnloadModeToString(int16_t mode);
// The whole file as bytes. Errors: 5 for an empty path, 53 when the file does
// not exist, 6 when limitSize and the file holds 1048576 bytes or more; with
// ignoreErrors every failure gives what was read so far (possibly "").
std::string ReadFromFile(const std::string& path, bool limitSize, bool ignoreErrors);
}  // namespace Util

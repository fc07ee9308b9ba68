#pragma once
// The run-time error numbers that the language runtime of the original system
// raised by itself (bad positions, bad conversions, missing objects), with
// their standard texts. The system's own numbers live in ErrNum (ErrorRecord.h).

#include <cstdint>
#include <string>

namespace RuntimeError {
constexpr int32_t InvalidProcedureCall = 5;
constexpr int32_t Overflow = 6;
constexpr int32_t SubscriptOutOfRange = 9;
constexpr int32_t TypeMismatch = 13;
constexpr int32_t FileNotFound = 53;
constexpr int32_t ObjectNotSet = 91;
constexpr int32_t InvalidUseOfNull = 94;
constexpr int32_t ObjectRequired = 424;
constexpr int32_t MethodNotSupported = 438;

// The standard text of one of the numbers above ("Subscript out of range" ...).
std::string Description(int32_t number);

// Raises the error with its standard text; source is "Class.Member".
[[noreturn]] void Raise(int32_t number, const std::string& source);
}  // namespace RuntimeError

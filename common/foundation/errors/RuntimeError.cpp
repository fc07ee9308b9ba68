/*
 * Pairs a run-time error number with its fixed text and raises both through RaiseError, so a trap
 * receives them as a QAVError.
 */
#include "RuntimeError.h"

#include "ErrorRecord.h"

namespace RuntimeError {
std::string Description(int32_t number) {
    switch (number) {
    case InvalidProcedureCall: return "Invalid procedure call or argument";
    case Overflow: return "Overflow";
    case SubscriptOutOfRange: return "Subscript out of range";
    case TypeMismatch: return "Type mismatch";
    case FileNotFound: return "File not found";
    case ObjectNotSet: return "Object variable or With block variable not set";
    case InvalidUseOfNull: return "Invalid use of Null";
    case ObjectRequired: return "Object required";
    case MethodNotSupported: return "Object doesn't support this property or method";
    // A number without a case above, such as 7, gets this text, so Raise has a description for
    // whatever it is given.
    default: return "Application-defined or object-defined error";
    }
}

void Raise(int32_t number, const std::string& source) { RaiseError(number, source, Description(number)); }
}  // namespace RuntimeError

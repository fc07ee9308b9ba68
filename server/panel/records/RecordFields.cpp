/*
 * Converts single columns of a row to plain C++ values. The Required readers share one Null check
 * that runs before the conversion, so a Null never reaches their ToLong, ToBool or ToText.
 */
#include "RecordFields.h"

#include "RuntimeError.h"

namespace RecordFields {
namespace {
Jet::Value Required(const Jet::Recordset& rs, const std::string& column, const std::string& source) {
    Jet::Value value = rs.Field(column);
    if (Jet::IsNull(value)) RuntimeError::Raise(RuntimeError::InvalidUseOfNull, source);
    return value;
}
}  // namespace

int32_t RequiredLong(const Jet::Recordset& rs, const std::string& column, const std::string& source) {
    return static_cast<int32_t>(Jet::ToLong(Required(rs, column, source)));
}

bool RequiredBool(const Jet::Recordset& rs, const std::string& column, const std::string& source) {
    return Jet::ToBool(Required(rs, column, source));
}

std::string RequiredText(const Jet::Recordset& rs, const std::string& column, const std::string& source) {
    return Jet::ToText(Required(rs, column, source));
}

// Jet::ToText itself turns Null into an empty text, so the answer does not tell the two apart.
std::string TextOrEmpty(const Jet::Recordset& rs, const std::string& column) {
    return Jet::ToText(rs.Field(column));
}
}  // namespace RecordFields

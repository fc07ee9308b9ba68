#pragma once
// Reading the columns of a record's row with the panel's storage rules: a
// column that may be Null reads Null as an empty text, and a column that must
// hold a value raises error 94 (invalid use of Null) naming the record's
// procedure when it holds none.

#include <cstdint>
#include <string>

#include "platform/jet/Recordset.h"

namespace RecordFields {
int32_t RequiredLong(const Jet::Recordset& rs, const std::string& column, const std::string& source);
bool RequiredBool(const Jet::Recordset& rs, const std::string& column, const std::string& source);
std::string RequiredText(const Jet::Recordset& rs, const std::string& column, const std::string& source);
std::string TextOrEmpty(const Jet::Recordset& rs, const std::string& column);
}  // namespace RecordFields

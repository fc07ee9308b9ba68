#pragma once
// Values between the database layer and the grid: a stored date becomes a
// date Variant (so it sorts as a date), Null stays Null.

#include "Variant.h"
#include "platform/jet/JetValue.h"

namespace BoundGridValues {
Variant ToVariant(const Jet::Value& value);
Jet::Value ToJet(const Variant& value);
}  // namespace BoundGridValues

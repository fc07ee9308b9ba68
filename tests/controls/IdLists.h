#pragma once
// Identifier lists written out in tests and gallery scenes.

#include <cstdint>
#include <vector>

#include "LongVector.h"

inline LongVector Ids(const std::vector<int32_t>& ids) {
    LongVector v;
    for (int32_t id : ids) v.Add(id);
    return v;
}

inline std::vector<int32_t> Values(const LongVector& v) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < v.Count(); ++i) out.push_back(v.Item(i));
    return out;
}

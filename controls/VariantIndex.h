#pragma once
// Finds the first of many values that equals a value, as a scan with
// Variant::Equals would, without scanning: values are kept in buckets by a key
// that equal values share (the number, the text, the object), and only the
// bucket's values are compared. Null is never added (it equals nothing).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Variant.h"

class VariantIndex {
public:
    // Adds value at position; positions are added in ascending order.
    void Add(const Variant& value, int32_t position);
    // The lowest position whose value equals value; -1 when none does.
    int32_t First(const Variant& value) const;
    void Clear() { m_buckets.clear(); }

private:
    using Bucket = std::vector<std::pair<Variant, int32_t>>;
    // The bucket keys a value may be found under: Empty equals both 0 and the
    // empty text, so it has two.
    static std::vector<std::string> KeysOf(const Variant& value);

    std::unordered_map<std::string, Bucket> m_buckets;
};

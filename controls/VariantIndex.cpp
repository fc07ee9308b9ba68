/*
 * Turns a value into string keys and files it with its position in the bucket of each key. First
 * visits only the buckets for the sought value's keys and lets Variant::Equals confirm a
 * candidate. The prefixes keep the number 5 and the text "5" in separate buckets.
 */
#include "VariantIndex.h"

#include <cstring>

namespace {

std::string NumberKey(double number) {
    if (number == 0) number = 0;  // -0 and 0 are one number
    std::string key = "n:";
    // The raw bytes keep the full precision, which a number written as text could lose.
    key.append(reinterpret_cast<const char*>(&number), sizeof number);
    return key;
}

}  // namespace

std::vector<std::string> VariantIndex::KeysOf(const Variant& value) {
    switch (value.GetKind()) {
        case Variant::Kind::Null:
            return {};
        case Variant::Kind::Empty:
            return {NumberKey(0), "t:"};
        case Variant::Kind::Text:
            return {"t:" + value.ToString()};
        case Variant::Kind::Object:
            return {"o:" + std::to_string(reinterpret_cast<uintptr_t>(value.ToObject().get()))};
        default:
            return {NumberKey(value.ToDouble())};
    }
}

void VariantIndex::Add(const Variant& value, int32_t position) {
    for (const std::string& key : KeysOf(value)) m_buckets[key].emplace_back(value, position);
}

int32_t VariantIndex::First(const Variant& value) const {
    int32_t first = -1;
    for (const std::string& key : KeysOf(value)) {
        const auto bucket = m_buckets.find(key);
        if (bucket == m_buckets.end()) continue;
        for (const auto& [candidate, position] : bucket->second) {
            // Positions ascend within a bucket, so nothing further on can beat a match already
            // found under Empty's other key.
            if (first >= 0 && position >= first) break;
            if (candidate.Equals(value)) {
                first = position;
                break;
            }
        }
    }
    return first;
}

#pragma once
// The keys of a bound grid's rows, in the source's order: all that the grid
// keeps of each row. Whole-number keys (the repository's identifiers) take
// eight bytes each; other keys are kept as values.

#include <cstdint>
#include <optional>
#include <vector>

#include "Variant.h"
#include "platform/jet/JetValue.h"

class BoundGridKeys {
public:
    void Clear();
    void Reserve(size_t count);
    void Add(const Jet::Value& key);
    int32_t Count() const;
    // The key of item (from 1) as the database layer and as the grid take it.
    Jet::Value ValueAt(int32_t item) const;
    Variant At(int32_t item) const;
    // The first item with the key; 0 when none has it.
    int32_t ItemOf(const Variant& key) const;
    int32_t ItemOf(const Jet::Value& key) const;
    // Every item whose key equals value as Variant::Equals compares, ascending.
    std::vector<int32_t> ItemsWithValue(const Variant& value) const;
    // Item leaves; those after it move down by one.
    void Erase(int32_t item);
    // The keys of newer go before these, in newer's order.
    void InsertFront(const BoundGridKeys& newer);

private:
    void MakeGeneral();
    // The whole number that a number, Empty or a Boolean equals; none for
    // anything else (a text never equals a number).
    static std::optional<int64_t> WholeNumberOf(const Variant& value);
    std::vector<int32_t> ItemsWithNumber(int64_t wanted) const;

    bool m_numeric = true;
    // Whole-number keys that only rise or only fall (the usual order of a
    // log or a table) are found by halving instead of a scan.
    bool m_rising = true;
    bool m_falling = true;
    std::vector<int64_t> m_numbers;
    std::vector<Jet::Value> m_values;
};

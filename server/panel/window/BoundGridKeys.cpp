/*
 * Keeps the keys in one of two forms: a plain vector of integers while every key added is a whole
 * number, or a vector of general values from the first other key on. The change is one-way until
 * Clear. While in the integer form, two flags record whether the keys strictly rise or fall, which
 * lets ItemsWithNumber search by halving; methods that add keys must keep these flags true to the
 * order. Items count from 1, vector indexes from 0.
 */
#include "BoundGridKeys.h"

#include "BoundGridValues.h"

#include <algorithm>
#include <cmath>

void BoundGridKeys::Clear() {
    m_numeric = true;
    m_rising = true;
    m_falling = true;
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<int64_t>().swap(m_numbers);
    std::vector<Jet::Value>().swap(m_values);
}

// Has no effect once the keys are in the general form.
void BoundGridKeys::Reserve(size_t count) {
    if (m_numeric) m_numbers.reserve(count);
}

void BoundGridKeys::Add(const Jet::Value& key) {
    if (m_numeric && std::holds_alternative<int64_t>(key)) {
        const int64_t number = std::get<int64_t>(key);
        if (!m_numbers.empty()) {
            // Both flags start true and each key can only clear them. For 5, 7, 6 the 7 ends
            // falling and the 6 ends rising; an equal neighbour ends both.
            m_rising = m_rising && number > m_numbers.back();
            m_falling = m_falling && number < m_numbers.back();
        }
        m_numbers.push_back(number);
        return;
    }
    if (m_numeric) MakeGeneral();
    m_values.push_back(key);
}

void BoundGridKeys::MakeGeneral() {
    m_numeric = false;
    // One more than the present keys, for the key that forced the change and is added next.
    m_values.reserve(m_numbers.size() + 1);
    for (int64_t number : m_numbers) m_values.emplace_back(number);
    std::vector<int64_t>().swap(m_numbers);
}

int32_t BoundGridKeys::Count() const {
    return static_cast<int32_t>(m_numeric ? m_numbers.size() : m_values.size());
}

// An item out of range gives Null here but Empty in At.
Jet::Value BoundGridKeys::ValueAt(int32_t item) const {
    if (item < 1 || item > Count()) return Jet::Null{};
    return m_numeric ? Jet::Value(m_numbers[item - 1]) : m_values[item - 1];
}

Variant BoundGridKeys::At(int32_t item) const {
    if (item < 1 || item > Count()) return {};
    return BoundGridValues::ToVariant(ValueAt(item));
}

int32_t BoundGridKeys::ItemOf(const Variant& key) const {
    // Empty and Null identify no row, whereas ItemsWithValue takes Empty as 0 among whole-number
    // keys.
    if (key.IsEmpty() || key.IsNull()) return 0;
    if (m_numeric) {
        if (!key.IsNumber()) return 0;
        const int64_t wanted = key.ToInteger64();
        for (size_t i = 0; i < m_numbers.size(); ++i) {
            if (m_numbers[i] == wanted) return static_cast<int32_t>(i + 1);
        }
        return 0;
    }
    for (size_t i = 0; i < m_values.size(); ++i) {
        if (BoundGridValues::ToVariant(m_values[i]).Equals(key)) return static_cast<int32_t>(i + 1);
    }
    return 0;
}

int32_t BoundGridKeys::ItemOf(const Jet::Value& key) const { return ItemOf(BoundGridValues::ToVariant(key)); }

std::optional<int64_t> BoundGridKeys::WholeNumberOf(const Variant& value) {
    if (value.IsEmpty()) return 0;
    if (value.IsNull() || value.IsObject() || !value.IsNumber()) return std::nullopt;
    const double number = value.ToDouble();
    // 2.0 equals the key 2, but 2.5 can equal no whole number.
    if (number != std::floor(number)) return std::nullopt;
    return value.ToInteger64();
}

std::vector<int32_t> BoundGridKeys::ItemsWithNumber(int64_t wanted) const {
    std::vector<int32_t> items;
    if (m_rising || m_falling) {
        // Falling keys need the reversed comparison. In 9, 7, 4 the search for 7 stops at index 1,
        // which is item 2. Strict order means there is at most one match.
        const auto found = m_rising ? std::lower_bound(m_numbers.begin(), m_numbers.end(), wanted)
                                    : std::lower_bound(m_numbers.begin(), m_numbers.end(), wanted, std::greater<>());
        if (found != m_numbers.end() && *found == wanted)
            items.push_back(static_cast<int32_t>(found - m_numbers.begin()) + 1);
        return items;
    }
    for (size_t i = 0; i < m_numbers.size(); ++i) {
        if (m_numbers[i] == wanted) items.push_back(static_cast<int32_t>(i + 1));
    }
    return items;
}

std::vector<int32_t> BoundGridKeys::ItemsWithValue(const Variant& value) const {
    if (m_numeric) {
        const std::optional<int64_t> wanted = WholeNumberOf(value);
        return wanted ? ItemsWithNumber(*wanted) : std::vector<int32_t>{};
    }
    std::vector<int32_t> items;
    for (size_t i = 0; i < m_values.size(); ++i) {
        if (BoundGridValues::ToVariant(m_values[i]).Equals(value)) items.push_back(static_cast<int32_t>(i + 1));
    }
    return items;
}

// Removing a key cannot break a rising or falling order, so the flags stay valid.
void BoundGridKeys::Erase(int32_t item) {
    if (item < 1 || item > Count()) return;
    if (m_numeric)
        m_numbers.erase(m_numbers.begin() + (item - 1));
    else
        m_values.erase(m_values.begin() + (item - 1));
}

void BoundGridKeys::InsertFront(const BoundGridKeys& newer) {
    if (newer.Count() == 0) return;
    if (m_numeric && newer.m_numeric) {
        const bool empty = m_numbers.empty();
        // The joined list keeps its direction only if both parts have it and the seam does too:
        // 12, 11 before 10, 9 still falls because 11 > 10. The empty test comes first because
        // front() needs an element.
        m_rising = newer.m_rising && m_rising && (empty || newer.m_numbers.back() < m_numbers.front());
        m_falling = newer.m_falling && m_falling && (empty || newer.m_numbers.back() > m_numbers.front());
        m_numbers.insert(m_numbers.begin(), newer.m_numbers.begin(), newer.m_numbers.end());
        return;
    }
    if (m_numeric) MakeGeneral();
    std::vector<Jet::Value> front;
    front.reserve(newer.Count());
    // ValueAt reads either form, so newer may still hold integers.
    for (int32_t item = 1; item <= newer.Count(); ++item) front.push_back(newer.ValueAt(item));
    m_values.insert(m_values.begin(), front.begin(), front.end());
}

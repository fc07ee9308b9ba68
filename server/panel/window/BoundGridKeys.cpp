#include "BoundGridKeys.h"

#include "BoundGridValues.h"

void BoundGridKeys::Clear() {
    m_numeric = true;
    std::vector<int64_t>().swap(m_numbers);
    std::vector<Jet::Value>().swap(m_values);
}

void BoundGridKeys::Reserve(size_t count) {
    if (m_numeric) m_numbers.reserve(count);
}

void BoundGridKeys::Add(const Jet::Value& key) {
    if (m_numeric && std::holds_alternative<int64_t>(key)) {
        m_numbers.push_back(std::get<int64_t>(key));
        return;
    }
    if (m_numeric) MakeGeneral();
    m_values.push_back(key);
}

void BoundGridKeys::MakeGeneral() {
    m_numeric = false;
    m_values.reserve(m_numbers.size() + 1);
    for (int64_t number : m_numbers) m_values.emplace_back(number);
    std::vector<int64_t>().swap(m_numbers);
}

int32_t BoundGridKeys::Count() const {
    return static_cast<int32_t>(m_numeric ? m_numbers.size() : m_values.size());
}

Jet::Value BoundGridKeys::ValueAt(int32_t item) const {
    if (item < 1 || item > Count()) return Jet::Null{};
    return m_numeric ? Jet::Value(m_numbers[item - 1]) : m_values[item - 1];
}

Variant BoundGridKeys::At(int32_t item) const {
    if (item < 1 || item > Count()) return {};
    return BoundGridValues::ToVariant(ValueAt(item));
}

int32_t BoundGridKeys::ItemOf(const Variant& key) const {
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

void BoundGridKeys::Erase(int32_t item) {
    if (item < 1 || item > Count()) return;
    if (m_numeric)
        m_numbers.erase(m_numbers.begin() + (item - 1));
    else
        m_values.erase(m_values.begin() + (item - 1));
}

#pragma once
// The storage shared by StringVector, LongVector and VariantVector: a 0-based
// array that may hold more positions than items.
//
//   - A new storage, and Clear, hold no positions (highest reserved position -1).
//   - Adding to a full storage grows it, keeping its content, by 100 positions
//     while the highest reserved position is 100 or less, otherwise by as many
//     positions as the highest reserved position (it doubles):
//     -1, 99, 199, 398, 796, ...
//   - Removing an item, or replacing the content, leaves exactly Count positions.
// Newly reserved positions hold T's empty value. Valid positions for reading
// and writing items are 0 to Count - 1; anything else is error 9.
//
// Also the quicksort behind the lists' Sort members: a random pivot and the
// partition loop that moves a "hole" between the two ends.

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "RuntimeError.h"

template <class T>
class VectorStorage {
public:
    int32_t Count() const { return m_count; }
    int32_t HighestReserved() const { return static_cast<int32_t>(m_items.size()) - 1; }

    // Releases the storage.
    void Clear() {
        m_items.clear();
        m_items.shrink_to_fit();
        m_count = 0;
    }

    // The item at index; error 9 (raised under source) outside 0 to Count - 1.
    T& At(int32_t index, const char* source) {
        if (index < 0 || index >= m_count) RuntimeError::Raise(RuntimeError::SubscriptOutOfRange, source);
        return m_items[static_cast<size_t>(index)];
    }
    const T& At(int32_t index, const char* source) const {
        if (index < 0 || index >= m_count) RuntimeError::Raise(RuntimeError::SubscriptOutOfRange, source);
        return m_items[static_cast<size_t>(index)];
    }
    // Unchecked access for the list's own loops (index below Count).
    T& operator[](int32_t index) { return m_items[static_cast<size_t>(index)]; }
    const T& operator[](int32_t index) const { return m_items[static_cast<size_t>(index)]; }

    // Appends value, growing the storage by the rule above; returns its position.
    int32_t Add(T value, const char* source) {
        if (m_count == std::numeric_limits<int32_t>::max()) RuntimeError::Raise(RuntimeError::Overflow, source);
        if (HighestReserved() < m_count) Grow(source);
        m_items[static_cast<size_t>(m_count)] = std::move(value);
        return m_count++;
    }

    // Removes the item at index (ignored outside 0 to Count - 1); later items
    // move down and the storage is cut to the new count.
    void Remove(int32_t index) {
        if (index < 0 || index >= m_count) return;
        m_items.erase(m_items.begin() + index);
        --m_count;
        m_items.resize(static_cast<size_t>(m_count));
        m_items.shrink_to_fit();
    }

    // Replaces the content by exactly count empty positions, all of them items.
    void ReplaceWithEmpty(int32_t count) {
        std::vector<T> fresh(static_cast<size_t>(count));
        m_items.swap(fresh);
        m_count = count;
    }

    void Reverse() {
        for (int32_t i = 0; i <= (m_count - 1) / 2 && m_count > 0; ++i) {
            std::swap(m_items[static_cast<size_t>(i)], m_items[static_cast<size_t>(m_count - 1 - i)]);
        }
    }

    // Sorts positions 0 to Count - 1 ascending by compare(a, b) (<0, 0, >0).
    template <class Compare>
    void QuickSort(Compare compare) {
        if (m_count > 1) QuickSortRange(0, m_count - 1, compare);
    }

private:
    void Grow(const char* source) {
        const int64_t highest = HighestReserved();
        const int64_t grown = highest <= 100 ? highest + 100 : highest * 2;
        if (grown >= std::numeric_limits<int32_t>::max()) RuntimeError::Raise(RuntimeError::Overflow, source);
        const size_t positions = static_cast<size_t>(grown + 1);
        m_items.reserve(positions);
        m_items.resize(positions);
    }

    static std::mt19937& Random() {
        static std::mt19937 generator{std::random_device{}()};
        return generator;
    }

    // One quicksort step over min..max. The pivot's value is held aside and its
    // position filled from min, which leaves a hole at lo; the loop moves the
    // hole between the ends until they meet, then puts the pivot there. The
    // smaller side is sorted by recursion and the larger one by the loop, so
    // the stack stays shallow whatever the pivots.
    template <class Compare>
    void QuickSortRange(int32_t min, int32_t max, Compare& compare) {
        std::uniform_real_distribution<double> fraction(0.0, 1.0);
        while (max > min) {
            int32_t pivotAt = static_cast<int32_t>((max - min + 1) * fraction(Random())) + min;
            if (pivotAt > max) pivotAt = max;
            T pivot = std::move(m_items[static_cast<size_t>(pivotAt)]);
            if (pivotAt != min) m_items[static_cast<size_t>(pivotAt)] = std::move(m_items[static_cast<size_t>(min)]);
            int32_t lo = min;
            int32_t hi = max;
            for (;;) {
                while (hi > lo && compare(m_items[static_cast<size_t>(hi)], pivot) >= 0) --hi;
                if (hi <= lo) {
                    m_items[static_cast<size_t>(lo)] = std::move(pivot);
                    break;
                }
                m_items[static_cast<size_t>(lo)] = std::move(m_items[static_cast<size_t>(hi)]);
                ++lo;
                while (lo < hi && compare(m_items[static_cast<size_t>(lo)], pivot) < 0) ++lo;
                if (lo >= hi) {
                    lo = hi;
                    m_items[static_cast<size_t>(hi)] = std::move(pivot);
                    break;
                }
                m_items[static_cast<size_t>(hi)] = std::move(m_items[static_cast<size_t>(lo)]);
            }
            if (lo - min < max - lo) {
                QuickSortRange(min, lo - 1, compare);
                min = lo + 1;
            } else {
                QuickSortRange(lo + 1, max, compare);
                max = lo - 1;
            }
        }
    }

    std::vector<T> m_items;  // size = highest reserved position + 1
    int32_t m_count = 0;
};

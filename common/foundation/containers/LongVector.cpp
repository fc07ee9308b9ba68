/*
 * Fills, searches, sorts and combines a list of 32-bit integers, and turns it into delimited
 * decimal text and back. Members that append values one by one go through AddValue, which settles
 * the question of duplicates and has no trap, so a failure in it is reported under the name of the
 * member that called it. Trapped members hand failures to Globals::HandleError; where its second
 * argument is true, the caller gets the error as well. The set operations build a new list and
 * leave both operands as they were.
 */
#include "LongVector.h"

#include <cstdint>

#include "GlobalsErrors.h"
#include "StringVector.h"

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A decimal integer with optional sign and blanks around it: 0 and the value,
// or the number of the error that the conversion raises.
int32_t ParseLong(const std::string& text, int32_t& value) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    size_t digits = begin;
    if (digits < end && (text[digits] == '+' || text[digits] == '-')) ++digits;
    // Catches empty text, blanks only and a lone sign, so text[begin] further down is a valid
    // position.
    if (digits == end) return RuntimeError::TypeMismatch;
    int64_t magnitude = 0;
    for (size_t i = digits; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return RuntimeError::TypeMismatch;
        // Past 2147483648 the magnitude stops growing, so it cannot overflow 64 bits, but the
        // remaining characters are still checked: "99999999999" is an overflow, "99999999999x" a
        // type mismatch.
        if (magnitude <= 2147483648LL) magnitude = magnitude * 10 + (text[i] - '0');
    }
    // The sign is applied before the range check because "-2147483648" is valid while "2147483648"
    // is not.
    const int64_t signedValue = text[begin] == '-' ? -magnitude : magnitude;
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return RuntimeError::Overflow;
    value = static_cast<int32_t>(signedValue);
    return 0;
}
}  // namespace

// A failure is reported, and the values copied up to then are returned.
LongVector LongVector::Clone() const {
    LongVector copy;
    try {
        for (int32_t i = 0; i < m_storage.Count(); ++i) copy.AddValue(m_storage[i], true);
    } catch (...) {
        Globals::HandleError("LongVector.Clone");
    }
    return copy;
}

void LongVector::AddAll(const LongVector& vecToAdd, bool AllowDupes) {
    try {
        // The count is read once, before anything is added, so adding a list to itself doubles it
        // instead of chasing its own growing end.
        const int32_t count = vecToAdd.Count();
        for (int32_t i = 0; i < count; ++i) AddValue(vecToAdd.m_storage[i], AllowDupes);
    } catch (...) {
        Globals::HandleError("LongVector.AddAll");
    }
}

int32_t LongVector::Item(int32_t Index) const { return m_storage.At(Index, "LongVector.Item"); }

// There is no trap here: a bad index goes straight to the caller, under the same source name as a
// read.
void LongVector::SetItem(int32_t Index, int32_t NewValue) { m_storage.At(Index, "LongVector.Item") = NewValue; }

int32_t& LongVector::operator[](int32_t Index) { return m_storage.At(Index, "LongVector.Item"); }

void LongVector::Clear() {
    try {
        m_storage.Clear();
    } catch (...) {
        Globals::HandleError("LongVector.Clear");
    }
}

void LongVector::Remove(int32_t Index) {
    try {
        m_storage.Remove(Index);
    } catch (...) {
        Globals::HandleError("LongVector.Remove");
    }
}

// The work of Add without its trap, for the members that trap on their own.
void LongVector::AddValue(int32_t NewValue, bool AllowDupes) {
    // The search covers values added a moment ago, so repeats within an added list are dropped
    // too: 2,3,3 added to 1,2 gives 1,2,3. Each such add scans the whole list.
    if (!AllowDupes) {
        for (int32_t i = 0; i < m_storage.Count(); ++i) {
            if (m_storage[i] == NewValue) return;
        }
    }
    m_storage.Add(NewValue, "LongVector.Add");
}

void LongVector::Add(int32_t NewValue, bool AllowDupes) {
    try {
        AddValue(NewValue, AllowDupes);
    } catch (...) {
        Globals::HandleError("LongVector.Add");
    }
}

void LongVector::QuicksortLong() {
    try {
        // The comparison yields -1, 0 or 1. A plain a - b would overflow for values far apart,
        // such as -2147483648 and 1.
        m_storage.QuickSort([](int32_t a, int32_t b) { return (a > b) - (a < b); });
    } catch (...) {
        // Passed on, so that Sort learns of the failure and its own trap runs.
        Globals::HandleError("LongVector.QuicksortLong", true);
    }
}

void LongVector::Sort() {
    try {
        QuicksortLong();
    } catch (...) {
        Globals::HandleError("LongVector.Sort");
    }
}

void LongVector::Reverse() {
    try {
        m_storage.Reverse();
    } catch (...) {
        Globals::HandleError("LongVector.Reverse");
    }
}

std::string LongVector::ToString(const std::string& Delimiter) const {
    try {
        std::string result;
        for (int32_t i = 0; i < m_storage.Count(); ++i) {
            if (i > 0) result += Delimiter;
            result += std::to_string(m_storage[i]);
        }
        return result;
    } catch (...) {
        Globals::HandleError("LongVector.ToString", true);
    }
    return {};
}

bool LongVector::Contains(int32_t Value) const { return Find(0, Value) >= 0; }

int32_t LongVector::Find(int32_t StartPos, int32_t Value) const {
    try {
        // Only a negative start is an error; a start at or past the end finds nothing and gives
        // -1.
        if (StartPos < 0) RuntimeError::Raise(RuntimeError::SubscriptOutOfRange, "LongVector.Find");
        for (int32_t i = StartPos; i < m_storage.Count(); ++i) {
            if (m_storage[i] == Value) return i;
        }
        return -1;
    } catch (...) {
        Globals::HandleError("LongVector.Find", true);
    }
    return -1;
}

void LongVector::FromString(const std::string& Text, const std::string& Delimiter) {
    try {
        // Handled apart because splitting an empty text yields one empty piece, which ParseLong
        // would refuse.
        if (Text.empty()) {
            m_storage.Clear();
            return;
        }
        StringVector pieces;
        pieces.FromString(Text, Delimiter);
        m_storage.ReplaceWithEmpty(pieces.Count());
        for (int32_t i = 0; i < pieces.Count(); ++i) {
            int32_t value = 0;
            // Blanks around a piece are accepted, so "2, 7" split at "," gives 2 and 7.
            const int32_t error = ParseLong(pieces.Item(i), value);
            if (error != 0) RuntimeError::Raise(error, "LongVector.FromString");
            m_storage[i] = value;
        }
    } catch (...) {
        Globals::HandleError("LongVector.FromString", true);
    }
}

void LongVector::RemoveLong(int32_t Value) {
    try {
        // Removal moves the later values down, so the search resumes at the same position:
        // removing 5 from 5,5,3 hits position 0 twice. The storage is called directly because
        // LongVector::Remove does not pass a failure on, and the loop has to end on one.
        for (int32_t at = Find(0, Value); at >= 0; at = Find(at, Value)) m_storage.Remove(at);
    } catch (...) {
        Globals::HandleError("LongVector.RemoveLong", true);
    }
}

LongVector LongVector::Copy() const {
    LongVector copy;
    try {
        for (int32_t i = 0; i < m_storage.Count(); ++i) copy.AddValue(m_storage[i], true);
    } catch (...) {
        Globals::HandleError("LongVector.Copy");
    }
    return copy;
}

void LongVector::Append(const LongVector& lv, bool AllowDupes) {
    try {
        const int32_t count = lv.Count();
        for (int32_t i = 0; i < count; ++i) AddValue(lv.m_storage[i], AllowDupes);
    } catch (...) {
        Globals::HandleError("LongVector.Append", true);
    }
}

LongVector LongVector::Union(const LongVector& vecOther) const {
    try {
        // Starting from the other list puts its values first: 1,2,3 united with 3,4 gives 3,4,1,2.
        LongVector result = vecOther.Clone();
        for (int32_t i = 0; i < m_storage.Count(); ++i) result.AddValue(m_storage[i], false);
        return result;
    } catch (...) {
        Globals::HandleError("LongVector.Union");
    }
    return {};
}

LongVector LongVector::Intersection(const LongVector& vecOther) const {
    try {
        LongVector result;
        for (int32_t i = 0; i < m_storage.Count(); ++i) {
            // Adding without duplicates keeps the first occurrence: 2,7,2,8 intersected with 8,2
            // gives 2,8.
            if (vecOther.Contains(m_storage[i])) result.AddValue(m_storage[i], false);
        }
        return result;
    } catch (...) {
        Globals::HandleError("LongVector.Intersection");
    }
    return {};
}

LongVector LongVector::Subtract(const LongVector& vecOther) const {
    try {
        LongVector result = Clone();
        // The removals work on the copy, so the positions of vecOther stay put even when it is
        // this list.
        for (int32_t i = 0; i < vecOther.Count(); ++i) result.RemoveLong(vecOther.m_storage[i]);
        return result;
    } catch (...) {
        Globals::HandleError("LongVector.Subtract");
    }
    return {};
}

bool LongVector::Equals(const LongVector& vecOther) const {
    try {
        // Equal counts keep the reads of vecOther below in range. Order matters: 1,2 and 2,1
        // differ.
        if (m_storage.Count() != vecOther.Count()) return false;
        for (int32_t i = 0; i < m_storage.Count(); ++i) {
            if (m_storage[i] != vecOther.m_storage[i]) return false;
        }
        return true;
    } catch (...) {
        Globals::HandleError("LongVector.Equals");
    }
    return false;
}

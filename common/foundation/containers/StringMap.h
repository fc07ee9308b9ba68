#pragma once
// A small map from text keys to text values with a one-line text form in the
// style of a URL query: pairs joined by "&", key and value joined by "=", and
// with escaping, reserved characters written as "%" and two hexadecimal digits
// and a blank as "+".
//
// The map is an array of (key, value) slots from position 0; a slot whose key
// is empty is free. A new map, and Clear, hold the 11 free slots 0 to 10.
// Keys are compared exactly. Update takes the first slot that is free or has
// the key, so after a Remove two slots may share a key: Item then reads the
// later one and Remove frees the earlier one.
//
// Failures are reported to the central handler under "StringMap.<member>" and
// the member returns what it holds; Keys and Items with a position outside the
// array raise error 9 to the caller. Escaping works on the bytes of the UTF-8
// text, so characters beyond ASCII travel as their "%XX" bytes and come back whole.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class StringMap {
public:
    StringMap();

    void Clear();
    int32_t Count() const { return Size(); }
    // Number of slots whose key is not empty.
    int32_t Size() const;
    void Update(const std::string& Key, const std::string& Item);
    // Frees the first slot with Key; false when there is none.
    bool Remove(const std::string& Key);
    // The pairs of the slots in use, in position order.
    std::string ToString(const std::string& sep1 = "=", const std::string& sep2 = "&", bool DoEscape = false) const;
    // Replaces the contents by exactly one slot per sep2-separated part of str
    // (a part without sep1 is all key). sep2 must not be empty.
    void FromString(const std::string& str, const std::string& sep1 = "=", const std::string& sep2 = "&",
                    bool DoUnescape = false);
    void SetItem(const std::string& Key, const std::string& Item) { Update(Key, Item); }
    // The value of the last slot with Key; empty text when none.
    std::string Item(const std::string& Key) const;

    // Slot access by position, free slots included; error 9 outside the array.
    std::string Keys(int32_t Index) const;
    std::string Items(int32_t Index) const;
    void SetKeys(int32_t Index, const std::string& NewValue);
    void SetItems(int32_t Index, const std::string& NewValue);
    int32_t SlotCount() const { return static_cast<int32_t>(m_slots.size()); }

private:
    static constexpr int InitialSlots = 11;

    static std::string Escape(const std::string& text);
    static std::string Unescape(const std::string& text);
    static std::vector<std::string> StringToArray(const std::string& text, const std::string& separator);
    // Value of two hexadecimal digits; 0 when they do not form a number.
    static int32_t HexToLong(const std::string& digits);

    std::pair<std::string, std::string>& Slot(int32_t Index, const char* source);
    const std::pair<std::string, std::string>& Slot(int32_t Index, const char* source) const;

    std::vector<std::pair<std::string, std::string>> m_slots;  // (key, value)
};

/*
 * Keeps text pairs in a linear array of slots and converts them to and from one line of text. An
 * empty key marks a slot as free, and the lookups, the count and ToString rest on that mark.
 * Writing escapes each key and value before joining them; reading splits first and unescapes
 * afterwards, so escaped separators inside a text survive the round trip. Slot is the range check
 * behind the positional members and has no trap, so its error reaches the caller.
 */
#include "StringMap.h"

#include <cstdio>

#include "GlobalsErrors.h"
#include "RuntimeError.h"

namespace {
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Continues behind each match, so inserted text is not searched again. The text in from must not
// be empty, or the search would never advance.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
    std::string result;
    size_t begin = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, begin)) {
        result.append(text, begin, at - begin);
        result += to;
        begin = at + from.size();
    }
    result.append(text, begin, std::string::npos);
    return result;
}
}  // namespace

StringMap::StringMap() : m_slots(InitialSlots) {}

void StringMap::Clear() { m_slots.assign(InitialSlots, {}); }

int32_t StringMap::Size() const {
    int32_t size = 0;
    try {
        for (const auto& slot : m_slots) size += slot.first.empty() ? 0 : 1;
    } catch (...) {
        Globals::HandleError("StringMap.Size");
    }
    return size;
}

void StringMap::Update(const std::string& Key, const std::string& Item) {
    try {
        for (auto& slot : m_slots) {
            if (slot.first.empty() || slot.first == Key) {
                slot = {Key, Item};
                return;
            }
        }
        // Reached when every slot is in use by another key; with slots 0 to 10 full, the twelfth
        // pair becomes slot 11.
        m_slots.emplace_back(Key, Item);
    } catch (...) {
        Globals::HandleError("StringMap.Update");
    }
}

bool StringMap::Remove(const std::string& Key) {
    try {
        for (auto& slot : m_slots) {
            if (slot.first == Key) {
                // The slot is emptied, not erased, so the other pairs keep their positions.
                slot = {};
                return true;
            }
        }
    } catch (...) {
        Globals::HandleError("StringMap.Remove");
    }
    return false;
}

std::string StringMap::ToString(const std::string& sep1, const std::string& sep2, bool DoEscape) const {
    std::string result;
    try {
        for (const auto& [key, value] : m_slots) {
            if (key.empty()) continue;
            // A pair that was written has a key, so result is empty only before the first one;
            // free slots in between leave no stray separator.
            if (!result.empty()) result += sep2;
            // Without escaping, keys and values must not contain the separators if FromString is
            // to read the same pairs back.
            result += DoEscape ? Escape(key) + sep1 + Escape(value) : key + sep1 + value;
        }
    } catch (...) {
        Globals::HandleError("StringMap.ToString");
    }
    return result;
}

void StringMap::FromString(const std::string& str, const std::string& sep1, const std::string& sep2,
                           bool DoUnescape) {
    try {
        const std::vector<std::string> parts = StringToArray(str, sep2);
        // The table takes the size of the text, not 11 slots. An empty str gives one part and so
        // one free slot, and Size is then 0.
        m_slots.assign(parts.size(), {});
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string& part = parts[i];
            // The first sep1 divides the part: "a=b=c" is key "a" with value "b=c". An empty sep1
            // would match at position 0 and leave every key empty, so it counts as not found.
            const size_t at = sep1.empty() ? std::string::npos : part.find(sep1);
            std::string key = at == std::string::npos ? part : part.substr(0, at);
            std::string value = at == std::string::npos ? std::string() : part.substr(at + sep1.size());
            // Unescaping before the split would turn "%26" into "&" and cut the text there.
            if (DoUnescape) {
                key = Unescape(key);
                value = Unescape(value);
            }
            m_slots[i] = {std::move(key), std::move(value)};
        }
    } catch (...) {
        Globals::HandleError("StringMap.FromString");
    }
}

std::string StringMap::Item(const std::string& Key) const {
    std::string value;
    try {
        for (const auto& slot : m_slots) {
            // No early return: the loop runs on so that the last match wins, as after reading
            // "a=1&a=2", where "a" gives "2".
            if (slot.first == Key) value = slot.second;
        }
    } catch (...) {
        Globals::HandleError("StringMap.Item");
    }
    return value;
}

std::pair<std::string, std::string>& StringMap::Slot(int32_t Index, const char* source) {
    // The sign is tested first, because a negative index turns into a huge number in the cast.
    if (Index < 0 || static_cast<size_t>(Index) >= m_slots.size()) {
        RuntimeError::Raise(RuntimeError::SubscriptOutOfRange, source);
    }
    return m_slots[static_cast<size_t>(Index)];
}

const std::pair<std::string, std::string>& StringMap::Slot(int32_t Index, const char* source) const {
    // Casting const away is harmless here, as the other overload changes nothing and the result is
    // const again.
    return const_cast<StringMap*>(this)->Slot(Index, source);
}

std::string StringMap::Keys(int32_t Index) const { return Slot(Index, "StringMap.Keys").first; }
std::string StringMap::Items(int32_t Index) const { return Slot(Index, "StringMap.Items").second; }
void StringMap::SetKeys(int32_t Index, const std::string& NewValue) { Slot(Index, "StringMap.Keys").first = NewValue; }
void StringMap::SetItems(int32_t Index, const std::string& NewValue) {
    Slot(Index, "StringMap.Items").second = NewValue;
}

std::string StringMap::Escape(const std::string& text) {
    std::string result;
    try {
        static const std::string reserved = "[]+?&=\"':%<>#";
        for (const char c : text) {
            // Through unsigned char, bytes from 0x80 up stay 128 to 255 and print as two digits; a
            // negative char would print more than hex can hold.
            const unsigned char code = static_cast<unsigned char>(c);
            if (code < 33 || code > 125 || reserved.find(c) != std::string::npos) {
                char hex[4];
                std::snprintf(hex, sizeof(hex), "%%%02X", code);
                result += hex;
            } else {
                result += c;
            }
        }
        // A "+" in the text has already become "%2B" and a "%" has become "%25", so "%20" can only
        // stand for a blank here: "a b+c" ends as "a+b%2Bc".
        result = ReplaceAll(result, "%20", "+");
    } catch (...) {
        Globals::HandleError("StringMap.Escape");
    }
    return result;
}

std::string StringMap::Unescape(const std::string& text) {
    std::string result;
    try {
        // This must come before the decoding, otherwise a "+" decoded from "%2B" would become a
        // blank.
        result = ReplaceAll(text, "+", "%20");
        // The search goes on behind the decoded character, so each sequence is decoded once:
        // "%2541" becomes "%41" and not "A". A "%" without two hexadecimal digits stays as it is.
        for (size_t at = result.find('%'); at != std::string::npos; at = result.find('%', at + 1)) {
            if (at + 2 < result.size() && IsHexDigit(result[at + 1]) && IsHexDigit(result[at + 2])) {
                result.replace(at, 3, 1, static_cast<char>(HexToLong(result.substr(at + 1, 2))));
            }
        }
    } catch (...) {
        Globals::HandleError("StringMap.Unescape");
    }
    return result;
}

std::vector<std::string> StringMap::StringToArray(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    try {
        size_t begin = 0;
        // An empty separator would match at begin forever; the whole text becomes the single part
        // instead.
        if (!separator.empty()) {
            for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, begin)) {
                parts.push_back(text.substr(begin, at - begin));
                begin = at + separator.size();
            }
        }
        // The rest is added even when empty, so there is at least one part, and "a&" gives "a" and
        // "".
        parts.push_back(text.substr(begin));
    } catch (...) {
        Globals::HandleError("StringMap.StringToArray");
    }
    return parts;
}

int32_t StringMap::HexToLong(const std::string& digits) {
    // The digit check also keeps out forms that stoi would accept, such as " 5" or "+5".
    if (digits.size() != 2 || !IsHexDigit(digits[0]) || !IsHexDigit(digits[1])) return 0;
    return static_cast<int32_t>(std::stoi(digits, nullptr, 16));
}

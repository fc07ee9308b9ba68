/*
 * Trims, recases, searches and replaces byte text, dumps it as hex, repairs its UTF-8 and puts
 * durations and HTML into plain words. The functions keep no state between calls, and the larger
 * ones are built from the small ones here. Utf8SequenceLength alone judges UTF-8: IsValidUtf8 asks
 * it whether a text can pass as it is, ToValidUtf8 which bytes to replace, and EscapeForLog ends
 * in ToValidUtf8.
 */
#include "UtilText.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "GlobalsErrors.h"

namespace Util {
std::string LTrim(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string Trim(std::string_view text) { return std::string(TrimmedView(text)); }

// The view points into the caller's characters and must not outlive them. A text of blanks alone
// gives an empty view; TABs and line breaks are not blanks here and stay.
std::string_view TrimmedView(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::string UCase(std::string_view text) {
    std::string result(text);
    UpperInPlace(result);
    return result;
}

void UpperInPlace(std::string& text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

std::string LCase(std::string_view text) {
    std::string result(text);
    LowerInPlace(result);
    return result;
}

void LowerInPlace(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string Replace(std::string_view text, std::string_view find, std::string_view replacement) {
    // An empty find would match at every position without moving on, and the loop would not end.
    if (find.empty()) return std::string(text);
    std::string result;
    size_t position = 0;
    while (true) {
        const auto hit = text.find(find, position);
        if (hit == std::string_view::npos) break;
        result.append(text.substr(position, hit - position));
        result.append(replacement);
        // The search goes on behind the hit in the source, so inserted text is not searched again:
        // doubling the "'" in "a'b" gives "a''b" and stops there.
        position = hit + find.size();
    }
    result.append(text.substr(position));
    return result;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool ContainsNonPrintableCharacters(std::string_view text) {
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if ((code < 32 || code > 126) && code != 0 && code != 10 && code != 13) return true;
    }
    return false;
}

namespace {
// Each byte as two hex digits, blank-separated; wide adds a "00" after each, as
// the bytes of a two-byte text show.
std::string HexDump(std::string_view bytes, bool wide) {
    static const char HexDigits[] = "0123456789ABCDEF";
    // With no bytes the size computed below would be 0 - 1, which wraps to a huge size_t.
    if (bytes.empty()) return {};
    const size_t stride = wide ? 6 : 3;
    // The dump starts as all blanks and the loop writes only the digits. No blank follows the last
    // byte: two bytes take 2 * 3 - 1 = 5 characters, or 2 * 6 - 1 = 11 when wide.
    std::string dump(stride * bytes.size() - 1, ' ');
    size_t at = 0;
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        dump[at] = HexDigits[code >> 4];
        dump[at + 1] = HexDigits[code & 0x0F];
        if (wide) {
            dump[at + 3] = '0';
            dump[at + 4] = '0';
        }
        at += stride;
    }
    return dump;
}
}  // namespace

std::string HexDumpString(std::string_view text) {
    try {
        return HexDump(text, true);
    } catch (...) {
        Globals::HandleError("Util.HexDumpString", true);
    }
    return {};
}

std::string HexDumpBytes(std::string_view bytes) { return HexDump(bytes, false); }

// A TAB or a UTF-8 letter is enough to turn the whole text into a dump: "A" and a TAB come back as
// "41 00 09 00".
std::string HexDumpIfNonPrintable(std::string_view text) {
    return ContainsNonPrintableCharacters(text) ? HexDumpString(text) : std::string(text);
}

namespace {
// The length of the UTF-8 sequence at text[at], 0 when none starts there
// (overlong forms, surrogates and code points above U+10FFFF refused).
size_t Utf8SequenceLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    size_t length = 0;
    // The narrowed bounds hold for the second byte only, where overlong forms, surrogates and
    // values past U+10FFFF show. E0 80 80 fails because E0 asks for at least A0, ED A0 80 because
    // ED allows at most 9F.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Has to come before the reads below, which would run past the end on a sequence cut short.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";

bool IsValidUtf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        // Protocol and log text is mostly ASCII: its bytes are passed here.
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const size_t length = Utf8SequenceLength(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}
}  // namespace

std::string ToValidUtf8(std::string_view text) {
    if (IsValidUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8SequenceLength(text, at);
        if (length == 0) {
            out += kReplacementCharacter;
            // Going on by one byte keeps a valid sequence that starts right after a bad lead byte.
            // A cut-off E2 82 at the end gives two replacement characters, one for each byte.
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

void MakeValidUtf8(std::string& text) {
    if (!IsValidUtf8(text)) text = ToValidUtf8(text);
}

std::string EscapeForLog(std::string_view text, bool keepLineBreaks) {
    const auto needsEscape = [](unsigned char c) { return c < 32 || c == 127; };
    bool clean = true;
    for (const char c : text) clean = clean && !needsEscape(static_cast<unsigned char>(c));
    if (clean) return ToValidUtf8(text);
    static const char HexDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needsEscape(c)) {
            out += static_cast<char>(c);
        } else if (keepLineBreaks && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // The pair is consumed as one, with i stepping over its LF; a CR or LF standing alone
            // is escaped even with keepLineBreaks.
            out += "\r\n";
            ++i;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += HexDigits[c >> 4];
            out += HexDigits[c & 0x0F];
        }
    }
    // The UTF-8 repair can come last because the escapes are plain ASCII, which it leaves alone.
    return ToValidUtf8(out);
}

std::string LongToHexString(int32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "0x%08X", static_cast<uint32_t>(value));
    return buffer;
}

std::string SecondsToString(int32_t value, bool daysOnly, bool valueInMilliseconds) {
    try {
        const bool negative = value < 0;
        // In 64 bits the negation also holds for -2147483648, which has no positive 32-bit
        // counterpart.
        int64_t rest = value;
        if (negative) rest = -rest;
        int64_t milliseconds = 0;
        if (valueInMilliseconds) {
            milliseconds = rest % 1000;
            rest /= 1000;
        }
        const int64_t seconds = rest % 60;
        const int64_t minutes = (rest / 60) % 60;
        const int64_t hours = (rest / 3600) % 24;
        int64_t days = rest / 86400;
        int64_t weeks = 0;
        if (days > 6) {
            weeks = days / 7;
            days %= 7;
        }

        std::vector<std::string> parts;
        auto add = [&parts](int64_t count, const char* unit) {
            std::string part = std::to_string(count) + " " + unit;
            if (count != 1) part += "s";
            parts.push_back(std::move(part));
        };
        if (daysOnly) {
            if (weeks > 0) add(weeks, "week");
            add(days, "day");
        } else {
            if (weeks > 0) add(weeks, "week");
            if (days > 0) add(days, "day");
            if (hours > 0) add(hours, "hour");
            if (minutes > 0) add(minutes, "minute");
            // Taken before the seconds are added, so that some part is present in the end: zero
            // gives "0 seconds", or "0 milliseconds" when the value counts those, while 60 seconds
            // give just "1 minute".
            const bool nothingYet = parts.empty();
            if (seconds > 0 || (nothingYet && !valueInMilliseconds)) add(seconds, "second");
            if (milliseconds > 0 || (valueInMilliseconds && parts.empty())) add(milliseconds, "millisecond");
        }

        // Parts are joined with ", " while a further part follows, the last with " and ".
        std::string result;
        // 90061 seconds make four parts and read "1 day, 1 hour, 1 minute and 1 second": only the
        // last part gets " and " before it.
        for (size_t i = 0; i < parts.size(); ++i) {
            if (!result.empty()) result = Trim(result) + (i + 1 < parts.size() ? ", " : " and ");
            result += parts[i];
        }
        if (negative) result = "-" + result;
        return result;
    } catch (...) {
        Globals::HandleError("Util.SecondsToString", false);
        return {};
    }
}

std::string DeHTML(const std::string& html, bool singleLine) {
    try {
        std::string text = html;
        for (char& c : text)
            if (c == '\t' || c == '\r' || c == '\n') c = ' ';

        size_t open;
        // Each round takes out the first tag left and starts again from the front, until no "<"
        // remains.
        while ((open = text.find('<')) != std::string::npos) {
            size_t close = text.find('>', open);
            if (close == std::string::npos) RaiseError(5, "Util.DeHTML", "Tag without closing bracket");
            // Quoted attribute values may hold ">": drop them and look again.
            while (true) {
                // In <a title="x>y"> the first ">" found lies inside the quotes. Erasing the
                // quoted value leaves <a title=>, and the new search for the end finds the real
                // one. A quote behind the closing bracket belongs to the text and is kept.
                const size_t quote = text.find('"', open);
                if (quote == std::string::npos || quote > close) break;
                const size_t endQuote = text.find('"', quote + 1);
                if (endQuote == std::string::npos) break;
                text.erase(quote, endQuote - quote + 1);
                close = text.find('>', open);
                if (close == std::string::npos) RaiseError(5, "Util.DeHTML", "Tag without closing bracket");
            }
            const std::string tag = LCase(std::string_view(text).substr(open + 1, close - open - 1));
            std::string replacement;
            // Tags are told by how they start, so "br/" is a line break too, while "/p" starts
            // with a slash and gives a blank.
            if (StartsWith(tag, "br"))
                replacement = "\r\n";
            else if (StartsWith(tag, "p"))
                replacement = open >= 1 ? "\r\n\r\n" : "";
            else
                replacement = " ";
            // Both sides lose their outer blanks, so only the replacement separates them: "a <b>c"
            // becomes "a c" and "a <br> c" becomes "a", a line break and "c".
            text = Trim(std::string_view(text).substr(0, open)) + replacement +
                   Trim(std::string_view(text).substr(close + 1));
        }

        // Entities are decoded only after the tags are gone; a "&lt;" decoded earlier would be
        // taken for the start of a tag.
        text = Replace(text, "&nbsp;", " ");
        text = Replace(text, "&lt;", "<");
        text = Replace(text, "&gt;", ">");
        text = Replace(text, "&quot;", "\"");
        // Must stay last: "&amp;lt;" stands for the text "&lt;" and would otherwise be decoded
        // twice, to "<".
        text = Replace(text, "&amp;", "&");

        // One pass takes a single blank from each side of a line break, so two blanks before it
        // need two passes. Every change shortens the text, which ends the loop.
        while (true) {
            std::string next = Replace(Replace(text, " \r\n", "\r\n"), "\r\n ", "\r\n");
            if (next == text) break;
            text = std::move(next);
        }
        if (singleLine) text = Replace(text, "\r\n", " ");

        std::string collapsed;
        collapsed.reserve(text.size());
        for (const char c : text) {
            if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
            collapsed += c;
        }
        return Trim(collapsed);
    } catch (...) {
        Globals::HandleError("Util.DeHTML", false);
        return {};
    }
}
}  // namespace Util

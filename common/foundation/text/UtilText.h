#pragma once
// The text room: text helpers (UtilText), numbers (UtilNumbers, UtilMinMax),
// the millisecond tick and the test time scale (UtilTime, UtilTimeScale),
// command lines (UtilCommandLine), SQL literals (UtilSQL), Base64
// (Base64Module) and the message layout of every link (UtilMessage).
//
// Text helpers: comparisons, trimming, tracing dumps, durations in words and
// HTML reduced to plain text. Text is std::string; where a helper speaks of
// characters of byte text, each byte is one character (code 0 to 255).

#include <cstdint>
#include <string>
#include <string_view>

namespace Util {
// Leading and trailing blanks (spaces only) removed.
std::string Trim(std::string_view text);
// The same, as a view into text.
std::string_view TrimmedView(std::string_view text);
std::string LTrim(std::string_view text);
// ASCII letters changed case; other bytes (UTF-8 sequences) unchanged.
std::string UCase(std::string_view text);
std::string LCase(std::string_view text);
// LCase's and UCase's rules applied where the text lies (its room kept).
void LowerInPlace(std::string& text);
void UpperInPlace(std::string& text);
// Every occurrence of find replaced by replacement, left to right.
std::string Replace(std::string_view text, std::string_view find, std::string_view replacement);

// Case-sensitive; an empty prefix or suffix always matches.
bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);

// True when any byte lies outside 32..126 and is not 0, 10 or 13.
bool ContainsNonPrintableCharacters(std::string_view text);
// Each character of the byte text as its 16-bit code unit, low byte first,
// each byte as two upper-case hex digits, single blanks between: "AB" gives
// "41 00 42 00" (6 * length - 1 characters).
std::string HexDumpString(std::string_view text);
// The bytes themselves, two upper-case hex digits each, single blanks between
// (the dump of packed data: the message's bytes in order).
std::string HexDumpBytes(std::string_view bytes);
// HexDumpString of the text when it holds a non-printable character, else the text.
std::string HexDumpIfNonPrintable(std::string_view text);
// The text with every byte sequence that is not UTF-8 replaced by U+FFFD;
// valid text comes back unchanged. Text fields received from a peer pass
// through it before they are kept, logged or stored.
std::string ToValidUtf8(std::string_view text);
// ToValidUtf8's rule applied where the text lies: valid text is left as it
// is, its room kept.
void MakeValidUtf8(std::string& text);
// The text made safe for one line of the log or the activity log: not UTF-8
// replaced as ToValidUtf8 does, and control characters written as escapes:
// CR "\r", LF "\n", TAB "\t", the others (and DEL) "\x" + two upper-case hex
// digits, NUL included (a protocol trace shows the message layout's
// separators as "\x00"). Backslashes stay as they are (account names hold
// them), so the escapes are for reading, not for decoding. With keepLineBreaks a CR LF pair stays a
// line break: error reports span several lines.
std::string EscapeForLog(std::string_view text, bool keepLineBreaks = false);
// "0x" + exactly 8 upper-case hex digits of the value's bit pattern.
std::string LongToHexString(int32_t value);

// A duration in words ("1 hour, 2 minutes and 5 seconds").
std::string SecondsToString(int32_t value, bool daysOnly = false, bool valueInMilliseconds = false);
// HTML reduced to plain text: <br> a line break, <p> a blank line, other tags
// a blank, the five common entities decoded; "" (reported) for a "<" without ">".
std::string DeHTML(const std::string& html, bool singleLine = false);
}  // namespace Util

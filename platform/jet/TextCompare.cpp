/*
 * Compares and matches UTF-8 text by decoding it one character at a time and folding each
 * character's case. CompareText does this in step over both texts and stops at the first
 * difference, while LikeText folds pattern and text whole before matching them. Collate and Like
 * adapt the two to SQLite's callbacks, and RegisterTextFunctions installs them on a connection.
 * Both ways share NextChar and Fold, so equality means the same in each.
 */
#include "TextCompare.h"

#include <QChar>
#include <sqlite3.h>

#include <vector>

namespace Jet {
namespace {
// Decodes one UTF-8 character at text[i] and advances i; a malformed byte
// stands for itself so that any byte string still has a total order.
char32_t NextChar(std::string_view text, size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length, and 0 marks a byte that cannot begin a character.
    // For C3 A9 the length is 2, and the bits 03 and 29 join to E9, the letter é.
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // The second test catches a character cut off by the end of the text, before any byte beyond
    // it is read.
    if (length == 0 || i + length > text.size()) {
        ++i;
        return lead;
    }
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        // Only the lead byte is used up, so the next call starts at the byte that broke the
        // sequence, which may begin a good character.
        if ((next & 0xC0) != 0x80) {
            ++i;
            return lead;
        }
        c = (c << 6) | (next & 0x3F);
    }
    i += length;
    return c;
}

// Gives one character for one, so ß does not become ss. Existing indexes are sorted by this
// result: a change here means they must be rebuilt.
char32_t Fold(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return QChar::toCaseFolded(c);
}

std::u32string Folded(std::string_view text) {
    std::u32string out;
    // The byte count is enough room, as each character takes at least one byte.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) out.push_back(Fold(NextChar(text, i)));
    return out;
}

// Matches p from pi against t from ti. Both must be folded already, and so must escape.
bool LikeFolded(const std::u32string& p, size_t pi, const std::u32string& t, size_t ti, char32_t escape) {
    while (pi < p.size()) {
        const char32_t c = p[pi];
        // The character after the escape must match literally, even % or _. An escape that ends
        // the pattern has nothing to protect and is handled like any other character.
        if (escape != 0 && c == escape && pi + 1 < p.size()) {
            if (ti >= t.size() || t[ti] != p[pi + 1]) return false;
            pi += 2;
            ++ti;
        } else if (c == U'%') {
            while (pi < p.size() && p[pi] == U'%') ++pi;
            // A run of % counts as one, and at the pattern's end it takes whatever is left.
            if (pi == p.size()) return true;
            // Tries the rest of the pattern at each later place. For a%c against abcc, b fails,
            // the first c leaves text over, and the second c matches.
            for (size_t k = ti; k <= t.size(); ++k)
                if (LikeFolded(p, pi, t, k, escape)) return true;
            return false;
        } else if (c == U'_') {
            if (ti >= t.size()) return false;
            ++pi;
            ++ti;
        } else {
            if (ti >= t.size() || t[ti] != c) return false;
            ++pi;
            ++ti;
        }
    }
    // The pattern must cover the whole text, not just its beginning.
    return ti == t.size();
}

// SQLite passes lengths in bytes and no terminating zero, so the views are built from both.
int Collate(void*, int lengthA, const void* a, int lengthB, const void* b) {
    return CompareText(std::string_view(static_cast<const char*>(a), static_cast<size_t>(lengthA)),
                       std::string_view(static_cast<const char*>(b), static_cast<size_t>(lengthB)));
}

void Like(sqlite3_context* context, int argc, sqlite3_value** argv) {
    // like(pattern, text [, escape]) is what "text LIKE pattern [ESCAPE e]" calls.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // The text is fetched before its length, because fetching may convert the value, such as a
    // number, and the length must be that of the converted text.
    const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int patternLength = sqlite3_value_bytes(argv[0]);
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    const int textLength = sqlite3_value_bytes(argv[1]);
    char32_t escape = 0;
    if (argc == 3 && sqlite3_value_type(argv[2]) != SQLITE_NULL) {
        const auto* e = reinterpret_cast<const char*>(sqlite3_value_text(argv[2]));
        const std::string_view escapeText(e, static_cast<size_t>(sqlite3_value_bytes(argv[2])));
        size_t i = 0;
        // Folded like the pattern, or ESCAPE 'X' would never be found among its folded characters.
        if (!escapeText.empty()) escape = Fold(NextChar(escapeText, i));
        // NextChar must have used up all the bytes: é passes with two, ab fails with one left
        // over.
        if (escapeText.empty() || i != escapeText.size()) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
    }
    sqlite3_result_int(context, LikeText(std::string_view(pattern, static_cast<size_t>(patternLength)),
                                         std::string_view(text, static_cast<size_t>(textLength)), escape)
                                    ? 1
                                    : 0);
}
}  // namespace

// Orders by the folded characters' code points, not by a language's alphabet, so z comes before é.
int CompareText(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // ASCII on both sides, the most of the names an index compares (at
        // each level of its tree, through their long common beginnings),
        // needs no decoding: a byte is its own character.
        const auto byteA = static_cast<unsigned char>(a[i]), byteB = static_cast<unsigned char>(b[j]);
        if ((byteA | byteB) < 0x80) {
            if (byteA != byteB) {
                const char32_t x = Fold(byteA), y = Fold(byteB);
                if (x != y) return x < y ? -1 : 1;
            }
            ++i;
            ++j;
            continue;
        }
        // Taken as soon as either byte is not ASCII, since the two kinds can still be equal: the
        // Kelvin sign folds to k.
        const char32_t x = Fold(NextChar(a, i));
        const char32_t y = Fold(NextChar(b, j));
        if (x != y) return x < y ? -1 : 1;
    }
    // With equal beginnings the longer text comes later: ab is before abc.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// The caller folds the escape character, as Like does.
bool LikeText(std::string_view pattern, std::string_view text, char32_t escape) {
    return LikeFolded(Folded(pattern), 0, Folded(text), 0, escape);
}

int RegisterTextFunctions(sqlite3* db) {
    int rc = sqlite3_create_collation(db, kTextCollation, SQLITE_UTF8, nullptr, Collate);
    if (rc != SQLITE_OK) return rc;
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    // SQLite chooses a function by name and number of arguments, so LIKE with and without ESCAPE
    // each need their own registration.
    rc = sqlite3_create_function(db, "like", 2, flags, nullptr, Like, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    return sqlite3_create_function(db, "like", 3, flags, nullptr, Like, nullptr, nullptr);
}
}  // namespace Jet

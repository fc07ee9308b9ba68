#pragma once
// Text comparison without regard to letter case, for every letter that has a
// case (not only A to Z): the collation that text columns declare, and LIKE.
// Registered on every connection the layer opens, and by the template builder,
// so that indexes are always built and read with the same order.

#include <string>
#include <string_view>

struct sqlite3;

namespace Jet {
// The collation's name as the schema writes it: "col TEXT(255) COLLATE UNOCASE".
inline constexpr const char* kTextCollation = "UNOCASE";

// < 0, 0, > 0: the two UTF-8 texts compared after case folding of each character.
int CompareText(std::string_view a, std::string_view b);
// LIKE with % (any run) and _ (one character), case folded; escape 0 for none.
bool LikeText(std::string_view pattern, std::string_view text, char32_t escape = 0);
// Installs the collation and the LIKE function on a connection; returns an SQLite code.
int RegisterTextFunctions(sqlite3* db);
}  // namespace Jet

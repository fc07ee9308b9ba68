#pragma once
// The declared sizes of text columns (TEXT(n)), kept as the engine keeps them:
// a value longer than its column's size is refused with 3163 ("The field is
// too small ..."), whether it comes through a recordset or a statement.
//
// SQLite does not look at declared sizes, so each table with sized text
// columns gets two triggers of this layer ("Size <table> insert" and
// "Size <table> update") that raise the refusal. They are made when a table or
// field is appended and checked when a database is opened, so that files made
// by scripts (the templates) or by an older build get them too.

#include <string>

namespace Jet {
class Connection;

namespace SizeTriggers {
// Brings every table's triggers up to date with its columns (one write
// transaction, only when something must change).
void Ensure(Connection& connection);
// The same for one table.
void EnsureTable(Connection& connection, const std::string& table);
}  // namespace SizeTriggers
}  // namespace Jet

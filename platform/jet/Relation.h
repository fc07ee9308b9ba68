#pragma once
// A relation between a primary table and a foreign table over pairs of
// fields. Unless DontEnforce is set, the database keeps it: a foreign row
// needs its primary row (3201), and deleting or re-keying a primary row that
// has foreign rows is refused (3200) or cascaded when the attributes say so.

#include <string>
#include <utility>
#include <vector>

namespace Jet {
namespace RelationAttribute {
constexpr int Unique = 0x1, DontEnforce = 0x2, UpdateCascade = 0x100, DeleteCascade = 0x1000,
              Left = 0x1000000, Right = 0x2000000;
}

struct Relation {
    std::string Name;
    std::string Table;         // primary table
    std::string ForeignTable;  // the table whose rows refer to Table
    int Attributes = 0;
    std::vector<std::pair<std::string, std::string>> Fields;  // (field of Table, field of ForeignTable)
};
}  // namespace Jet

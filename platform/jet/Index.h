#pragma once
// An index definition of a table: its name (unique within the table), the
// fields it holds in order, and whether it is unique or the primary key.

#include <string>
#include <vector>

namespace Jet {
struct Index {
    std::string Name;
    std::vector<std::string> Fields;
    bool Unique = false;
    bool Primary = false;
};
}  // namespace Jet

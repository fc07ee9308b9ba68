#pragma once
// QAVClient -check [--repair]: whether the workstation's cache of versions is
// whole. The workstation database's integrity, every file of every cached
// version (the template folder the server fills, one per version) against
// the size and digest recorded when it arrived, and entries of the template
// folders that no row names, template folders of versions no row names
// among them. Users' copies are not compared: the frontends change them as
// they run. Each fault is one line (FileCheck's, "database: ...").
//
// --repair mends only what is safe and obvious, then checks again: a cached
// file that is missing or whose bytes are not those recorded is forgotten
// (its row, and the file itself), so that the workstation's next report
// shows its version incomplete and the server sends the file again; the
// running service is asked to report at once. Indexes are rebuilt when
// nothing but an index is wrong. Strays stay where they are.
//
// A file still arriving (".<name>.qavpart") is no stray.

#include <cstdint>
#include <string>
#include <vector>

namespace CacheCheck {
// The switch's arguments: none, or "--repair".
bool Takes(const std::vector<std::string>& arguments);
int32_t Run(const std::vector<std::string>& arguments);
}  // namespace CacheCheck

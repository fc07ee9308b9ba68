#pragma once
// QAVServer -check [--repair]: whether the repository is whole. The
// database's integrity (every page, index and constraint), every version
// file against the size and digest its row records, rows that name no file
// the folder can hold, and files in the version folders that no row names.
// Each fault is one line (FileCheck's, and "database: <file>: <problem>").
// The repository is held under its shared lock meanwhile (RepositoryLock),
// so no publish, delete or move is seen half done.
//
// --repair mends only what is safe and obvious, then checks again:
//   - what a publish or a delete killed midway left (version folders no row
//     names that the sweep knows to be such, folders of deleted frontends),
//     as the control panel's start sweeps them;
//   - indexes, rebuilt from their tables when nothing but an index is wrong.
// Missing or damaged version files, stray files in live version folders and
// damaged tables stay as they are: they need a republish or a backup.

#include <cstdint>
#include <string>
#include <vector>

namespace RepositoryCheck {
// The switch's arguments: none, or "--repair".
bool Takes(const std::vector<std::string>& arguments);
// The switch: prints each fault (or that all is whole) and returns its exit code.
int32_t Run(const std::vector<std::string>& arguments);
}  // namespace RepositoryCheck

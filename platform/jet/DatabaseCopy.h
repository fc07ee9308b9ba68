#pragma once
// A consistent copy of an SQLite file that others may be writing: SQLite's
// online backup reads the source inside one read transaction, so the copy
// holds one committed state of it, whatever is committed meanwhile, and a
// writer (the service, another panel, a settings change) goes on working.
// The copy keeps the rollback journal rather than WAL, so that it can be
// read where it lies, without -wal and -shm files beside it.
//
// Works on any SQLite file (the repository, the hives) without the layer's
// own connection set-up: nothing is switched or created in the source.

#include <string>

namespace Jet::DatabaseCopy {
// Copies the file at source into a new file at destination (refused when it
// exists). "" on success, else what failed with the engine's words; a failed
// copy leaves no destination behind.
std::string Take(const std::string& source, const std::string& destination);
}  // namespace Jet::DatabaseCopy

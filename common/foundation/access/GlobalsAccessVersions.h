#pragma once
// Which installed Microsoft Access executable opens a frontend.

#include <cstdint>
#include <string>

#include "LongVector.h"

namespace Globals {
// The path of the Access executable to open databasePath with, or "".
// With allowed versions: the highest allowed version that is installed and
// found. With none (every version allowed): the version that created the
// database, or failing that the nearest newer installed one; a database of
// unknown version opens with the highest installed version. Errors are
// reported under "Globals.GetBestAccessPath" and raised again.
std::string GetBestAccessPath(const std::string& databasePath, const LongVector& allowedVersions,
                              const LongVector& installedVersions);
}  // namespace Globals

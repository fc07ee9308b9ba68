/*
 * Chooses the Access executable for a database, either from the caller's allowed versions or from
 * the version that created the file.
 */
#include "GlobalsAccessVersions.h"

#include "GlobalsErrors.h"
#include "MDBTools.h"

namespace Globals {
std::string GetBestAccessPath(const std::string& databasePath, const LongVector& allowedVersions,
                              const LongVector& installedVersions) {
    try {
        LongVector installed = installedVersions.Clone();
        installed.Sort();
        if (allowedVersions.Count() > 0) {
            // Runs from the last entry down, so allowedVersions must be ascending for the highest
            // to win; only the installed list is sorted here.
            for (int32_t i = allowedVersions.Count() - 1; i >= 0; --i) {
                const int32_t v = allowedVersions.Item(i);
                if (!installed.Contains(v)) continue;
                const std::string path = MDBTools::FindAccessLocation(v);
                if (!path.empty()) return path;
            }
            return {};
        }
        const int32_t version = MDBTools::DatabaseAccessVersionOfFile(databasePath);
        if (version == 0) {
            // Nothing installed: nothing to open it with.
            if (installed.Count() == 0) return {};
            return MDBTools::FindAccessLocation(installed.Item(installed.Count() - 1));
        }
        // Starts at the creating version and goes upward: for 9 it tries 9, 10, then 11.
        return MDBTools::GetClosestAccessVersion(version);
    } catch (...) {
        HandleError("Globals.GetBestAccessPath", /*reraise=*/true);
        throw;
    }
}
}  // namespace Globals

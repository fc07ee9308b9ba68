#pragma once
// Rewrites the paths a moved repository's database stores inside the
// repository (FrontendFiles.Filename, Frontends.SourcePath,
// Frontends.IconFile) from the old folder to the new one, in the database
// that is open now, inside one transaction: a failure on any row leaves every
// row and the stored setting as they were.
//
// Prefixes compare exactly: two folders whose names differ only in letter
// case are two folders here.

#include <cstdint>
#include <string>

namespace Jet {
class Recordset;
}

class RepositoryPathRewrite {
public:
    // old and new get a trailing separator (newPath receives it). The prefix
    // replaced is the database's own Settings.RepositoryPath (with a warning
    // in the text log when it is not old); then the setting becomes new and
    // "Updated N filenames" is logged. Raises on failure, after rolling back.
    static void UpdateRepositoryPaths(const std::string& oldPath, std::string& newPath);

    // When the field of the recordset's current row begins with oldPrefix,
    // the row gets newPrefix + the rest and counter grows by 1.
    static void ReplacePathPrefix(Jet::Recordset& rs, const std::string& fieldName, const std::string& oldPrefix,
                                  const std::string& newPrefix, int32_t& counter);
};

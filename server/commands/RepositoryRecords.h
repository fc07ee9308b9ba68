#pragma once
// What a repository database records of the files in the repository folder:
// every version file with its size and digest (below
// <FrontendID>/<FrontendVersionID>/), which version folders and frontends
// have rows, and the paths in the folder that a frontend names as its own
// (its source, icon and extra files), which are no version files and no
// strays either. Read from the file read-only, so a live repository, a
// backup's copy or a damaged file can all be looked at.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct RepositoryRecords {
    struct VersionFile {
        int32_t FrontendID = 0;
        int32_t FrontendVersionID = 0;
        std::string Filename;  // relative to the version's folder
        int64_t Size = 0;
        std::string Md5;
        // "<FrontendID>/<FrontendVersionID>/<Filename>"
        std::string Relative() const;
    };

    std::vector<VersionFile> Files;
    // Rows that name no file the folder can hold (no version, an unsafe name).
    std::vector<std::string> Problems;
    // "<FrontendID>/<FrontendVersionID>/" of every version row.
    std::set<std::string> VersionFolders;
    std::set<int32_t> FrontendIDs;
    int64_t HighestFrontendID = 0;  // the highest id the database ever handed out
    std::vector<std::string> NamedPaths;  // absolute; folders end with "/"

    // Reads them; raises Jet::Error when the rows cannot be read.
    static RepositoryRecords Read(const std::string& databasePath);
    // Whether path lies at or below one of NamedPaths.
    bool Named(const std::string& path) const;
};

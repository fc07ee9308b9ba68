#pragma once
// The files of one frontend version as the repository describes them: the
// version folder on the server, the frontend's icon, its main file and the
// further files of FrontendVersionFiles, with what a deployment sends (all
// of them, or only the icon) and what it counts (the distinct files, letter
// case ignored: the icon when it exists, the main file when it exists in
// the version folder, every further file).
//
// Names are joined below folders on the workstation: a name that is not
// relative or climbs out with ".." is not sent, and the reading says why.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RepositoryMemo.h"
#include "StringVector.h"

class VersionFiles {
public:
    struct Further {
        std::string name;
        std::string md5;
    };

    std::string versionFolder;
    std::string iconFile;  // full server path when it exists, else empty
    std::string mainName;
    bool mainExists = false;
    std::vector<Further> further;  // rows of FrontendVersionFiles in the order returned
    std::string refusal;           // why the names cannot be sent, empty when they can
    StringVector allFiles;         // distinct files, case ignored

    // The version's files, read once while a memo lives (for every
    // workstation that a round or a storm deploys it to). Errors go to the caller.
    static std::shared_ptr<const VersionFiles> Of(int32_t FrontendID, int32_t FrontendVersionID,
                                                  const RepositoryMemo::FrontendRow& frontend);
    // iconFile and mainName: the frontend's IconFile and SourceFilename. Errors go to the caller.
    static VersionFiles Read(int32_t FrontendID, int32_t FrontendVersionID, const std::string& iconFile,
                             const std::string& mainName);
    // The recorded digest of a further file (name compared without regard
    // to case); empty when none.
    std::string DigestOf(const std::string& name) const;
};

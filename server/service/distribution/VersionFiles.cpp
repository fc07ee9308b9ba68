/*
 * Builds the list of files that belong to one frontend version, from the names its caller passes
 * and the rows of FrontendVersionFiles. Of goes through the repository memo and runs Read for the
 * actual work; DigestOf then searches the rows Read collected. A bad name does not stop the
 * reading: it sets refusal, which callers must check before sending anything.
 */
#include "VersionFiles.h"

#include "GlobalsDatabase.h"
#include "RepositoryMemo.h"
#include "Util.h"

std::shared_ptr<const VersionFiles> VersionFiles::Of(int32_t FrontendID, int32_t FrontendVersionID,
                                                     const RepositoryMemo::FrontendRow& frontend) {
    // Only the version number is handed over as the key, so frontend must be the row that owns
    // this version.
    return RepositoryMemo::OfVersion<VersionFiles>(FrontendVersionID, [&] {
        return Read(FrontendID, FrontendVersionID, frontend.iconFile, frontend.mainName);
    });
}

std::string VersionFiles::DigestOf(const std::string& name) const {
    // When two rows differ only in letter case, the first one returned wins.
    for (const auto& f : further)
        if (Util::LCase(f.name) == Util::LCase(name)) return f.md5;
    return {};
}

VersionFiles VersionFiles::Read(int32_t FrontendID, int32_t FrontendVersionID, const std::string& iconFile,
                                const std::string& mainName) {
    VersionFiles files;
    // Frontend 7, version 12 gives "7/12/" below the repository path; the closing separator lets
    // names be appended directly.
    files.versionFolder = Util::AddBackslash(Util::AddBackslash(RepositoryMemo::RepositoryPath()) +
                                             std::to_string(FrontendID) + "/" + std::to_string(FrontendVersionID));
    const std::string& icon = iconFile;
    // The icon is a full server path, so only its last part is held to the rule for relative
    // names.
    const std::string iconName = Util::GetFilename(icon);
    if (!iconName.empty() && !Util::IsSafeRelativeName(iconName)) files.refusal = "invalid icon file name " + iconName;
    if (Util::FileExists(icon)) {
        files.iconFile = icon;
        files.allFiles.Add(icon, false, CompareMode::Text);
    }
    files.mainName = mainName;
    if (!files.mainName.empty() && !Util::IsSafeRelativeName(files.mainName))
        files.refusal = "invalid file name " + files.mainName;
    else if (Util::FileExists(files.versionFolder + files.mainName)) {
        files.mainExists = true;
        files.allFiles.Add(files.versionFolder + files.mainName, false, CompareMode::Text);
    }
    auto rows = Globals::OpenRecordset("SELECT Filename, MD5Hash FROM FrontendVersionFiles WHERE FrontendVersionID = ?",
                                       {int64_t{FrontendVersionID}});
    for (; !rows->IsEOF(); rows->MoveNext()) {
        Util::ErrAssert(!Jet::IsNull(rows->Field("Filename")), "FrontendVersionFiles.Filename is Null");
        const std::string name = Jet::ToText(rows->Field("Filename"));
        // A later bad name replaces an earlier one, so refusal names the last found.
        if (!Util::IsSafeRelativeName(name)) files.refusal = "invalid file name " + name;
        files.further.push_back({name, Jet::ToText(rows->Field("MD5Hash"))});
        // Added without looking on disk, unlike the icon and main file: a missing further file
        // still counts.
        files.allFiles.Add(files.versionFolder + name, false, CompareMode::Text);
    }
    rows->Close();
    return files;
}

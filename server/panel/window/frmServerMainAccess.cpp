// Opening a frontend's source database in Microsoft Access on this machine,
// so that the administrator can work on the copy from which versions are
// published. The Access chosen is the newest one the frontend allows (or,
// when it allows every version, the one that suits the database's own
// format); a frontend that uses Access security opens with its workgroup
// file and administrator login.
//
// The password reaches Access as its "/pwd" argument, the only way Access
// takes it: while that Access runs, any local user of this machine can read
// it in /proc/<pid>/cmdline. The text log never holds it.
#include "frmServerMain.h"

#include <string>

#include "AccessInteraction.h"
#include "GlobalsAccessVersions.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsMsgBox.h"
#include "GlobalsPasswords.h"
#include "LongVector.h"
#include "MDBTools.h"
#include "RecordFields.h"
#include "UtilPaths.h"

namespace {
// What starting Access on a frontend's source takes from its row. Only these
// columns are read, each Null as "", so that a row the editor would refuse
// (no source folder, say) still ends in a message rather than an error.
struct AccessSource {
    bool found = false;
    std::string name;
    std::string database;
    LongVector allowedVersions;  // ascending; empty: every version
    std::string workgroup;
    std::string user;
    std::string password;  // plain
};

AccessSource ReadAccessSource(int32_t FrontendID) {
    using RecordFields::TextOrEmpty;
    AccessSource source;
    auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?", {int64_t{FrontendID}});
    if (rs->IsEOF()) return source;
    source.found = true;
    source.name = TextOrEmpty(*rs, "FrontendName");
    source.database = Util::AddBackslash(TextOrEmpty(*rs, "SourcePath")) + TextOrEmpty(*rs, "SourceFilename");
    source.allowedVersions.FromString(TextOrEmpty(*rs, "AllowedAccessVersions"), ",");
    source.allowedVersions.Sort();
    source.workgroup = TextOrEmpty(*rs, "MDWPath");
    source.user = TextOrEmpty(*rs, "AdminUsername");
    source.password = Globals::DecryptPassword(TextOrEmpty(*rs, "AdminPassword"));
    rs->Close();
    return source;
}

void ShowRefusal(const std::string& text) {
    Globals::MsgBox(text, Globals::MsgBoxStyle::OKOnly | Globals::MsgBoxStyle::Critical);
}
}  // namespace

void frmServerMain::OpenAccess(int32_t FrontendID) {
    try {
        const AccessSource source = ReadAccessSource(FrontendID);
        // A frontend that another panel deleted meanwhile: nothing to open;
        // its row leaves the list at the next refresh.
        if (!source.found) return;
        if (!Util::FileExists(source.database)) {
            ShowRefusal("Frontend file not found.");
            return;
        }
        LongVector installedVersions = MDBTools::InstalledAccessVersions();
        installedVersions.Sort();
        const std::string accessPath =
            Globals::GetBestAccessPath(source.database, source.allowedVersions, installedVersions);
        if (accessPath.empty()) {
            ShowRefusal("The required version of Microsoft Access is not installed.");
            return;
        }
        // The choice found the program; it may have gone since.
        if (!Util::FileExists(accessPath)) {
            ShowRefusal("Cannot find Microsoft Access.");
            return;
        }
        AccessInteraction::StartFrontend(FrontendID, 0, source.name, accessPath, source.database, source.workgroup,
                                         source.user, source.password);
    } catch (...) {
        Globals::HandleError("frmServerMain.OpenAccess");
    }
}

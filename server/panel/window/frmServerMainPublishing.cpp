// Publishing and editing versions: the window's side of the road from a
// frontend's source folder to the repository. The road itself is
// VersionPublishing; here the window hands it the selection, the versions
// pane, the version dialog, the copy dialog and the notice to the service.
#include "frmServerMain.h"

#include "CommandBar.h"
#include "CurrentRow.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsServerRepository.h"
#include "GridControl.h"
#include "BoundGrid.h"
#include "VersionPublishing.h"
#include "clsServerMainFrontend.h"
#include "clsServerMainFrontendVersion.h"
#include "frmCopyFiles.h"
#include "frmServerMainFrontendVersion.h"

// The callbacks capture this window, so the returned object must not outlive it. The callers here
// build a new one for each command, which means the copier and the before-commit hook are picked
// up as they stand at that moment.
VersionPublishing frmServerMain::Publishing() {
    VersionPublishing::Host host;
    host.CurrentFrontendID = [this] { return CurrentFrontendID(); };
    host.CurrentVersionRow = [this] { return grdFrontendVersions ? CurrentRow::Of(*grdFrontendVersions) : 0; };
    // The rule for editing is kept in one place: the command states are brought up to date first,
    // then the answer is read off the edit command itself. A missing bar or item counts as "cannot
    // edit".
    host.CanEditVersion = [this] {
        UpdateEnabled();
        const CommandBarItem* item = lxpFrontends2 ? lxpFrontends2->Find("KEY_FRONTEND_VERSION_EDIT") : nullptr;
        return item && item->Enabled();
    };
    // Null means either that no frontend has this ID or that its row could not be loaded; the
    // caller cannot tell the two apart.
    host.LoadFrontend = [](int32_t FrontendID) -> std::unique_ptr<clsServerMainFrontend> {
        auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?", {int64_t{FrontendID}});
        if (rs->IsEOF()) return nullptr;
        auto frontend = std::make_unique<clsServerMainFrontend>();
        const bool loaded = frontend->LoadFromRecordset(*rs);
        rs->Close();
        return loaded ? std::move(frontend) : nullptr;
    };
    host.ShowVersionDialog = [this](clsServerMainFrontend& Frontend, const clsServerMainFrontendVersion& Version,
                                    bool MakeReleased) {
        frmServerMainFrontendVersion dialog(this);
        return dialog.ShowModal(Frontend, Version, MakeReleased);
    };
    // The grid reads its rows from m_Versions: the two change together.
    host.ShowVersions = [this](const std::vector<clsServerMainFrontendVersion>& versions, int32_t row) {
        // The order matters: the rows must be in m_Versions before the grid learns their number,
        // and the current row is set last because it has to lie within the new count.
        m_Versions = versions;
        grdFrontendVersions->ItemCount(static_cast<int32_t>(m_Versions.size()));
        CurrentRow::Set(*grdFrontendVersions, row);
    };
    host.FrontendUpdated = [this](int32_t FrontendID) { FrontendUpdated(FrontendID); };
    host.RefreshVersions = [this] { UpdateFrontends(0); };
    host.RepositoryPath = [] { return GlobalsServer::RepositoryPath(); };
    // A copier set on the window takes precedence over the copy dialog. The lambda is wrapped in
    // VersionRelease::Copier because both branches of the conditional need one common type.
    host.Copier = m_ReleaseCopier ? m_ReleaseCopier
                                  : VersionRelease::Copier([this](const SourceAnchor& sourceFolder,
                                                                  const StringVector& sources,
                                                                  const StringVector& destinations,
                                                                  std::vector<CopiedFile>& copied,
                                                                  CopyFailure& failure) {
                                        frmCopyFiles dialog(this);
                                        dialog.SetTakeDigests(true);
                                        dialog.SetSourceFolder(sourceFolder);
                                        const bool done =
                                            dialog.ShowModal_ManySourceManyDest(sources, destinations, true, false);
                                        // Both results are handed out whether or not the copy was
                                        // completed, so the caller also learns what was copied
                                        // before a failure.
                                        copied = dialog.CopiedFiles();
                                        failure = dialog.Failure();
                                        return done;
                                    });
    host.BeforeCommit = m_ReleaseBeforeCommit;
    return VersionPublishing(std::move(host));
}

void frmServerMain::NewFrontendVersion() {
    // Held in a variable because the timings are read from the same object after the run. If
    // publishing throws, m_releaseTimings keeps its earlier values.
    VersionPublishing publishing = Publishing();
    publishing.NewFrontendVersion();
    m_releaseTimings = publishing.LastReleaseTimings();
}

void frmServerMain::EditFrontendVersion() { Publishing().EditFrontendVersion(); }

// Nothing is caught here, unlike in PostSaveVersion: an exception goes on to the caller.
int32_t frmServerMain::PreSaveVersion(const clsServerMainFrontend& Frontend,
                                      const clsServerMainFrontendVersion& PreviousVersion,
                                      clsServerMainFrontendVersion& EditedVersion, bool IsNew) {
    return Publishing().PreSaveVersion(Frontend, PreviousVersion, EditedVersion, IsNew);
}

bool frmServerMain::PostSaveVersion(clsServerMainFrontend& Frontend, const clsServerMainFrontendVersion& PreviousVersion,
                                    clsServerMainFrontendVersion& EditedVersion) {
    try {
        VersionPublishing publishing = Publishing();
        const bool saved = publishing.PostSaveVersion(Frontend, PreviousVersion, EditedVersion);
        m_releaseTimings = publishing.LastReleaseTimings();
        return saved;
    } catch (...) {
        // An error is reported here and then comes back as false, the same answer as a save that
        // did not go through.
        Globals::HandleError("frmServerMain.PostSaveVersion");
    }
    return false;
}

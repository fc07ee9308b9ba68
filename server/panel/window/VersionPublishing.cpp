/*
 * Runs the adding and editing of frontend versions, from the dialog to the saved record. Both
 * commands load the frontend, repeat the dialog until PreSaveVersion accepts the entry, show the
 * result in the pane and hand it to PostSaveVersion. There IsRelease, comparing the previous with
 * the edited version, decides between a plain save and a release that copies files. The window,
 * dialog and lists are reached through m_host, and exceptions end at the two commands.
 */
#include "VersionPublishing.h"

#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsMsgBox.h"
#include "GlobalsServerActivityLog.h"
#include "Util.h"
#include "platform/jet/JetValue.h"

namespace {
constexpr int32_t kFrontendChange = 6;
constexpr int kCritical = Globals::MsgBoxStyle::Critical | Globals::MsgBoxStyle::OKOnly;

void LogFrontendChange(const std::string& text, int32_t FrontendID) {
    GlobalsServer::AddLogEntry(text, kFrontendChange, FrontendID, 0, 0);
}
}  // namespace

VersionPublishing::VersionPublishing(Host host) : m_host(std::move(host)) {}

void VersionPublishing::NewFrontendVersion() {
    try {
        std::unique_ptr<clsServerMainFrontend> frontend = m_host.LoadFrontend(m_host.CurrentFrontendID());
        if (!frontend) return;
        clsServerMainFrontendVersion blank;
        blank.FrontendID = frontend->FrontendID;
        blank.FriendlyVersionNumber = frontend->GenerateNewFriendlyVersionNumber();
        // Each showing starts again from the blank version with its suggested number.
        clsServerMainFrontendVersion edited;
        // The blank also serves as the previous version, against which IsRelease judges the new
        // one.
        if (!AskUntilValid(*frontend, blank, edited, true)) return;
        std::vector<clsServerMainFrontendVersion> shown = frontend->Versions;
        shown.push_back(edited);
        // The new version is last, so the count is also its row, numbered from 1.
        m_host.ShowVersions(shown, static_cast<int32_t>(shown.size()));
        frontend->Versions.push_back(edited);
        // False means the release failed and the user has been told, so no entry is logged for the
        // addition.
        if (!PostSaveVersion(*frontend, blank, edited)) return;
        LogFrontendChange("Frontend version added: " + edited.FriendlyVersionNumber, frontend->FrontendID);
    } catch (...) {
        Globals::HandleError("frmServerMain.NewFrontendVersion");
    }
}

void VersionPublishing::EditFrontendVersion() {
    try {
        if (!m_host.CanEditVersion()) return;
        std::unique_ptr<clsServerMainFrontend> frontend = m_host.LoadFrontend(m_host.CurrentFrontendID());
        if (!frontend) return;
        const int32_t row = m_host.CurrentVersionRow();
        // The row comes from the pane but the versions were just loaded, so it may lie outside
        // them.
        if (row < 1 || static_cast<size_t>(row) > frontend->Versions.size()) return;
        // A copy, since the list entry is overwritten below while IsRelease still needs the old
        // values.
        const clsServerMainFrontendVersion previous = frontend->Versions[static_cast<size_t>(row) - 1].Clone();
        // Each showing starts from the values as last entered.
        clsServerMainFrontendVersion working = previous.Clone();
        if (!AskUntilValid(*frontend, previous, working, false)) return;
        frontend->Versions[static_cast<size_t>(row) - 1] = working;
        m_host.ShowVersions(frontend->Versions, row);
        if (!PostSaveVersion(*frontend, previous, working)) return;
        LogFrontendChange("Frontend version modified: " + working.FriendlyVersionNumber, frontend->FrontendID);
    } catch (...) {
        Globals::HandleError("frmServerMain.EditFrontendVersion");
    }
}

// Returns true with the accepted values in Version, or false when the dialog is cancelled or the
// check gives up. Version is overwritten at each showing, so after false it may hold a refused
// entry.
bool VersionPublishing::AskUntilValid(clsServerMainFrontend& Frontend,
                                      const clsServerMainFrontendVersion& PreviousVersion,
                                      clsServerMainFrontendVersion& Version, bool IsNew) {
    clsServerMainFrontendVersion shown = IsNew ? PreviousVersion.Clone() : Version.Clone();
    for (;;) {
        std::optional<clsServerMainFrontendVersion> entered = m_host.ShowVersionDialog(Frontend, shown, IsNew);
        if (!entered) return false;
        Version = *entered;
        if (!IsNew) shown = Version.Clone();
        const int32_t answer = PreSaveVersion(Frontend, PreviousVersion, Version, IsNew);
        if (answer == SaveNow) return true;
        if (answer == GiveUp) return false;
        Util::ErrAssert(answer == ShowAgain, "Invalid PreSaveVersionResult");
    }
}

// Checks an entry before anything is saved. Only a release is checked and dated; other changes go
// straight through. A refusal is shown here and brings the dialog back.
int32_t VersionPublishing::PreSaveVersion(const clsServerMainFrontend& Frontend,
                                          const clsServerMainFrontendVersion& PreviousVersion,
                                          clsServerMainFrontendVersion& EditedVersion, bool IsNew) {
    try {
        if (!IsRelease(PreviousVersion, EditedVersion)) return SaveNow;
        // The checks run on a copy holding the edited version, so a refused entry never reaches
        // the caller's frontend.
        clsServerMainFrontend copy = Frontend.Clone();
        if (IsNew)
            copy.Versions.push_back(EditedVersion.Clone());
        else if (const int32_t row = m_host.CurrentVersionRow(); row >= 1 && static_cast<size_t>(row) <= copy.Versions.size())
            copy.Versions[static_cast<size_t>(row) - 1] = EditedVersion.Clone();
        std::string refusal = copy.ErrorMessage(false);
        // Every file is checked before anything is copied: the push would
        // refuse it on every workstation.
        if (refusal.empty()) refusal = VersionRelease::FileRefusal(copy);
        if (!refusal.empty()) {
            Globals::MsgBox(refusal, kCritical);
            return ShowAgain;
        }
        // Stamped only after the checks pass, and reaches the commands through the reference
        // AskUntilValid passes on.
        EditedVersion.CommitDate = Jet::Now();
        return SaveNow;
    } catch (...) {
        Globals::HandleError("frmServerMain.PreSaveVersion", true);
    }
    // Reached after a handled error: it ends the dialog loop instead of showing the dialog again.
    return GiveUp;
}

// Saves or releases first, then shows the versions, and calls FrontendUpdated last. False comes
// only from a failed release.
bool VersionPublishing::PostSaveVersion(clsServerMainFrontend& Frontend,
                                        const clsServerMainFrontendVersion& PreviousVersion,
                                        clsServerMainFrontendVersion& EditedVersion) {
    if (!IsRelease(PreviousVersion, EditedVersion)) {
        SaveFrontend(Frontend);
        ShowSavedVersions(Frontend, EditedVersion.FrontendVersionID);
        m_host.FrontendUpdated(EditedVersion.FrontendID);
        return true;
    }
    if (!Release(Frontend, EditedVersion)) return false;
    ShowSavedVersions(Frontend, EditedVersion.FrontendVersionID);
    // The command adds its own entry afterwards, so a release writes two: this one and the added
    // or modified one.
    LogFrontendChange("New version released", Frontend.FrontendID);
    m_host.FrontendUpdated(EditedVersion.FrontendID);
    return true;
}

// The pane shows the versions with the identifiers the save gave them, the
// saved one current, before the lists are reloaded, which keep the selected
// version by its identifier: a new release stays the current row, with its
// commands, even when a reload while its files were copied (a workstation's
// notice) took the row away.
void VersionPublishing::ShowSavedVersions(const clsServerMainFrontend& Frontend, int32_t FrontendVersionID) {
    // Stays 0 when no version has the identifier; otherwise the first match counts, from 1.
    int32_t row = 0;
    for (size_t i = 0; i < Frontend.Versions.size() && row == 0; ++i)
        if (Frontend.Versions[i].FrontendVersionID == FrontendVersionID) row = static_cast<int32_t>(i) + 1;
    m_host.ShowVersions(Frontend.Versions, row);
}

void VersionPublishing::SaveFrontend(clsServerMainFrontend& Frontend) {
    auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?", {int64_t{Frontend.FrontendID}});
    Frontend.SaveToRecordset(*rs, false);
    rs->Close();
}

// Releases through a VersionRelease made for this one call. On failure it tells the user which
// version and, if known, which file was concerned.
bool VersionPublishing::Release(clsServerMainFrontend& Frontend, clsServerMainFrontendVersion& EditedVersion) {
    VersionRelease release(m_host.RepositoryPath(), m_host.Copier);
    release.BeforeCommit = m_host.BeforeCommit;
    const bool released = release.Release(Frontend, EditedVersion);
    // Taken before the result is tested, so a failed release leaves its timings too.
    m_timings = release.LastTimings();
    if (released) return true;
    const VersionRelease::Failure& failure = release.LastFailure();
    std::string text = "Version " + EditedVersion.FriendlyVersionNumber + " of " + Frontend.Name + " was not released.";
    text += "\r\n\r\n";
    if (!failure.File.empty()) text += failure.File + "\r\n";
    text += failure.Error;
    Globals::MsgBox(text, kCritical);
    // The pane was already showing the edited version before the release was tried. The callback
    // is optional.
    if (m_host.RefreshVersions) m_host.RefreshVersions();
    return false;
}

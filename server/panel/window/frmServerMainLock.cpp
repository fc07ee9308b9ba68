// Locking a frontend out and revoking a version: the two switches that act on
// workstations without editing a frontend, with their questions, their single
// writes and their log entries, and the pane items that show them.
#include "CommandBar.h"
#include "CommandBarItem.h"
#include "CurrentRow.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsMsgBox.h"
#include "GlobalsServerActivityLog.h"
#include "GridControl.h"
#include "HourglassCursor.h"
#include "clsServerMainFrontendVersion.h"
#include "frmServerMain.h"
#include "platform/jet/Database.h"
#include "SuppressedMenuEvents.h"

namespace {
// Only an explicit Yes gives true, so any other answer from the box counts as a refusal.
bool AskYesNo(const std::string& text, const std::string& title) {
    using namespace Globals::MsgBoxStyle;
    return Globals::MsgBox(text, YesNo | Question, title) == Globals::MsgBoxAnswer::Yes;
}

// The argument is the state to be reached, not the present one: true asks whether to lock out,
// false whether to let users in again.
bool ConfirmLock(bool Locked) {
    if (Locked)
        return AskYesNo(frmServerMain::LockOutQuestion, "Lock Out Database");
    return AskYesNo("Cancel the lock out and allow new user connections to this frontend?", "Unlock Database");
}

// As with the lock, true stands for the state being asked for, and each direction has its own
// question and title.
bool ConfirmRevoke(bool Revoked) {
    if (Revoked)
        return AskYesNo(frmServerMain::RevokeQuestion, "Revoke Release?");
    return AskYesNo("Are you use you want to undo the revocation of this release?\r\n\r\nNote: This change will take "
                    "effect immediately.",
                    "Undo Release Revocation?");
}
}  // namespace

// Asks, writes the one column, reloads the list and logs, in that order. False covers no current
// frontend, a refused question, a missing row and an exception, which is reported here and not
// passed on.
bool frmServerMain::ChangeLockedState(bool Locked) {
    try {
        // Taken once, before the question, so that the update names this frontend even if the
        // current row changes afterwards. IDs start at 1; anything lower means that no frontend is
        // current.
        const int32_t frontendID = CurrentFrontendID();
        if (frontendID < 1) return false;
        if (!ConfirmLock(Locked)) return false;
        // Created after the question, so the user answers with the normal cursor.
        HourglassCursor hourglass;
        auto& db = Globals::Database();
        // The column holds the opposite of the argument: locking out (true) stores IsAvailable =
        // False, unlocking stores True.
        db->Execute("UPDATE Frontends SET IsAvailable = ? WHERE FrontendID = ?",
                    {Jet::Value(!Locked), Jet::Value(int64_t{frontendID})});
        if (db->RecordsAffected() == 0) {
            // Deleted by someone else meanwhile: nothing else is touched.
            Globals::MsgBox("Frontend not found", Globals::MsgBoxStyle::Critical);
            return false;
        }
        UpdateFrontends(0);
        // The service reads the column when someone asks to start the frontend: no notice is needed.
        GlobalsServer::AddLogEntry(Locked ? "Frontend locked" : "Frontend unlocked",
                                   GlobalsServer::LogEntryType::FrontendChange,
                                   m_UsersFrontendID ? m_UsersFrontendID : frontendID, 0, 0);
        return true;
    } catch (...) {
        Globals::HandleError("frmServerMain.ChangeLockedState");
    }
    return false;
}

// Follows the same course as ChangeLockedState for the version selected in the lower pane, but
// also has to rebuild that pane and put its current row back.
bool frmServerMain::ChangeRevokedState(bool Revoked) {
    try {
        // A position in the list, not an ID; it is kept because the reload below fills the list
        // anew.
        const int32_t row = CurrentRow::Of(*grdFrontendVersions);
        const clsServerMainFrontendVersion* selected = SelectedFrontendVersion();
        if (selected == nullptr || m_UsersFrontendID == 0) return false;
        if (!ConfirmRevoke(Revoked)) return false;
        HourglassCursor hourglass;
        // Copied: the reload below replaces the pane's versions.
        const int32_t versionID = selected->FrontendVersionID;
        const std::string version = selected->FriendlyVersionNumber;
        auto& db = Globals::Database();
        // Here the flag is stored as it is given, without the inversion that IsAvailable needs.
        db->Execute("UPDATE FrontendVersions SET Revoked = ? WHERE FrontendVersionID = ?",
                    {Jet::Value(Revoked), Jet::Value(int64_t{versionID})});
        if (db->RecordsAffected() == 0) {
            Globals::MsgBox("Frontend version not found", Globals::MsgBoxStyle::Critical);
            return false;
        }
        // A local copy, so the reloads and the log entry all use one ID, whatever the calls do to
        // the member.
        const int32_t frontendID = m_UsersFrontendID;
        FrontendUpdated(frontendID);
        ShowFrontendVersions(frontendID);
        // Must come after ShowFrontendVersions. It selects by position, so it returns to the same
        // version as long as the reload keeps the order.
        CurrentRow::Set(*grdFrontendVersions, row);
        GlobalsServer::AddLogEntry((Revoked ? "Frontend version revoked: " : "Frontend version unrevoked: ") + version,
                                   GlobalsServer::LogEntryType::FrontendChange, frontendID, 0, 0);
        return true;
    } catch (...) {
        Globals::HandleError("frmServerMain.ChangeRevokedState");
    }
    return false;
}

// Brings the pane's toggle in line with the current row of the frontends list. Without a current
// row the item is disabled and shown as not pressed.
void frmServerMain::UpdateLock() {
    try {
        const int32_t row = CurrentRow::Of(*grdFrontends);
        CommandBarItem& item = lxpFrontends->Item("KEY_FRONTEND_LOCK");
        {
            // Menu events are suppressed while the item is set from data rather than by the user.
            // The inner block ends the guard before the icon is updated.
            SuppressedMenuEvents suppressed(m_SuppressMenuEvents);
            item.Enabled(row >= 1);
            // The row is tested first, so no cell is read when there is none. Row 3 with column 7
            // true gives "1"; row 0 gives "0".
            item.Value(row >= 1 && grdFrontends->Value(row, 7).ToBool() ? "1" : "0");
        }
        UpdateLockIcon();
    } catch (...) {
        Globals::HandleError("frmServerMain.UpdateLock");
    }
}

// The counterpart of UpdateLock for the versions list; its column 7 supplies the revoked state.
void frmServerMain::UpdateRevoke() {
    try {
        const int32_t row = CurrentRow::Of(*grdFrontendVersions);
        CommandBarItem& item = lxpFrontends2->Item("KEY_FRONTEND_VERSION_REVOKE");
        {
            SuppressedMenuEvents suppressed(m_SuppressMenuEvents);
            item.Enabled(row >= 1);
            item.Value(row >= 1 && grdFrontendVersions->Value(row, 7).ToBool() ? "1" : "0");
        }
        UpdateRevokedIcon();
    } catch (...) {
        Globals::HandleError("frmServerMain.UpdateRevoke");
    }
}

// Takes the state from the item and not from the grid, so it has to run after the item's value has
// been set, as UpdateLock does.
void frmServerMain::UpdateLockIcon() {
    try {
        CommandBarItem& item = lxpFrontends->Item("KEY_FRONTEND_LOCK");
        item.ImageKey(item.Checked() ? "IMG_LOCKED" : "IMG_UNLOCKED");
    } catch (...) {
        Globals::HandleError("frmServerMain.UpdateLockIcon");
    }
}

// A revoked and a released version share the one image.
void frmServerMain::UpdateRevokedIcon() {
    try {
        lxpFrontends2->Item("KEY_FRONTEND_VERSION_REVOKE").ImageKey("IMG_DELETE");
    } catch (...) {
        Globals::HandleError("frmServerMain.UpdateRevokedIcon");
    }
}

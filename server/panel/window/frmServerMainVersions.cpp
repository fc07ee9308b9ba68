// The versions pane under the frontends list: the selected frontend's
// versions, loaded with its record, their notes as preview lines, the
// selected version kept across reloads, and the pane's events.
#include "frmServerMain.h"

#include <QKeyEvent>
#include <QTreeView>
#include <QPalette>

#include "BoundGridValues.h"
#include "CommandBar.h"
#include "CurrentRow.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GridControl.h"
#include "GridModule.h"
#include "GridMouseUp.h"
#include "UtilKeys.h"
#include "UtilText.h"
#include "SuppressedMenuEvents.h"

namespace {
// The grid's columns, as ReadRow fills them (index column - 1).
enum VersionColumn : size_t { Number, ReleaseNotes, DeveloperNotes, Date, Released, Forced, Revoked, ColumnCount };
}  // namespace

// Hooks the grid up to this form. The On() members are plain assignments, so a second call would
// replace them, but connect adds a new connection every time, so this must run once or a selection
// change and a double click would each be handled twice.
void frmServerMain::ConnectVersionsPane() {
    GridControl* grid = grdFrontendVersions;
    grid->On().ReadRow = [this](int32_t item, std::vector<Variant>& values) {
        grdFrontendVersions_UnboundReadData(item, values);
    };
    // Versions are never deleted from the list.
    grid->AllowDelete(false);
    // Vetoes a delete that still reaches the event, so the grid's rows and m_Versions keep
    // matching one to one.
    grid->On().BeforeDelete = [](bool& cancel) { cancel = true; };
    grid->On().KeyDown = [this](QKeyEvent& event) { return grdFrontendVersions_KeyDown(event); };
    connect(grid, &GridControl::SelectionChange, this, [this] { grdFrontendVersions_SelectionChange(); });
    connect(grid, &GridControl::DblClick, this, [this] { grdFrontendVersions_DblClick(); });
    GridMouseUp::Install(*grid, [this](Qt::MouseButton button, const QPoint& position) {
        grdFrontendVersions_MouseUp(button, position);
    });
}

// A null result means LoadFromRecordset reported failure, which ShowFrontendVersions turns into a
// grey pane. An exception goes to HandleError and is then thrown on, so the caller can tell the
// two apart.
std::unique_ptr<clsServerMainFrontend> frmServerMain::GetFrontendVersionObject(int32_t FrontendID) {
    try {
        auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?", {int64_t{FrontendID}});
        // IsEOF is tested first, because an empty recordset has no current record to read
        // FrontendID from.
        Util::ErrAssert(!rs->IsEOF() && Jet::ToLong(rs->Field("FrontendID")) == FrontendID, "Invalid FrontendID");
        auto frontend = std::make_unique<clsServerMainFrontend>();
        const bool loaded = frontend->LoadFromRecordset(*rs);
        rs->Close();
        if (!loaded) return nullptr;
        return frontend;
    } catch (...) {
        Globals::HandleError("frmServerMain.GetFrontendVersionObject");
        throw;
    }
}

// A frontend that cannot be loaded (its source is missing or unreadable)
// leaves the pane disabled and grey, as the list's other panes show it.
void frmServerMain::ShowFrontendVersions(int32_t FrontendID) {
    // The order matters: the grid asks for cell values by item number, and those numbers are
    // positions in m_Versions. The row count therefore drops to 0 before the list is cleared, and
    // rises again only after the new list is in place.
    try {
        GridControl* grid = grdFrontendVersions;
        grid->ItemCount(0);
        m_Versions.clear();
        // Undoes the grey state a previous frontend may have left. It comes before the return
        // below, so with no frontend selected the pane is empty but enabled.
        grid->setEnabled(true);
        grid->BackColor(QPalette().color(QPalette::Base));
        if (FrontendID <= 0) return;
        std::unique_ptr<clsServerMainFrontend> frontend = GetFrontendVersionObject(FrontendID);
        if (!frontend) {
            grid->setEnabled(false);
            grid->BackColor(QPalette().color(QPalette::Button));
            return;
        }
        // The frontend object is destroyed when this function ends, so the form keeps its own list
        // for later row reads and for SelectedFrontendVersion.
        m_Versions = frontend->Versions;
        grid->ItemCount(static_cast<int32_t>(m_Versions.size()));
    } catch (...) {
        Globals::HandleError("frmServerMain.ShowFrontendVersions");
    }
}

void frmServerMain::RefreshFrontendVersions() {
    try {
        // The state must be taken before the reload, since ShowFrontendVersions sets the row count
        // to 0 and the selection goes with the rows.
        const GridState state = GridModule::GetGridState(*grdFrontendVersions, 0, 0);
        ShowFrontendVersions(CurrentFrontendID());
        GridModule::SetGridState(*grdFrontendVersions, state);
        // Runs last, so that the commands are enabled for the restored selection and not for the
        // empty list in between.
        UpdateEnabled();
    } catch (...) {
        Globals::HandleError("frmServerMain.RefreshFrontendVersions");
    }
}

// RowIndex counts from 1, m_Versions from 0: with three versions, item 3 reads m_Versions[2] and
// item 4 returns with Values untouched. The size test on Values covers the highest index written
// below, Revoked.
void frmServerMain::grdFrontendVersions_UnboundReadData(int32_t RowIndex, std::vector<Variant>& Values) const {
    try {
        if (RowIndex < 1 || static_cast<size_t>(RowIndex) > m_Versions.size() || Values.size() < ColumnCount) return;
        const clsServerMainFrontendVersion& version = m_Versions[static_cast<size_t>(RowIndex) - 1];
        Values[Number] = Variant(version.FriendlyVersionNumber);
        // The notes' preview starts on the line under the row.
        const std::string notes = Util::DeHTML(version.VersionDescription);
        // Empty notes stay an empty string instead of a lone line break, which would leave a blank
        // preview line.
        Values[ReleaseNotes] = Variant(notes.empty() ? std::string() : "\n" + notes);
        Values[DeveloperNotes] = Variant(version.VersionNotes);
        // A version that isn't released shows no date, even when it has a commit date.
        Values[Date] = version.Released && version.HasCommitDate() ? BoundGridValues::ToVariant(version.CommitDate)
                                                                  : Variant::Null();
        Values[Released] = Variant(version.Released);
        Values[Forced] = Variant(version.RequiredUpdate);
        Values[Revoked] = Variant(version.Revoked);
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontendVersions_UnboundReadData");
    }
}

// Translates the current row to an item and then to an entry of m_Versions. The pointer leads into
// that vector, so it must not be kept across ShowFrontendVersions, which clears and refills it.
// Null means that no version is selected.
const clsServerMainFrontendVersion* frmServerMain::SelectedFrontendVersion() const {
    const int32_t item = grdFrontendVersions->ItemOfRow(CurrentRow::Of(*grdFrontendVersions));
    if (item < 1 || static_cast<size_t>(item) > m_Versions.size()) return nullptr;
    return &m_Versions[static_cast<size_t>(item) - 1];
}

int32_t frmServerMain::SelectedFrontendVersionID() const {
    const clsServerMainFrontendVersion* version = SelectedFrontendVersion();
    return version != nullptr ? version->FrontendVersionID : 0;
}

// Searches the list for the ID and stops at the first row found; a match at index 2 is item 3,
// which RowOfItem turns into a grid row. An ID that isn't in the list leaves row at 0, and that is
// what CurrentRow::Set receives.
void frmServerMain::SelectedFrontendVersionID(int32_t FrontendVersionID) {
    try {
        int32_t row = 0;
        for (size_t i = 0; i < m_Versions.size() && row == 0; ++i)
            if (m_Versions[i].FrontendVersionID == FrontendVersionID)
                row = grdFrontendVersions->RowOfItem(static_cast<int32_t>(i) + 1);
        CurrentRow::Set(*grdFrontendVersions, row);
    } catch (...) {
        Globals::HandleError("frmServerMain.SelectedFrontendVersionID");
    }
}

// A double click edits the version as the pane's command does.
void frmServerMain::grdFrontendVersions_DblClick() {
    try {
        // Double clicks also arrive from outside the cells, such as the header or the empty area,
        // and those must not open the editor.
        if (GridModule::IsCursorOverCell(*grdFrontendVersions)) lxpMenu_Click("KEY_FRONTEND_VERSION_EDIT");
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontendVersions_DblClick");
    }
}

void frmServerMain::grdFrontendVersions_SelectionChange() {
    try {
        UpdateEnabled();
        UpdateRevoke();
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontendVersions_SelectionChange");
    }
}

// Returning true claims the key. Tab moves on to the users grid and Shift+Tab back to the
// frontends grid, while Ctrl+Tab and other keys return false and are left to the grid.
bool frmServerMain::grdFrontendVersions_KeyDown(QKeyEvent& event) {
    try {
        const int32_t shift = Util::ShiftStateOf(event);
        if (Util::VirtualKeyOf(event) == Util::KeyTab && (shift & Util::CtrlMask) == 0) {
            if (shift & Util::ShiftMask) grdFrontends->View()->setFocus(Qt::BacktabFocusReason);
            else grdFrontendUsers->View()->setFocus(Qt::TabFocusReason);
            return true;
        }
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontendVersions_KeyDown");
    }
    return false;
}

void frmServerMain::grdFrontendVersions_MouseUp(Qt::MouseButton Button, const QPoint& position) {
    try {
        if (Button != Qt::RightButton) return;
        // The popup's commands act on the selected version, so it opens only over a cell and with
        // a current row.
        if (grdFrontendVersions->HitTest(position) != GridControl::HitCell || CurrentRow::Of(*grdFrontendVersions) < 1)
            return;
        Globals::LogGUIEvent("Versions context menu");
        {
            // The popup has its own revoke item, which takes its state from the main one just
            // before it is shown. Setting Value could raise a menu event as if the user had
            // clicked, hence the suppression; the block ends it before the popup opens, so real
            // clicks are heard.
            SuppressedMenuEvents suppressed(m_SuppressMenuEvents);
            const CommandBarItem& revoke = lxpFrontends2->Item("KEY_FRONTEND_VERSION_REVOKE");
            CommandBarItem& popupRevoke = lxpFrontends2->Item("KEY_FRONTEND_VERSION_REVOKE2");
            popupRevoke.Value(revoke.Value());
            popupRevoke.ImageKey(revoke.ImageKey());
        }
        ShowPanePopup(lxpFrontends2, "KEY_CONTEXT_MENU1");
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontendVersions_MouseUp");
    }
}

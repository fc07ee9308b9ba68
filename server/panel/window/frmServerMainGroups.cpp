// The Groups page: the list of groups with its computed columns, re-reading
// it with its state kept, and creating, editing and deleting groups with
// their activity-log entries and the notices to the service.
#include "frmServerMain.h"

#include <QKeyEvent>
#include <QTabWidget>

#include "BoundGrid.h"
#include "CommandBar.h"
#include "CommandBarItem.h"
#include "CurrentRow.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "GlobalsServerActivityLog.h"
#include "GlobalsServerRules.h"
#include "GridControl.h"
#include "GridModule.h"
#include "UtilKeys.h"
#include "frmServerMainGroup.h"
#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"

namespace {
// Grid columns count from 1. The details and bold columns are the two that grdGroups_FetchData
// computes; the ID and the name are read back from the grid's cells.
constexpr int32_t IDColumn = 1, NameColumn = 2, DetailsColumn = 4, IsBoldColumn = 5;
// Group entries of the activity log carry no frontend, workstation or user.
constexpr int32_t GroupLogEntryType = 0;

// A null or empty cell becomes an empty string, so a group without a name still gives a usable log
// line.
std::string TextOf(const Variant& value) { return value.IsNull() || value.IsEmpty() ? std::string() : value.ToString(); }

// A table name cannot be a query parameter, so it is joined into the SQL text. Callers must
// therefore pass fixed names only; the group number is bound.
int32_t Count(const char* table, int32_t GroupID) {
    return static_cast<int32_t>(Jet::ToLong(Globals::GetSingleValueFromQuery(
        std::string("SELECT Count(*) FROM ") + table + " WHERE GroupID = ?", int64_t{0}, {int64_t{GroupID}})));
}

// "1 User", "2 Users, 1 Workstation", "3 Workstations" or "No members".
std::string MemberCounts(int32_t users, int32_t workstations) {
    std::string text;
    const auto part = [&text](int32_t count, const char* noun) {
        // A count of zero is left out altogether, so 0 users and 3 workstations give "3
        // Workstations" with no leading comma.
        if (count <= 0) return;
        if (!text.empty()) text += ", ";
        text += std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
    };
    part(users, "User");
    part(workstations, "Workstation");
    return text.empty() ? "No members" : text;
}

// The group's row with its member rows and grants, all or none: a group
// deleted without them would leave grants behind that a later group of the
// same number inherited.
void DeleteGroupRows(int32_t GroupID) {
    // Must come before Globals::Database() is dereferenced below.
    Globals::InitializeDatabase();
    Jet::Database& db = *Globals::Database();
    const Jet::Params id{int64_t{GroupID}};
    db.BeginTrans();
    try {
        // The members and grants go before the group's own row, which is deleted last.
        for (const char* table : {"GroupUsers", "GroupWorkstations", "FrontendGroups", "Groups"})
            Globals::ExecuteSQL(std::string("DELETE FROM ") + table + " WHERE GroupID = ?", id);
        db.CommitTrans();
    } catch (...) {
        // A rollback that fails as well is swallowed here, so that the throw below passes on the
        // error that stopped the delete.
        try {
            db.Rollback();
        } catch (...) {
        }
        throw;
    }
}
}  // namespace

// Deleting is split over two of these handlers: BeforeDelete asks and removes the database rows,
// and RowsDeleted logs and announces once the row has left the grid.
void frmServerMain::ConnectGroupsPage() {
    BoundGrid::Callbacks& on = m_bndGroups->On();
    on.FetchData = [this](const Variant& key, int32_t column) { return grdGroups_FetchData(key, column); };
    on.BeforeDelete = [this](bool& cancel) { grdGroups_BeforeDelete(cancel); };
    grdGroups->On().KeyDown = [this](QKeyEvent& event) { return grdGroups_KeyDown(event); };
    connect(grdGroups, &GridControl::RowsDeleted, this, [this] { grdGroups_AfterDelete(); });
    connect(grdGroups, &GridControl::SelectionChange, this, [this] { grdGroups_SelectionChange(); });
    connect(grdGroups, &GridControl::Click, this, [this] { grdGroups_Click(); });
    connect(grdGroups, &GridControl::DblClick, this, [this] { grdGroups_DblClick(); });
}

// EditGroup checks the result for a row, since the group may be gone. NewGroup passes 0, which the
// page treats as no group, and tells the editor separately that the group is new.
std::shared_ptr<Jet::Recordset> frmServerMain::GroupRecordset(int32_t GroupID) {
    Globals::InitializeDatabase();
    return Globals::OpenRecordset("SELECT * FROM Groups WHERE GroupID = ?", {int64_t{GroupID}});
}

// Binds the list again with its state kept. A SelectGroupID above 0 replaces the remembered key,
// so after group 7 is added UpdateGroups(7) lands on its row; 0 keeps the row that was current.
void frmServerMain::UpdateGroups(int32_t SelectGroupID) {
    bool held = false;
    try {
        // Leaves before redrawing is held, so there is nothing to release on this path.
        if (!m_bndGroups->IsBound()) return;
        grdGroups->HoldRedraw(true);
        held = true;
        GridState state = GridModule::GetGridState(*grdGroups, IDColumn, 0);
        if (SelectGroupID > 0) state.KeyValue = Variant(SelectGroupID);
        m_bndGroups->Rebind();
        GridModule::SetGridState(*grdGroups, state);
        // Cleared before the release, so that a failure from here on does not make the catch block
        // release the hold a second time.
        held = false;
        grdGroups->HoldRedraw(false);
        UpdateEnabled();
        UpdateStatus();
    } catch (...) {
        if (held) grdGroups->HoldRedraw(false);
        Globals::HandleError("frmServerMain.UpdateGroups");
    }
}

// Nothing is cached here: a details cell of an ordinary group costs up to three queries each time
// it is fetched, one for the Windows name and two for the counts.
Variant frmServerMain::grdGroups_FetchData(const Variant& Key, int32_t Column) {
    try {
        const auto GroupID = static_cast<int32_t>(Key.ToLong());
        const bool everyone = GroupID == GlobalsServer::EveryoneGroupID();
        if (Column == IsBoldColumn) return Variant(everyone ? 1 : 0);
        if (Column != DetailsColumn) return {};
        if (everyone) return Variant(std::string("Built-in Group"));
        const Jet::Value windowsGroup = Globals::GetSingleValueFromQuery(
            "SELECT WindowsGroupName FROM Groups WHERE GroupID = ?", Jet::Null{}, {int64_t{GroupID}});
        // Only a null name marks a group with its own members; any stored name, even an empty one,
        // takes this branch and skips the counts.
        if (!Jet::IsNull(windowsGroup)) return Variant("Windows: " + Jet::ToText(windowsGroup));
        return Variant(MemberCounts(Count("GroupUsers", GroupID), Count("GroupWorkstations", GroupID)));
    } catch (...) {
        Globals::HandleError("frmServerMain.grdGroups_FetchData");
    }
    return {};
}

void frmServerMain::grdGroups_BeforeDelete(bool& Cancel) {
    try {
        const int32_t row = CurrentRow::Of(*grdGroups);
        const auto GroupID = row > 0 ? static_cast<int32_t>(grdGroups->Value(row, IDColumn).ToLong()) : 0;
        const CommandBarItem* item = lxpGroups->Find("KEY_GROUP_DELETE");
        // The delete command's enabled state also governs deletes started in the grid itself, and
        // a command that is not found counts as disabled.
        if (GroupID < 1 || item == nullptr || !item->Enabled()) {
            Cancel = true;
            return;
        }
        // The frontends and the name are saved before anything is removed: DeleteGroupRows takes
        // the grants away and the row then leaves the grid, yet grdGroups_AfterDelete needs both.
        m_DeletedGroupFrontendIDs = GlobalsServer::GetFrontendIDsFromGroupID(GroupID);
        m_DeletedGroupName = TextOf(grdGroups->Value(row, NameColumn));
        if (Globals::MsgBox("Are you sure you want to delete this group?",
                            Globals::MsgBoxStyle::YesNo | Globals::MsgBoxStyle::Question) !=
            Globals::MsgBoxAnswer::Yes) {
            Cancel = true;
            return;
        }
        // The list's own delete of the row then finds it gone and only drops it from the list.
        DeleteGroupRows(GroupID);
    } catch (...) {
        // A failed delete was not committed, so the row has to stay in the list too.
        Cancel = true;
        Globals::HandleError("frmServerMain.grdGroups_BeforeDelete");
    }
}

// Works from the values saved by grdGroups_BeforeDelete, because the current row is by now another
// group or none.
void frmServerMain::grdGroups_AfterDelete() {
    try {
        GlobalsServer::AddLogEntry("Group deleted: " + m_DeletedGroupName, GroupLogEntryType, 0, 0, 0);
        UpdateEnabled();
        FrontendsUpdated(m_DeletedGroupFrontendIDs);
        UpdateLog(true);
    } catch (...) {
        Globals::HandleError("frmServerMain.grdGroups_AfterDelete");
    }
}

void frmServerMain::grdGroups_Click() {
    try {
        grdGroups->update();
        UpdateEnabled();
    } catch (...) {
        Globals::HandleError("frmServerMain.grdGroups_Click");
    }
}

void frmServerMain::grdGroups_SelectionChange() { UpdateEnabled(); }

void frmServerMain::grdGroups_DblClick() {
    try {
        if (GridModule::IsCursorOverCell(*grdGroups)) EditGroup();
    } catch (...) {
        Globals::HandleError("frmServerMain.grdGroups_DblClick");
    }
}

// Escape is the window's own key (it closes the window before any list sees it).
bool frmServerMain::grdGroups_KeyDown(QKeyEvent& event) {
    try {
        const int32_t shift = Util::ShiftStateOf(event);
        if (Util::VirtualKeyOf(event) == Util::KeyTab && (shift & Util::CtrlMask) == 0) {
            // Tab and Shift+Tab both go to the tab bar and differ only in the focus reason. With
            // Ctrl held the key is not handled here.
            tabMain->setFocus((shift & Util::ShiftMask) ? Qt::BacktabFocusReason : Qt::TabFocusReason);
            return true;
        }
    } catch (...) {
        Globals::HandleError("frmServerMain.grdGroups_KeyDown");
    }
    return false;
}

void frmServerMain::EditGroup() {
    try {
        const CommandBarItem* item = lxpGroups->Find("KEY_GROUP_EDIT");
        // A double-click arrives here without passing through the command, so its enabled state is
        // checked again.
        if (item == nullptr || !item->Enabled()) return;
        const int32_t row = CurrentRow::Of(*grdGroups);
        if (row < 1) return;
        const auto GroupID = static_cast<int32_t>(grdGroups->Value(row, IDColumn).ToLong());
        auto rsGroup = GroupRecordset(GroupID);
        if (rsGroup->IsEOF()) return;  // deleted by another panel since the list was read
        frmServerMainGroup editor(this);
        const int32_t result = editor.ShowModal(rsGroup, false);
        // Zero or less means nothing was saved, so there is nothing to reload, log or announce.
        if (result <= 0) return;
        Globals::LogGUIEvent("Group edit complete");
        // Must precede the log entry: it makes the edited group current with its stored values, so
        // a renamed group is logged under its new name.
        UpdateGroups(result);
        GlobalsServer::AddLogEntry("Group modified: " + TextOf(grdGroups->Value(CurrentRow::Of(*grdGroups), NameColumn)),
                                   GroupLogEntryType, 0, 0, 0);
        UpdateLog(true);
        RefreshFrontendsForGroup(result);
    } catch (...) {
        Globals::HandleError("frmServerMain.EditGroup");
    }
}

void frmServerMain::NewGroup() {
    try {
        tabMain->setCurrentIndex(TabGroups);
        frmServerMainGroup editor(this);
        const int32_t GroupID = editor.ShowModal(GroupRecordset(0), true);
        if (GroupID <= 0) return;
        // As in EditGroup, the reload comes first because the log entry takes the name from the
        // current row.
        UpdateGroups(GroupID);
        GlobalsServer::AddLogEntry("Group added: " + TextOf(grdGroups->Value(CurrentRow::Of(*grdGroups), NameColumn)),
                                   GroupLogEntryType, 0, 0, 0);
        UpdateLog(true);
        RefreshFrontendsForGroup(GroupID);
    } catch (...) {
        Globals::HandleError("frmServerMain.NewGroup");
    }
}

// Only starts the grid's delete; the question and the database work happen in
// grdGroups_BeforeDelete.
void frmServerMain::DeleteGroup() {
    try {
        if (CurrentRow::Of(*grdGroups) < 1) return;
        m_bndGroups->DeleteCurrentRow();
    } catch (...) {
        Globals::HandleError("frmServerMain.DeleteGroup");
    }
}

// Looks the frontends up at the time of the call, so it suits a group that still exists; a deleted
// group's list is saved beforehand instead.
void frmServerMain::RefreshFrontendsForGroup(int32_t GroupID) {
    try {
        FrontendsUpdated(GlobalsServer::GetFrontendIDsFromGroupID(GroupID));
    } catch (...) {
        Globals::HandleError("frmServerMain.RefreshFrontendsForGroup");
    }
}

// The pane's commands share the main menu's handler, so a key acts the same from either place.
void frmServerMain::lxpGroups_Click(const std::string& Key) { lxpMenu_Click(Key); }

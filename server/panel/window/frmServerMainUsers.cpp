// The Users and Workstations tabs: the two lists with their live columns,
// grouping by domain, guarded deletion and the workstation dialogs.
#include <QKeyEvent>
#include <QTabWidget>

#include <set>

#include "BoundGrid.h"
#include "CommandBar.h"
#include "CommandBarItem.h"
#include "CurrentRow.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsMsgBox.h"
#include "GlobalsServer.h"
#include "GlobalsServerActivityLog.h"
#include "GridControl.h"
#include "GridModule.h"
#include "PanelRecordSources.h"
#include "PanelWindowAccess.h"
#include "ServerMain_ConnUser.h"
#include "ServerMain_ConnWorkstation.h"
#include "UtilText.h"
#include "frmServerMain.h"
#include "frmServerMainWorkstation.h"
#include "frmServerMainWorkstationConnMethod.h"
#include "platform/jet/Database.h"
#include "SuppressedMenuEvents.h"

namespace {
// The same number as case 3 in grdUsers_FetchData, which works out the domain; the two have to
// change together.
constexpr int32_t UserDomainColumn = 3;
constexpr int32_t WorkstationDomainColumn = 4;
// Hidden while every name is one workstation's: then the name tells them apart.
constexpr int32_t WorkstationUUIDColumn = 2;

std::string TextOf(const Jet::Value& value) { return Jet::ToText(value); }

// Removes a row with the rows that belong to it, all or nothing.
void DeleteWithRelated(const std::string& table, const std::string& keyField, int32_t id,
                       std::initializer_list<const char*> related) {
    auto& db = Globals::Database();
    // One parameter serves all the statements, so each related table must have a column named like
    // keyField. Table and column names are joined into the SQL text, since a placeholder can only
    // stand for a value; pass constants from the code for them.
    const Jet::Params key = {Jet::Value(int64_t{id})};
    db->BeginTrans();
    try {
        // Related rows go first, so no statement leaves them pointing to a missing parent. For
        // user 7 this runs on FrontendUsers, then GroupUsers, then Users, each with WHERE UserID =
        // 7.
        for (const char* other : related) db->Execute(std::string("DELETE FROM ") + other + " WHERE " + keyField + " = ?", key);
        db->Execute("DELETE FROM " + table + " WHERE " + keyField + " = ?", key);
        db->CommitTrans();
    } catch (...) {
        // The error is passed on after the rollback, because the before-delete handlers rely on it
        // to set Cancel and report the failure.
        db->Rollback();
        throw;
    }
}

bool Confirmed(const std::string& question) {
    using namespace Globals::MsgBoxStyle;
    return Globals::MsgBox(question, OKCancel | Question) == Globals::MsgBoxAnswer::OK;
}
}  // namespace

void frmServerMain::WireUsersGrid() {
    // Answers for the columns that are not read straight from the record source. The binding and
    // the grid must both exist before this method is called.
    m_bndUsers->On().FetchData = [this](const Variant& key, int32_t column) { return grdUsers_FetchData(key, column); };
    // The list joins two tables, so the deletion is this window's own.
    grdUsers->On().BeforeDelete = [this](bool& cancel) {
        grdUsers_BeforeDelete(cancel);
        // True here means that the deletion was refused or failed, so there is nothing to log and
        // no list to read again.
        if (cancel) return;
        // The handler has already removed the rows from the database. Cancelling keeps the grid
        // from attempting its own delete on the joined source, and the after-delete step is
        // therefore called by hand.
        cancel = true;
        grdUsers_AfterDelete();
    };
    grdUsers->On().KeyDown = [this](QKeyEvent& event) { return ListKeyDown(event); };
    connect(grdUsers, &GridControl::SelectionChange, this, [this] { UpdateEnabled(); });
}

void frmServerMain::WireWorkstationsGrid() {
    m_bndWorkstations->On().FetchData = [this](const Variant& key, int32_t column) {
        return grdWorkstations_FetchData(key, column);
    };
    grdWorkstations->On().BeforeDelete = [this](bool& cancel) {
        grdWorkstations_BeforeDelete(cancel);
        if (cancel) return;
        // As in the users list: the rows are already gone, so the grid's own delete is called off.
        cancel = true;
        grdWorkstations_AfterDelete();
    };
    grdWorkstations->On().KeyDown = [this](QKeyEvent& event) { return ListKeyDown(event); };
    connect(grdWorkstations, &GridControl::SelectionChange, this, [this] { UpdateEnabled(); });
    connect(grdWorkstations, &GridControl::DblClick, this, [this] { grdWorkstations_DblClick(); });
}

// Re-reads a list whole and puts back what the user saw: the same record
// current (by its key), the selection, the groups and the scroll position.
void frmServerMain::RequeryGrid(BoundGrid& binding, const std::string& source) {
    GridControl& grid = binding.Grid();
    // The state has to be taken before Bind, which replaces the rows it describes.
    const GridState state = GridModule::GetGridState(grid, 1, 0);
    grid.HoldRedraw(true);
    try {
        binding.Bind(GlobalsServer::DatabasePath(), source);
        GridModule::SetGridState(grid, state);
    } catch (...) {
        // The hold must be released on this path too, or the list would stay frozen after a failed
        // read.
        grid.HoldRedraw(false);
        throw;
    }
    grid.HoldRedraw(false);
}

void frmServerMain::ReadUserRows() {
    // The rows are gathered in a local map and moved into the member only at the end, so a read
    // that fails halfway leaves the earlier rows in use. The LEFT JOIN keeps users without a known
    // last workstation.
    std::map<int32_t, UserRow> rows;
    Globals::Database()->ForEachRow(
        "SELECT Users.UserID, Users.WindowsUsername, Workstations.ComputerName FROM Users LEFT JOIN Workstations "
        "ON Users.LastWorkstationID = Workstations.WorkstationID",
        {}, [&rows](const std::vector<Jet::Value>& v) {
            // The values fill UserRow by position, so the order of the SELECT list and that of the
            // fields must agree: user name first, then computer name.
            rows[static_cast<int32_t>(Jet::ToLong(v[0]))] = {TextOf(v[1]), TextOf(v[2])};
            return true;
        });
    m_userRows = std::move(rows);
}

void frmServerMain::ReadWorkstationRows() {
    std::map<int32_t, WorkstationRow> rows;
    Globals::Database()->ForEachRow(
        "SELECT Workstations.WorkstationID, Workstations.ComputerName, Workstations.DomainName, "
        "Workstations.OSString, Users.WindowsUsername FROM Workstations LEFT JOIN Users ON "
        "Workstations.LastUserID = Users.UserID",
        {}, [&rows](const std::vector<Jet::Value>& v) {
            // Filled by position: computer name, domain, operating system, last user. A column
            // added to the query in between would shift the rest.
            rows[static_cast<int32_t>(Jet::ToLong(v[0]))] = {TextOf(v[1]), TextOf(v[2]), TextOf(v[3]), TextOf(v[4])};
            return true;
        });
    m_workstationRows = std::move(rows);
}

// A workstation purged and installed again connects under a new identity
// and gets a row of its own beside the old one of the same name (the
// repository compares names without regard to letter case).
bool frmServerMain::WorkstationNamesRepeat() const {
    std::set<std::pair<std::string, std::string>> seen;
    // A name counts as repeated only if computer and domain both match. "PC1" in "SALES" and "pc1"
    // in "sales" give the same pair, so the second emplace fails and the answer is true; "PC1" in
    // two different domains does not.
    for (const auto& [id, row] : m_workstationRows)
        if (!seen.emplace(Util::LCase(row.ComputerName), Util::LCase(row.DomainName)).second) return true;
    return false;
}

void frmServerMain::UpdateUsers() {
    try {
        // Without a bound list there is nothing to refresh, so the call does nothing.
        if (!m_bndUsers || !m_bndUsers->IsBound()) return;
        // The row map comes first, because grdUsers_FetchData takes its names from it when the
        // list is bound again; the other way round, the columns would be filled from the previous
        // read.
        ReadUserRows();
        RequeryGrid(*m_bndUsers, PanelRecordSources::Users());
        UpdateStatus();
    } catch (...) {
        Globals::HandleError("frmServerMain.UpdateUsers");
    }
}

void frmServerMain::UpdateWorkstations() {
    try {
        if (!m_bndWorkstations || !m_bndWorkstations->IsBound()) return;
        // Read before the list is bound again, for grdWorkstations_FetchData, and also needed by
        // WorkstationNamesRepeat below.
        ReadWorkstationRows();
        RequeryGrid(*m_bndWorkstations, PanelRecordSources::Workstations());
        grdWorkstations->Column(WorkstationUUIDColumn).Visible(WorkstationNamesRepeat());
        UpdateStatus();
    } catch (...) {
        Globals::HandleError("frmServerMain.UpdateWorkstations");
    }
}

Variant frmServerMain::grdUsers_FetchData(const Variant& UserID, int32_t ColIndex) const {
    const int32_t id = UserID.ToLong();
    const auto found = m_userRows.find(id);
    // An ID that is not in the map gets an empty row, so its name columns come out blank instead
    // of failing.
    const UserRow row = found == m_userRows.end() ? UserRow{} : found->second;
    // The stored names come from m_userRows, but the connection state comes from the live model; a
    // null user means not connected.
    auto user = GetUserByUserID(id);
    switch (ColIndex) {
    case 2:
    case 3: {
        const size_t slash = row.WindowsUsername.find('\\');
        if (slash == std::string::npos) return ColIndex == 2 ? Variant(row.WindowsUsername) : Variant(std::string());
        if (ColIndex == 2) return Variant(row.WindowsUsername.substr(slash + 1));
        std::string domain = row.WindowsUsername.substr(0, slash);
        // An account of the workstation itself has no domain to show.
        if (domain == row.ComputerName) domain.clear();
        return Variant(domain);
    }
    case 7:
        return Variant(user ? "Connected" : "Offline");
    case 8:
        return user ? Variant(user->vecActiveFrontends.Count()) : Variant("N/A");
    case 9:
        // The connection state as a number, 0 for connected and 1 for not, beside the text in
        // column 7.
        return Variant(user ? 0 : 1);
    default:
        return Variant();
    }
}

Variant frmServerMain::grdWorkstations_FetchData(const Variant& WorkstationID, int32_t ColIndex) const {
    const int32_t id = WorkstationID.ToLong();
    const auto found = m_workstationRows.find(id);
    const WorkstationRow row = found == m_workstationRows.end() ? WorkstationRow{} : found->second;
    auto ws = GetWorkstationByWorkstationID(id);
    // While the panel has no connection to the service it cannot know a workstation's state, so it
    // shows "N/A" rather than claim "Offline".
    const char* absent = ServerConnected() ? "Offline" : "N/A";
    switch (ColIndex) {
    case 8:
        // Shortens the text for display: "Service Pack 1" becomes "SP1".
        return Variant(Util::Replace(row.OSString, "Service Pack ", "SP"));
    case 9: {
        const std::string& last = row.WindowsUsername;
        for (const std::string& owner : {row.ComputerName, row.DomainName}) {
            const std::string prefix = owner + "\\";
            if (Util::StartsWith(last, prefix)) return Variant(last.substr(prefix.size()));
        }
        return Variant(last);
    }
    case 10:
        return Variant(ws ? "Connected" : absent);
    case 11:
        // ChangeConnectionMethod reads this column back from the grid and hands the text to its
        // dialog.
        return Variant(ws ? ws->DiscoverMethod : std::string(absent));
    case 12:
        // UpdateEnabled reads this column to decide whether the selected workstation is connected,
        // so 0 must go on meaning connected.
        return Variant(ws ? 0 : 1);
    case 13:
        return Variant(ws ? ws->Transfer : std::string());
    default:
        return Variant();
    }
}

void frmServerMain::GroupByDomain(CommandBar& pane, GridControl& grid, int32_t domainColumn, bool grouped) {
    {
        // The two buttons are set from code here, not by the administrator. The block limits the
        // suppression to these two lines; it has ended before the list is regrouped.
        SuppressedMenuEvents suppressed(m_SuppressMenuEvents);
        pane.Item("KEY_GROUP_NONE").Value(grouped ? "0" : "1");
        pane.Item("KEY_GROUP_DOMAIN").Value(grouped ? "1" : "0");
    }
    // Regrouping rebuilds the rows: the row the administrator had made
    // current stays current (and selected), and the commands follow it at
    // once, so that a delete never acts on a row other than the one shown.
    const int32_t current = CurrentRow::Of(grid);
    // A row's position changes when groups come or go, but its item number does not, so the item
    // is what is remembered. 0 means that no row was current.
    const int32_t item = current > 0 ? grid.ItemOfRow(current) : 0;
    // While the list is grouped, the groups already tell the domain, so the column would only
    // repeat it.
    grid.Column(domainColumn).Visible(!grouped);
    // Any earlier grouping is cleared first, so choosing the same grouping twice does not build on
    // the old one. For an ungrouped list this is all that is needed.
    grid.GroupColumn(0);
    if (grouped) {
        grid.GroupColumn(domainColumn);
        // Grouping is a way of reading the list, not of hiding it: every domain opens.
        grid.ExpandAll();
    }
    // The item is turned back into a row only now, when the new layout is complete. With no row
    // current before, none is chosen here.
    if (item > 0) CurrentRow::Set(grid, grid.RowOfItem(item));
    UpdateEnabled();
}

void frmServerMain::lxpUsers_Click(const std::string& Key) {
    // A click that arrives while an earlier one is still being handled is dropped, for instance
    // one raised by setting the button values or one made while a command is waiting in a dialog.
    if (m_inUsersClick) return;
    m_inUsersClick = true;
    try {
        if (Key == "KEY_GROUP_NONE" || Key == "KEY_GROUP_DOMAIN")
            GroupByDomain(*lxpUsers, *grdUsers, UserDomainColumn, Key == "KEY_GROUP_DOMAIN");
        else
            lxpMenu_Click(Key);
    } catch (...) {
        Globals::HandleError("frmServerMain.lxpUsers_Click");
    }
    // Reached after an error as well, since the catch block does not pass it on; otherwise the bar
    // would stay dead after one failure.
    m_inUsersClick = false;
}

void frmServerMain::lxpWorkstations_Click(const std::string& Key) {
    // This bar has a flag of its own, so a click being handled on the users bar does not block it.
    if (m_inWorkstationsClick) return;
    m_inWorkstationsClick = true;
    try {
        if (Key == "KEY_GROUP_NONE" || Key == "KEY_GROUP_DOMAIN")
            GroupByDomain(*lxpWorkstations, *grdWorkstations, WorkstationDomainColumn, Key == "KEY_GROUP_DOMAIN");
        else
            lxpMenu_Click(Key);
    } catch (...) {
        Globals::HandleError("frmServerMain.lxpWorkstations_Click");
    }
    m_inWorkstationsClick = false;
}

// Does the whole deletion and not just the check: when it returns with Cancel still false, the
// user is already gone from the database. The current row decides which user is meant.
void frmServerMain::grdUsers_BeforeDelete(bool& Cancel) {
    try {
        const int32_t row = CurrentRow::Of(*grdUsers);
        const int32_t userID = grdUsers->Value(row, 1).ToLong();
        if (row < 1) {
            Cancel = true;
            return;
        }
        // The live model is asked before the administrator is, so no confirmation is requested for
        // a deletion that would be refused.
        if (GetUserByUserID(userID)) {
            Globals::MsgBox("You cannot delete a user that is currently connected.", Globals::MsgBoxStyle::Critical);
            Cancel = true;
            return;
        }
        if (!Confirmed("Are you sure you want to delete this user from Access Tessaly?\r\n\r\nAny related "
                       "permissions and group memberships will be removed. If the user connects again they will "
                       "automatically be re-added with default permissions.")) {
            Cancel = true;
            return;
        }
        // ID and name are kept in members because grdUsers_AfterDelete needs them for the log
        // entry, when the record can no longer be read.
        m_DeletedUserID = userID;
        m_DeletedUsername = grdUsers->Value(CurrentRow::Of(*grdUsers), 2).ToString();
        DeleteWithRelated("Users", "UserID", userID, {"FrontendUsers", "GroupUsers"});
    } catch (...) {
        // Cancel tells the wiring in WireUsersGrid to skip the after-delete step, so a deletion
        // that failed is not logged as done.
        Cancel = true;
        Globals::HandleError("frmServerMain.grdUsers_BeforeDelete");
    }
}

void frmServerMain::grdUsers_AfterDelete() {
    GlobalsServer::AddLogEntry("User deleted: " + m_DeletedUsername, GlobalsServer::LogEntryType::None, 0, 0,
                               m_DeletedUserID);
    UpdateEnabled();
    // Both lists are read again, because the workstations list shows each workstation's last user
    // and may still carry the deleted name.
    UpdateUsers();
    UpdateWorkstations();
}

// Follows the same steps as grdUsers_BeforeDelete: a current row, no live connection, a confirmed
// question, then the removal. Returning with Cancel false means the workstation has been deleted.
void frmServerMain::grdWorkstations_BeforeDelete(bool& Cancel) {
    try {
        const int32_t row = CurrentRow::Of(*grdWorkstations);
        const int32_t workstationID = grdWorkstations->Value(row, 1).ToLong();
        if (row < 1) {
            Cancel = true;
            return;
        }
        if (GetWorkstationByWorkstationID(workstationID)) {
            Globals::MsgBox("You cannot delete a workstation that is currently connected.",
                            Globals::MsgBoxStyle::Critical);
            Cancel = true;
            return;
        }
        if (!Confirmed("Are you sure you want to delete this workstation from Access Tessaly?\r\n\r\nAny related "
                       "permissions will be removed. If the workstation connects again it will automatically be "
                       "re-added with default permissions.")) {
            Cancel = true;
            return;
        }
        // Kept for the log entry in grdWorkstations_AfterDelete; column 3 holds the computer name.
        m_DeletedWorkstationID = workstationID;
        m_DeletedComputerName = grdWorkstations->Value(CurrentRow::Of(*grdWorkstations), 3).ToString();
        DeleteWithRelated("Workstations", "WorkstationID", workstationID,
                          {"FrontendWorkstations", "GroupWorkstations"});
    } catch (...) {
        // Keeps the after-delete step from running, so neither a log entry nor a re-read follows a
        // failed deletion.
        Cancel = true;
        Globals::HandleError("frmServerMain.grdWorkstations_BeforeDelete");
    }
}

void frmServerMain::grdWorkstations_AfterDelete() {
    // The ID goes into the second of the three ID arguments; the deletion of a user fills the
    // third instead.
    GlobalsServer::AddLogEntry("Workstation deleted: " + m_DeletedComputerName, GlobalsServer::LogEntryType::None, 0,
                               m_DeletedWorkstationID, 0);
    UpdateEnabled();
    UpdateWorkstations();
    // The users list is affected as well: the computer name of the last workstation decides
    // whether an account shows a domain.
    UpdateUsers();
}

PanelWindowAccess frmServerMain::WindowAccess() {
    // Gives the dialogs a narrow set of calls in place of the window itself. Each call is answered
    // when it is made, so the selection is the one at that time and not the one at opening. The
    // callbacks capture the window and must not be used after it is gone.
    PanelWindowAccess access;
    access.GetWorkstationByWorkstationID = [this](int32_t id) { return GetWorkstationByWorkstationID(id); };
    access.SendData = [this](const std::string& context, const std::string& cmd,
                             const std::vector<std::string>& params) { return SendData(context, cmd, params); };
    access.SelectedFrontendID = [this] { return CurrentFrontendID(); };
    access.SelectedFrontendName = [this] {
        return grdFrontends->Value(CurrentRow::Of(*grdFrontends), 2).ToString();
    };
    access.SelectedInstanceRows = [this] { return grdFrontendUsers->SelectedRows(); };
    access.SelectedFrontendOpenInstanceByRow = [this](int32_t row) { return SelectedFrontendOpenInstanceByRow(row); };
    return access;
}

void frmServerMain::EditWorkstation() {
    try {
        const int32_t row = CurrentRow::Of(*grdWorkstations);
        // Without a current row there is no ID to open the dialog for, so the command quietly does
        // nothing.
        if (row < 1) return;
        frmServerMainWorkstation::ShowModal(WindowAccess(), grdWorkstations->Value(row, 1).ToLong(), this);
    } catch (...) {
        Globals::HandleError("frmServerMain.EditWorkstation");
    }
}

void frmServerMain::ChangeConnectionMethod() {
    try {
        const int32_t row = CurrentRow::Of(*grdWorkstations);
        if (row < 1) return;
        // Column 1 is the ID and column 3 the computer name; column 11 is the method text worked
        // out by grdWorkstations_FetchData. A change in the column order has to be followed here.
        frmServerMainWorkstationConnMethod::ShowModal(WindowAccess(), grdWorkstations->Value(row, 1).ToLong(),
                                                      grdWorkstations->Value(row, 3).ToString(),
                                                      grdWorkstations->Value(row, 11).ToString(), this);
    } catch (...) {
        Globals::HandleError("frmServerMain.ChangeConnectionMethod");
    }
}

void frmServerMain::grdWorkstations_DblClick() {
    // A double-click elsewhere in the grid must not open the dialog for whichever row happens to
    // be current.
    if (GridModule::IsCursorOverCell(*grdWorkstations)) EditWorkstation();
}

// Escape leaves the panel as Exit does; Tab goes back to the tab strip.
bool frmServerMain::ListKeyDown(QKeyEvent& event) {
    // Only Shift, Ctrl and Alt are looked at. Qt can also report other flags, such as the keypad
    // one, and these would otherwise make the test for a plain Escape fail.
    const auto mods = event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (event.key() == Qt::Key_Escape && mods == 0) {
        Unload();
        return true;
    }
    // Qt reports Shift+Tab as Key_Backtab, so both keys are tested. Combinations with Ctrl are
    // left alone.
    if ((event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab) && !(mods & Qt::ControlModifier)) {
        tabMain->setFocus(Qt::TabFocusReason);
        return true;
    }
    // False means the key was not used here; both lists return this answer from their KeyDown
    // handlers.
    return false;
}

// The grids' deletes ask, check and remove through their before-delete handlers.
void frmServerMain::DeleteUser() { grdUsers->Delete(); }
// No row is passed on: the handler takes the current one itself, so the current row must be right
// before this is called.
void frmServerMain::DeleteWorkstation() { grdWorkstations->Delete(); }

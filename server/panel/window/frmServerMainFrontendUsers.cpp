// The current-users pane under the frontends list: the instances of the
// selected frontend that run now, as the live model knows them, with who
// runs them, where, since when and which version; and the pane's events,
// which ask to close the selected instances.
#include "frmServerMain.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QTreeView>
#include <QTabWidget>

#include "CurrentRow.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GridControl.h"
#include "GridModule.h"
#include "GridMouseUp.h"
#include "ServerMain_ActiveFE.h"
#include "ServerMain_ConnUser.h"
#include "ServerMain_ConnWorkstation.h"
#include "UtilKeys.h"
#include "UtilTime.h"

namespace {
// The grid's columns, as ReadRow fills them (index column - 1).
enum UserColumn : size_t { Username, Computer, StartTime, InstanceKey, Version, ColumnCount };
// The key column of the grid's state: the instance's UniqueID.
constexpr int32_t InstanceKeyColumn = 4;
constexpr const char* UnknownVersionText = "N/A";

// Day numbers count from 1899-12-30 in local time; the fraction is the time of day.
Variant DateOf(const QDateTime& time) {
    static const QDate zero(1899, 12, 30);
    const double days = static_cast<double>(time.date().toJulianDay() - zero.toJulianDay());
    return Variant::FromDate(days + time.time().msecsSinceStartOfDay() / 86400000.0);
}
}  // namespace

void frmServerMain::ConnectFrontendUsersPane() {
    GridControl* grid = grdFrontendUsers;
    grid->On().ReadRow = [this](int32_t item, std::vector<Variant>& values) {
        grdFrontendUsers_UnboundReadData(item, values);
    };
    grid->On().BeforeDelete = [this](bool& cancel) { grdFrontendUsers_BeforeDelete(cancel); };
    grid->On().KeyDown = [this](QKeyEvent& event) { return grdFrontendUsers_KeyDown(event); };
    connect(grid, &GridControl::SelectionChange, this, [this] { grdFrontendUsers_SelectionChange(); });
    connect(grid, &GridControl::DblClick, this, [this] { grdFrontendUsers_DblClick(); });
    GridMouseUp::Install(*grid, [this](Qt::MouseButton button, const QPoint& position) {
        grdFrontendUsers_MouseUp(button, position);
    });
}

void frmServerMain::ShowFrontendUsers(int32_t FrontendID) {
    try {
        m_UsersFrontendID = FrontendID;
        m_UsersFrontendName.clear();
        if (FrontendID > 0)
            m_UsersFrontendName =
                Jet::ToText(Globals::GetSingleValueFromQuery("SELECT FrontendName FROM Frontends WHERE FrontendID = ?",
                                                             std::string(), {int64_t{FrontendID}}));
        LoadUsersVersionNumbers();
        grdFrontendUsers->ItemCount(0);
        RefreshFrontendUsers();
    } catch (...) {
        Globals::HandleError("frmServerMain.ShowFrontendUsers");
    }
}

// The friendly numbers of the shown frontend's versions, an empty one for a
// version stored without a number.
void frmServerMain::LoadUsersVersionNumbers() {
    m_UsersVersionNumbers.clear();
    if (m_UsersFrontendID <= 0) return;
    auto versions = Globals::OpenRecordset(
        "SELECT FrontendVersionID, FriendlyVersionNumber FROM FrontendVersions WHERE FrontendID = ?",
        {int64_t{m_UsersFrontendID}});
    for (; !versions->IsEOF(); versions->MoveNext())
        m_UsersVersionNumbers[static_cast<int32_t>(Jet::ToLong(versions->Field("FrontendVersionID")))] =
            Jet::ToText(versions->Field("FriendlyVersionNumber"));
    versions->Close();
}

// An instance of a version published since the numbers were read (in this
// window or another) is shown with its number, not as unknown.
bool frmServerMain::NamesUnknownVersion(const VariantVector& instances) const {
    for (int32_t i = 0; i < instances.Count(); ++i) {
        const auto instance = std::dynamic_pointer_cast<ServerMain_ActiveFE>(instances.Item(i).ToObject());
        if (instance && instance->FrontendVersionID > 0 && !m_UsersVersionNumbers.count(instance->FrontendVersionID))
            return true;
    }
    return false;
}

void frmServerMain::RefreshFrontendUsers() {
    try {
        const GridState state = GridModule::GetGridState(*grdFrontendUsers, InstanceKeyColumn, 0);
        grdFrontendUsers->ItemCount(0);
        m_FrontendInstances = m_UsersFrontendID > 0 ? GetOpenFrontendInstances(m_UsersFrontendID) : VariantVector();
        if (NamesUnknownVersion(m_FrontendInstances)) LoadUsersVersionNumbers();
        grdFrontendUsers->ItemCount(m_FrontendInstances.Count());
        GridModule::SetGridState(*grdFrontendUsers, state);
        UpdateEnabled();
    } catch (...) {
        Globals::HandleError("frmServerMain.RefreshFrontendUsers");
    }
}

void frmServerMain::grdFrontendUsers_UnboundReadData(int32_t RowIndex, std::vector<Variant>& Values) const {
    try {
        if (RowIndex < 1 || RowIndex > m_FrontendInstances.Count() || Values.size() < ColumnCount) return;
        const auto instance =
            std::dynamic_pointer_cast<ServerMain_ActiveFE>(m_FrontendInstances.Item(RowIndex - 1).ToObject());
        if (!instance) return;
        const std::shared_ptr<ServerMain_ConnUser> user = instance->Parent();
        const std::shared_ptr<ServerMain_ConnWorkstation> workstation = user ? user->Parent() : nullptr;
        Values[Username] = Variant(user ? user->Username : std::string());
        Values[Computer] = Variant(workstation ? workstation->ComputerName : std::string());
        // The model keeps the local tick at which the instance started (0 when
        // the service gave no age: it has only just started).
        const int64_t runningMs = instance->StartTick > 0 ? Util::GetTickCountEx() - instance->StartTick : 0;
        Values[StartTime] = DateOf(QDateTime::currentDateTime().addMSecs(-runningMs));
        Values[InstanceKey] = Variant(instance->UniqueID());
        const auto number = m_UsersVersionNumbers.find(instance->FrontendVersionID);
        const bool known = number != m_UsersVersionNumbers.end() && !number->second.empty();
        Values[Version] = Variant(known ? number->second : std::string(UnknownVersionText));
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontendUsers_UnboundReadData");
    }
}

// The Delete key asks to close the selected instances; no row is removed.
void frmServerMain::grdFrontendUsers_BeforeDelete(bool& Cancel) {
    Cancel = true;
    CloseFrontends();
}

void frmServerMain::grdFrontendUsers_DblClick() {
    try {
        if (GridModule::IsCursorOverCell(*grdFrontendUsers)) CloseFrontends();
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontendUsers_DblClick");
    }
}

void frmServerMain::grdFrontendUsers_SelectionChange() {
    try {
        UpdateEnabled();
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontendUsers_SelectionChange");
    }
}

bool frmServerMain::grdFrontendUsers_KeyDown(QKeyEvent& event) {
    try {
        const int32_t shift = Util::ShiftStateOf(event);
        const int32_t key = Util::VirtualKeyOf(event);
        if (key == Util::KeyTab && (shift & Util::CtrlMask) == 0) {
            if (shift & Util::ShiftMask) grdFrontendVersions->View()->setFocus(Qt::BacktabFocusReason);
            else tabMain->setFocus(Qt::TabFocusReason);
            return true;
        }
        if (event.key() == Qt::Key_A && shift == Util::CtrlMask) {
            const int32_t rows = grdFrontendUsers->RowCount();
            if (rows < 1) return true;
            if (CurrentRow::Of(*grdFrontendUsers) < 1) CurrentRow::Set(*grdFrontendUsers, 1);
            std::vector<int32_t> all;
            for (int32_t row = 1; row <= rows; ++row) all.push_back(row);
            grdFrontendUsers->SelectRows(all);
            return true;
        }
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontendUsers_KeyDown");
    }
    return false;
}

void frmServerMain::grdFrontendUsers_MouseUp(Qt::MouseButton Button, const QPoint& position) {
    try {
        if (Button != Qt::RightButton) return;
        if (grdFrontendUsers->HitTest(position) != GridControl::HitCell || CurrentRow::Of(*grdFrontendUsers) < 1) return;
        Globals::LogGUIEvent("Current Users context menu");
        ShowPanePopup(lxpFrontends2, "KEY_CONTEXT_MENU2");
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontendUsers_MouseUp");
    }
}

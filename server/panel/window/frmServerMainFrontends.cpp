// The Frontends page's list: its reload with the grid's state kept, the
// computed columns and icons (read once per frontend per reload, only for the
// rows drawn), the list's events, deleting a frontend, and the notices to the
// server service that frontends changed.
#include "frmServerMain.h"

#include <QKeyEvent>
#include <QTreeView>
#include <QPalette>
#include <QTabWidget>

#include "BoundGrid.h"
#include "CommandBar.h"
#include "CurrentRow.h"
#include "FrontendDeletion.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "GlobalsServerActivityLog.h"
#include "GlobalsServerRepository.h"
#include "GlobalsServerRules.h"
#include "GridControl.h"
#include "GridModule.h"
#include "GridMouseUp.h"
#include "frmServerMainFrontendClose.h"
#include "UtilKeys.h"
#include "ServiceLink.h"
#include "Win32Display.h"
#include "Twips.h"
#include "SuppressedMenuEvents.h"

namespace {
// The list's columns.
constexpr int32_t IDColumn = 1, NameColumn = 2, CurrentUsersColumn = 4, VersionColumn = 5, ReleaseDateColumn = 6,
                  LockOutColumn = 7;

std::string DeleteQuestion(const std::string& name) {
    return "Deleting the frontend will remove all copies of the frontend from workstations\n"
           "and all frontend releases from the repository. This operation is not reversable.\n\n"
           "Are you sure you want to delete \"" +
           name + "\"?";
}

std::string TextOf(const Variant& value) { return value.IsNull() || value.IsEmpty() ? std::string() : value.ToString(); }
}  // namespace

void frmServerMain::ConnectFrontendsPage() {
    m_frontendFacts = std::make_unique<FrontendListCache>();
    m_IconFiles = std::make_unique<FrontendIconList>(*grdFrontends);
    BoundGrid::Callbacks& on = m_bndFrontends->On();
    on.FetchData = [this](const Variant& key, int32_t column) { return grdFrontends_FetchData(key, column); };
    on.FetchIcon = [this](const Variant& key) { return grdFrontends_FetchIcon(key); };
    on.BeforeDelete = [this](bool& cancel) { grdFrontends_BeforeDelete(cancel); };
    grdFrontends->On().KeyDown = [this](QKeyEvent& event) { return grdFrontends_KeyDown(event); };
    // The grid keeps no "Lock Out" value of its own (the column is computed
    // from the row): a ticked or cleared box is handed on after the grid's
    // edit has ended, since the lock's question is modal and its reload reads
    // every row again.
    grdFrontends->On().UpdateRow = [this](int32_t item, const std::vector<Variant>& values) {
        const auto FrontendID = static_cast<int32_t>(m_bndFrontends->KeyOfItem(item).ToLong());
        const bool Locked = values.at(LockOutColumn - 1).ToBool();
        QMetaObject::invokeMethod(
            this, [this, FrontendID, Locked] { grdFrontends_Change(FrontendID, Locked); }, Qt::QueuedConnection);
    };
    connect(grdFrontends, &GridControl::SelectionChange, this, [this] { grdFrontends_SelectionChange(); });
    connect(grdFrontends, &GridControl::Click, this, [this] { grdFrontends_Click(); });
    connect(grdFrontends, &GridControl::DblClick, this, [this] { grdFrontends_DblClick(); });
    GridMouseUp::Install(*grdFrontends, [this](Qt::MouseButton button, const QPoint& position) {
        grdFrontends_MouseUp(button, position);
    });
    ConnectVersionsPane();
    ConnectFrontendUsersPane();
}

int32_t frmServerMain::CurrentFrontendID() const {
    const int32_t row = CurrentRow::Of(*grdFrontends);
    return row > 0 ? static_cast<int32_t>(grdFrontends->Value(row, IDColumn).ToLong()) : 0;
}

// Redrawing is held while the grid is bound again, so the rows in between are
// never shown; the selection changes of the reload itself load no pane: the
// panes are refreshed once, at the end.
void frmServerMain::UpdateFrontends(int32_t SelectFrontendID) {
    bool held = false;
    try {
        grdFrontends->HoldRedraw(true);
        held = true;
        GridState state = GridModule::GetGridState(*grdFrontends, IDColumn, 0);
        if (SelectFrontendID > 0) state.KeyValue = Variant(SelectFrontendID);
        const int32_t selectedVersion = SelectedFrontendVersionID();
        ResetIconCache();
        m_frontendFacts->Clear();
        ++m_ReloadingFrontends;
        try {
            m_bndFrontends->Rebind();
            GridModule::SetGridState(*grdFrontends, state);
        } catch (...) {
            --m_ReloadingFrontends;
            throw;
        }
        --m_ReloadingFrontends;
        held = false;
        grdFrontends->HoldRedraw(false);
        UpdateEnabled();
        const int32_t current = CurrentFrontendID();
        if (current != m_UsersFrontendID) ShowFrontendUsers(current);
        RefreshFrontendVersions();
        SelectedFrontendVersionID(selectedVersion);
        RefreshFrontendUsers();
        UpdateStatus();
        UpdateLock();
        UpdateRevoke();
    } catch (...) {
        if (held) grdFrontends->HoldRedraw(false);
        Globals::HandleError("frmServerMain.UpdateFrontends");
    }
}

Variant frmServerMain::grdFrontends_FetchData(const Variant& Key, int32_t Column) {
    try {
        const auto FrontendID = static_cast<int32_t>(Key.ToLong());
        switch (Column) {
            case CurrentUsersColumn: return Variant(GetOpenFrontendInstances(FrontendID).Count());
            case VersionColumn: return m_frontendFacts->Of(FrontendID).VersionNumber;
            case ReleaseDateColumn: return m_frontendFacts->Of(FrontendID).ReleaseDate;
            case LockOutColumn: return Variant(m_frontendFacts->Of(FrontendID).LockedOut);
            default: return {};
        }
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontends_FetchData");
    }
    return {};
}

int32_t frmServerMain::GetLatestVersionID_GUICache(int32_t FrontendID) {
    try {
        return m_frontendFacts->Of(FrontendID).LatestVersionID;
    } catch (...) {
        Globals::HandleError("frmServerMain.GetLatestVersionID_GUICache");
    }
    return 0;
}

int32_t frmServerMain::grdFrontends_FetchIcon(const Variant& Key) {
    try {
        return GetIconIndex(m_frontendFacts->Of(static_cast<int32_t>(Key.ToLong())).IconFile);
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontends_FetchIcon");
    }
    return FrontendIconList::DefaultImage;
}

int32_t frmServerMain::GetIconIndex(const std::string& Filename) {
    try {
        return m_IconFiles->IconIndex(Filename);
    } catch (...) {
        Globals::HandleError("frmServerMain.GetIconIndex");
    }
    return FrontendIconList::DefaultImage;
}

void frmServerMain::ResetIconCache() {
    try {
        m_IconFiles->Reset();
    } catch (...) {
        Globals::HandleError("frmServerMain.ResetIconCache");
    }
}

void frmServerMain::grdFrontends_SelectionChange() {
    if (m_ReloadingFrontends > 0) return;
    try {
        UpdateEnabled();
        const int32_t FrontendID = CurrentFrontendID();
        ShowFrontendVersions(FrontendID);
        ShowFrontendUsers(FrontendID);
        // The lock switch shows the state of the frontend moved to.
        UpdateLock();
        // The versions pane was emptied or filled without a selection change of its own.
        UpdateRevoke();
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontends_SelectionChange");
    }
}

// The list's "Lock Out" box goes the lock command's way for its own row (a
// click has made that row current already; a box changed otherwise makes
// it so). A No or a failure reads the list again, so the box shows what is
// stored.
void frmServerMain::grdFrontends_Change(int32_t FrontendID, bool Locked) {
    try {
        if (CurrentFrontendID() != FrontendID &&
            !m_bndFrontends->Find("FrontendID = ?", {int64_t{FrontendID}})) {
            UpdateFrontends(0);
            return;
        }
        if (!ChangeLockedState(Locked)) UpdateFrontends(0);
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontends_Change");
    }
}

// The grid's own delete never runs: the frontend goes with its versions,
// files, permissions and version folders through FrontendDeletion, and the
// list is read again.
void frmServerMain::grdFrontends_BeforeDelete(bool& Cancel) {
    Cancel = true;
    try {
        const CommandBarItem* item = lxpMenu->Find("KEY_FRONTEND_DELETE");
        if (item != nullptr && !item->Enabled()) return;
        const int32_t row = CurrentRow::Of(*grdFrontends);
        if (row < 1) return;
        const auto FrontendID = static_cast<int32_t>(grdFrontends->Value(row, IDColumn).ToLong());
        const std::string name = TextOf(grdFrontends->Value(row, NameColumn));
        using namespace Globals::MsgBoxStyle;
        const bool confirmed = Globals::MsgBox(DeleteQuestion(name), YesNo | Exclamation) == Globals::MsgBoxAnswer::Yes;
        // Asked after the question whatever its answer: a running frontend is never deleted.
        if (GetOpenFrontendInstances(FrontendID).Count() > 0) {
            Globals::MsgBox("Cannot delete frontend while users are connected.", Critical);
            return;
        }
        if (!confirmed) return;
        // Another panel may have deleted it meanwhile: then there is nothing to
        // record or announce, only a list to bring up to date.
        if (!FrontendDeletion::DeleteFrontend(FrontendID, GlobalsServer::RepositoryPath())) {
            UpdateFrontends(0);
            return;
        }
        GlobalsServer::AddLogEntry("Deleted frontend: " + name, GlobalsServer::LogEntryType::FrontendChange, FrontendID,
                                   0, 0);
        FrontendUpdated(FrontendID);
        UpdateEnabled();
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontends_BeforeDelete");
    }
}

void frmServerMain::grdFrontends_Click() {
    try {
        grdFrontends->View()->viewport()->update();
        UpdateEnabled();
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontends_Click");
    }
}

void frmServerMain::grdFrontends_DblClick() {
    try {
        if (GridModule::IsCursorOverCell(*grdFrontends)) EditFrontend();
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontends_DblClick");
    }
}

// Escape is the window's own key (it closes the window before any list sees it).
bool frmServerMain::grdFrontends_KeyDown(QKeyEvent& event) {
    try {
        const int32_t shift = Util::ShiftStateOf(event);
        if (Util::VirtualKeyOf(event) == Util::KeyTab && (shift & Util::CtrlMask) == 0) {
            if (shift & Util::ShiftMask) tabMain->setFocus(Qt::BacktabFocusReason);
            else grdFrontendVersions->View()->setFocus(Qt::TabFocusReason);
            return true;
        }
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontends_KeyDown");
    }
    return false;
}

void frmServerMain::grdFrontends_MouseUp(Qt::MouseButton Button, const QPoint& position) {
    try {
        if (Button != Qt::RightButton) return;
        if (grdFrontends->HitTest(position) != GridControl::HitCell || CurrentRow::Of(*grdFrontends) < 1) return;
        {
            SuppressedMenuEvents suppressed(m_SuppressMenuEvents);
            const CommandBarItem& lock = lxpFrontends->Item("KEY_FRONTEND_LOCK");
            CommandBarItem& popupLock = lxpFrontends->Item("KEY_FRONTEND_LOCK2");
            popupLock.Value(lock.Value());
            popupLock.ImageKey(lock.ImageKey());
        }
        ShowPanePopup(lxpFrontends, "KEY_CONTEXT_MENU");
    } catch (...) {
        Globals::HandleError("frmServerMain.grdFrontends_MouseUp");
    }
}

void frmServerMain::ShowPanePopup(CommandBar* pane, const std::string& Key) {
    const QPoint pixels = Win32::GetLuxpaneCursorPos(pane);
    pane->ShowPopup(Key, QPoint(Twips::FromPixels(pixels.x()), Twips::FromPixels(pixels.y())));
}

// A saved edit reloads the list with the edited frontend current.
void frmServerMain::EditFrontend() {
    try {
        const CommandBarItem* item = lxpMenu->Find("KEY_FRONTEND_EDIT");
        if (item != nullptr && !item->Enabled()) return;
        if (CurrentFrontendID() < 1) return;
        const int32_t savedID = OpenFrontendEditor(CurrentFrontendID());
        if (savedID > 0) UpdateFrontends(savedID);
    } catch (...) {
        Globals::HandleError("frmServerMain.EditFrontend");
    }
}

// The close-frontend dialog asks the service to close the selected instances.
void frmServerMain::CloseFrontends() {
    try {
        frmServerMainFrontendClose::ShowModal(WindowAccess(), this);
    } catch (...) {
        Globals::HandleError("frmServerMain.CloseFrontends");
    }
}

// The link flushes the engine's cache first, so that the service, which reads
// the same database, sees what was just written; a notice it cannot carry now
// it keeps for the next login.
void frmServerMain::FrontendUpdated(int32_t FrontendID) {
    try {
        if (m_link) m_link->AnnounceFrontendUpdate(FrontendID);
    } catch (...) {
        Globals::HandleError("frmServerMain.FrontendUpdated");
    }
    UpdateFrontends(0);
}

// One notice for several frontends, with 0: the service re-evaluates every
// workstation whatever the identifier.
void frmServerMain::FrontendsUpdated(const LongVector& vecFrontendIDs) {
    try {
        if (!m_link || vecFrontendIDs.Count() < 1) return;
        m_link->AnnounceFrontendUpdate(vecFrontendIDs.Count() == 1 ? vecFrontendIDs.Item(0) : 0);
    } catch (...) {
        Globals::HandleError("frmServerMain.FrontendsUpdated");
    }
}

// The grid's delete asks, checks and removes through its before-delete handler.
void frmServerMain::DeleteFrontend() { grdFrontends->Delete(); }

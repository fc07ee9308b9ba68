// Command enabling and the status bar: the page commands follow the current
// tab and the current rows of the lists; the status bar shows the newest
// activity (or the link's state) on the left and the live counts on the right.
// Neither reads the database: only the controls and the live model.
#include "frmServerMain.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QTabWidget>

#include "CommandBar.h"
#include "CurrentRow.h"
#include "GlobalsErrors.h"
#include "GlobalsServerRules.h"
#include "GridControl.h"
#include "PageCommandStates.h"
#include "ServiceLink.h"
#include "Twips.h"
#include "UtilNumbers.h"
#include "SuppressedMenuEvents.h"

namespace {
// The column of the workstations list that is 0 for a connected workstation.
constexpr int32_t GrayModeColumn = 12;
constexpr int32_t GroupIDColumn = 1;
// Room left between the message and the counts.
constexpr int32_t StatusGapTwips = 240;
// The log list's columns.
constexpr int32_t LogTimeColumn = 1, LogTextColumn = 2, LogFrontendColumn = 4, LogWorkstationColumn = 5,
                  LogUserColumn = 6;
}  // namespace

CommandBar* frmServerMain::BarNamed(const std::string& name) const {
    for (CommandBar* bar : {lxpMenu, lxpFrontends, lxpFrontends2, lxpUsers, lxpWorkstations, lxpGroups})
        if (bar && bar->objectName().toStdString() == name) return bar;
    return nullptr;
}

void frmServerMain::UpdateEnabled() {
    try {
        PageCommandStates::Conditions c;
        c.FrontendsPage = tabMain->currentIndex() == TabFrontends;
        c.FrontendSelected = CurrentRow::Of(*grdFrontends) > 0;
        c.VersionSelected = CurrentRow::Of(*grdFrontendVersions) >= 1;
        c.InstanceSelected = CurrentRow::Of(*grdFrontendUsers) >= 1;
        c.UserSelected = CurrentRow::Of(*grdUsers) > 0;
        const int32_t workstationRow = CurrentRow::Of(*grdWorkstations);
        c.WorkstationSelected = workstationRow > 0;
        if (grdWorkstations->ColumnCount() >= GrayModeColumn) {
            // An empty cell (no row, or no state yet) counts as not connected.
            const Variant grayMode = workstationRow > 0 ? grdWorkstations->Value(workstationRow, GrayModeColumn)
                                                        : Variant();
            c.WorkstationConnected = Util::toLong(grayMode.IsNull() ? std::string() : grayMode.ToString(), 1) == 0;
        }
        const int32_t groupRow = CurrentRow::Of(*grdGroups);
        c.GroupEditable =
            groupRow > 0 && grdGroups->Value(groupRow, GroupIDColumn).ToLong() != GlobalsServer::EveryoneGroupID();

        // The panes still show a frontend that is no longer selected.
        if (!c.FrontendSelected && m_UsersFrontendID >= 1) {
            ShowFrontendUsers(0);
            ShowFrontendVersions(0);
        }
        SuppressedMenuEvents suppressed(m_SuppressMenuEvents);
        for (const PageCommandStates::ItemState& item : PageCommandStates::States(c))
            if (CommandBar* bar = BarNamed(item.Bar))
                if (CommandBarItem* found = bar->Find(item.Key)) found->Enabled(item.Enabled);
    } catch (...) {
        Globals::HandleError("frmServerMain.UpdateEnabled");
    }
}

std::optional<StatusStripMessage::Entry> frmServerMain::NewestLogEntry() const {
    if (grdLog->RowCount() < 1) return std::nullopt;
    const auto text = [this](int32_t column) {
        const Variant value = grdLog->Value(1, column);
        return value.IsNull() || value.IsEmpty() ? std::string() : value.ToString();
    };
    StatusStripMessage::Entry entry;
    entry.Time = QDateTime::fromString(QString::fromStdString(text(LogTimeColumn)), "yyyy-MM-dd HH:mm:ss");
    entry.Text = text(LogTextColumn);
    entry.Frontend = text(LogFrontendColumn);
    entry.Workstation = text(LogWorkstationColumn);
    entry.User = text(LogUserColumn);
    return entry;
}

void frmServerMain::UpdateStatus() {
    try {
        const bool connected = ServerConnected();
        const std::optional<StatusStripMessage::Entry> newest =
            m_Loaded && connected ? NewestLogEntry() : std::nullopt;
        const StatusStripMessage chosen =
            StatusStripMessage::Choose(m_Loaded, connected, newest, QDateTime::currentDateTime());
        // While loading the whole bar stays empty, counts included.
        const std::string counts = m_Loaded ? StatusMessage() : std::string();
        lxpStatus->Item("KEY_STATUS").Caption(counts);
        CommandBarItem& message = lxpStatus->Item("KEY_MESSAGE");
        message.Caption(" " + chosen.Text);
        message.ImageKey(chosen.ImageKey);
        const int countsPixels = QFontMetrics(font()).horizontalAdvance(QString::fromStdString(counts));
        message.Width(Twips::FromPixels(lxpStatus->width()) - Twips::FromPixels(countsPixels) - StatusGapTwips);
    } catch (...) {
        Globals::HandleError("frmServerMain.UpdateStatus");
    }
}

std::string frmServerMain::StatusMessage() const {
    return m_link ? m_link->StatusMessage() : std::string(ServiceLink::NotConnectedText);
}

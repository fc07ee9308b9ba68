// The Activity Log page: the repository's log, newest entry first, with the
// names of the frontend, workstation and user of each entry. The service and
// the panel both write the log; the page re-reads it only when the log's
// change marker moved since its last reading (every tick compares one
// value), or when a caller forces it. It can clear the whole log.
#include "frmServerMain.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include "BoundGrid.h"
#include "BoundGridValues.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "GlobalsServer.h"
#include "GlobalsServerRepository.h"
#include "GridColumn.h"
#include "GridControl.h"
#include "GridModule.h"
#include "PanelRecordSources.h"
#include "UtilForms.h"
#include "UtilKeys.h"

namespace {
constexpr int32_t LogKeyColumn = 3;     // "LogEntryID"
constexpr int32_t UserNameColumn = 6;   // "UserName", supplied
// The date column is never narrower than this, whatever its texts.
constexpr int32_t LeastTimestampTwips = 2000;
// "DOMAIN\\user" as "user": the text after the last backslash.
std::string AccountWithoutDomain(const std::string& account) {
    const size_t slash = account.rfind('\\');
    return slash == std::string::npos ? account : account.substr(slash + 1);
}

const char* const ClearLogQuestion =
    "Clear all log entries?\r\n\r\nNote: This operation is not reversable";

// The newest and the oldest entry listed are both still in the log.
bool ListedLogStillThere(const BoundGrid& log) {
    const int32_t listed = log.RecordCount();
    if (listed < 1) return false;
    const Jet::Value newest = BoundGridValues::ToJet(log.KeyOfItem(1));
    const Jet::Value oldest = BoundGridValues::ToJet(log.KeyOfItem(listed));
    const Jet::Value found = Globals::GetSingleValueFromQuery(
        "SELECT Count(*) FROM ActivityLog WHERE LogEntryID IN (?, ?)", int64_t{0}, {newest, oldest});
    const int64_t* count = std::get_if<int64_t>(&found);
    return count && *count == (listed == 1 ? 1 : 2);
}

// The whole log is read again when forced, with the limit, or when the rows
// read before are not all still there (the log was cleared meanwhile); else
// only the entries written since the newest one listed are read, and go on
// top: entries are only ever added at the top, so a million listed entries
// cost no more than the new ones.
void ReadLog(BoundGrid& log, bool limited, bool force) {
    const std::string path = GlobalsServer::DatabasePath();
    const std::string source = PanelRecordSources::ActivityLog(limited);
    const bool sameList = log.IsBound() && log.DatabasePath() == path && log.RecordSource() == source;
    if (!force && !limited && sameList && ListedLogStillThere(log)) {
        log.ReadNewRowsFirst("LogEntryID > ?", {BoundGridValues::ToJet(log.KeyOfItem(1))});
        return;
    }
    log.Bind(path, source);
}
}  // namespace

void frmServerMain::ConnectLogPage() {
    m_bndLog->On().FetchData = [this](const Variant& key, int32_t column) { return grdLog_FetchData(key, column); };
    grdLog->On().KeyDown = [this](QKeyEvent& event) { return grdLog_KeyDown(event); };
}

void frmServerMain::UpdateLog(bool Force) {
    bool busy = false;
    bool held = false;
    try {
        // The service writes through its own connection: drop what this one cached.
        Globals::ForceDBRefresh();
        const int32_t count = GlobalsServer::GetActivityLogEntryCount();
        if (!Force && count == m_LastLogEntryCount) return;
        if (Force) {
            Util::SetHourglass(true);
            busy = true;
        }
        m_LastLogEntryCount = count;

        const GridState state = GridModule::GetGridState(*grdLog, LogKeyColumn, 0);
        grdLog->HoldRedraw(true);
        held = true;
        ++m_logQueries;
        ReadLog(*m_bndLog, chkLimitLogEntries->isChecked(), Force);
        if (GridColumn* timestamp = grdLog->ColumnByKey("Timestamp"))
            GridModule::SetColumnWidth(*timestamp, LeastTimestampTwips, 0);
        GridModule::SetGridState(*grdLog, state);
        held = false;
        grdLog->HoldRedraw(false);
        UpdateStatus();
        if (busy) {
            busy = false;
            Util::SetHourglass(false);
        }
    } catch (...) {
        if (held) grdLog->HoldRedraw(false);
        if (busy) Util::SetHourglass(false);
        Globals::HandleError("frmMain.UpdateLog");
    }
}

// Only the user column is supplied: the account without its domain.
Variant frmServerMain::grdLog_FetchData(const Variant& Key, int32_t Column) {
    try {
        if (Column != UserNameColumn) return Variant();
        if (Key.IsEmpty()) {
            Globals::LogMessage("RowBookmark empty in grdLog_FetchData");
            return Variant();
        }
        // The entry's own row rather than the page's query: cheap at any size of log.
        const Jet::Value user = Globals::GetSingleValueFromQuery(
            "SELECT Users.WindowsUsername FROM ActivityLog LEFT JOIN Users ON ActivityLog.UserID = Users.UserID "
            "WHERE ActivityLog.LogEntryID = ?",
            std::string(), {BoundGridValues::ToJet(Key)});
        const std::string* account = std::get_if<std::string>(&user);
        return Variant(AccountWithoutDomain(account ? *account : std::string()));
    } catch (...) {
        Globals::HandleError("frmServerMain.grdLog_FetchData");
        return Variant();
    }
}

bool frmServerMain::grdLog_KeyDown(QKeyEvent& event) {
    try {
        const int32_t shift = Util::ShiftStateOf(event);
        if (event.key() == Qt::Key_Escape && shift == 0) {
            Unload();
            return true;
        }
        // Shift+Tab arrives as Backtab.
        if ((event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab) && !(event.modifiers() & Qt::ControlModifier)) {
            if (event.key() == Qt::Key_Backtab || (shift & Util::ShiftMask) != 0)
                cmdClearLog->setFocus(Qt::BacktabFocusReason);
            else
                tabMain->tabBar()->setFocus(Qt::TabFocusReason);
            return true;
        }
    } catch (...) {
        Globals::HandleError("frmServerMain.grdLog_KeyDown");
    }
    return false;
}

void frmServerMain::cmdClearLog_Click() {
    try {
        Globals::LogGUIEvent("Clear Log");
        const int32_t answer =
            Globals::MsgBox(ClearLogQuestion, Globals::MsgBoxStyle::YesNo | Globals::MsgBoxStyle::Exclamation |
                                                  Globals::MsgBoxStyle::DefaultButton2);
        if (answer != Globals::MsgBoxAnswer::Yes) return;
        // The clearing itself is not recorded in the log it empties.
        Globals::ExecuteSQL("DELETE FROM ActivityLog");
        GlobalsServer::SetActivityLogEntryCount(0);
        UpdateLog(true);
    } catch (...) {
        Globals::HandleError("frmServerMain.cmdClearLog_Click");
    }
}

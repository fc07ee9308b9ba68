/*
 * Serves one connected client window: it sends the frontend list on login and when the server link
 * comes up, with the server's availability and a report while the server is connected, and has
 * frontends started on request. The list comes from the DeployedFrontends table, and
 * m_sentFrontends remembers what the peer was told, so that an entry is not repeated and the
 * removal of an unknown one is not announced. Closing is asked between the sends, and the
 * remaining steps are dropped once the connection is ending. A start request needs the helper of
 * the same user; it goes through the server while that is connected and straight to the helper
 * otherwise.
 */
#include "ClientConnUI.h"

#include "ClientConnHelper.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "LocalLink.h"
#include "UtilMessage.h"
#include "UtilNumbers.h"
#include "frmClientService.h"

// The columns of a "FRONTEND_ENTRY", found by name once per recordset rather
// than once per row.
struct ClientConnUI::EntryColumns {
    // The indexes hold for the recordset given here. The list's query selects "*", so the column
    // order is the table's and must not be assumed.
    explicit EntryColumns(const Jet::Recordset& rs)
        : FrontendID(rs.FieldIndex("FrontendID")),
          Username(rs.FieldIndex("Username")),
          FrontendName(rs.FieldIndex("FrontendName")),
          FrontendLocation(rs.FieldIndex("FrontendLocation")),
          FrontendFilename(rs.FieldIndex("FrontendFilename")),
          MDWPath(rs.FieldIndex("MDWPath")),
          FrontendVersionID(rs.FieldIndex("FrontendVersionID")),
          FriendlyVersionNumber(rs.FieldIndex("FriendlyVersionNumber")),
          IconFile(rs.FieldIndex("IconFile")),
          DesktopIconPath(rs.FieldIndex("DesktopIconPath")),
          MenuIconPath(rs.FieldIndex("MenuIconPath")) {}
    int FrontendID, Username, FrontendName, FrontendLocation, FrontendFilename, MDWPath, FrontendVersionID,
        FriendlyVersionNumber, IconFile, DesktopIconPath, MenuIconPath;
};

ClientConnUI::ClientConnUI() : ClientConn({LocalLink::RemoteTypeUI, "ClientConnUI", "Client UI", 4}) {}

// False leaves the command to the caller as not handled here. True means it was taken, even when
// StartFrontendRequest then refuses it.
bool ClientConnUI::HandleMessage(const std::string& context, const std::string& cmd, const std::string& params) {
    if (cmd != LocalLink::StartFrontend) return false;
    StartFrontendRequest(context, Util::SplitParams(params));
    return true;
}

// Without the service form there is no table of connections to ask, which counts as no helper.
bool ClientConnUI::IsHelperConnected() {
    frmClientService* form = frmClientService::Instance();
    return form && form->FindHelperByUsername(m_username) != nullptr;
}

void ClientConnUI::OnLogin(const std::vector<std::string>& /*fields*/) {
    try {
        frmClientService& form = *frmClientService::Instance();
        if (!IsHelperConnected()) SendData("", LocalLink::StartHelper, {});
        if (Closing()) return;
        // With the server away the list is all the peer gets now; OnServerConnect sends the
        // availability, the list and the report once the link is up.
        if (!form.IsServerConnected()) {
            SendFrontendList();
            return;
        }
        // Without a helper the workstation reports again, before the
        // window's arrival (as the helper's login does: ClientConnHelper).
        const bool report = !IsHelperConnected();
        SendServerAvailable();
        if (!Closing()) SendFrontendList();
        if (!Closing()) ReportArrival(report);
    } catch (...) {
        Globals::HandleError("ClientConnUI.OnLogin");
    }
}

void ClientConnUI::OnServerConnect() {
    SendServerAvailable();
    if (!Closing()) SendListAndReport();
}

void ClientConnUI::SendServerAvailable() {
    try {
        SendData("", LocalLink::ServerAvailable, LocalLink::ServerAvailableMessage(true).Params);
    } catch (...) {
        Globals::HandleError("ClientConnUI.ClientConn_OnServerConnect");
    }
}

void ClientConnUI::SendListAndReport() {
    try {
        SendFrontendList();
        if (!Closing()) SendConnectReport();
    } catch (...) {
        Globals::HandleError("ClientConnUI.ClientConn_OnServerConnect");
    }
}

// The version is compared with the newest one of the frontend for all users, not for this user
// alone. If frontend 5 has version 10 for this user and version 12 for another, the subquery gives
// 12 and frontend 5 is left out of this user's list.
void ClientConnUI::SendFrontendList() {
    try {
        // The user's rows of the versions that are, for their frontend, the
        // newest one the workstation holds: looked up per row of the user
        // through the FrontendID index, not grouped over the whole table.
        auto rs = Globals::OpenRecordset(
            "SELECT * FROM DeployedFrontends AS d WHERE Username = ? AND FrontendVersionID = (SELECT "
            "MAX(FrontendVersionID) FROM DeployedFrontends WHERE FrontendID = d.FrontendID)",
            {m_username});
        SendData("", LocalLink::FrontendListBegin, {});
        // Forgotten before the rows are read, because AddFrontendEntry skips what is in the set: a
        // second list on the same connection would otherwise arrive without the frontends of the
        // first.
        m_sentFrontends.clear();
        const EntryColumns columns(*rs);
        for (; !rs->IsEOF() && !Closing(); rs->MoveNext()) {
            // A row found by the query must also pass the peer check; one that fails is neither
            // sent nor recorded as sent.
            if (!IsRowOfPeer(Jet::ToText(rs->Field(columns.Username)))) continue;
            AddFrontendEntry(*rs, columns, true);
        }
        rs->Close();
        if (!Closing()) SendData("", LocalLink::FrontendListEnd, {});
    } catch (...) {
        Globals::HandleError("ClientConnUI.SendFrontendList");
    }
}

void ClientConnUI::AddFrontendEntry(Jet::Recordset& rs, const EntryColumns& columns, bool isFrontendList) {
    const int32_t frontendId = static_cast<int32_t>(Jet::ToLong(rs.Field(columns.FrontendID)));
    // The set is keyed by frontend, not by version or row, so of several rows for one frontend the
    // first one read is sent and the others are dropped.
    if (m_sentFrontends.count(frontendId)) return;
    LocalLink::FrontendEntryFields entry;
    entry.FrontendID = frontendId;
    entry.Username = Jet::ToText(rs.Field(columns.Username));
    entry.FrontendName = Jet::ToText(rs.Field(columns.FrontendName));
    entry.FrontendLocation = Jet::ToText(rs.Field(columns.FrontendLocation));
    entry.FrontendFilename = Jet::ToText(rs.Field(columns.FrontendFilename));
    entry.MDWPath = Jet::ToText(rs.Field(columns.MDWPath));
    entry.FrontendVersionID = static_cast<int32_t>(Jet::ToLong(rs.Field(columns.FrontendVersionID)));
    entry.FriendlyVersionNumber = Jet::ToText(rs.Field(columns.FriendlyVersionNumber));
    entry.IconFile = Jet::ToText(rs.Field(columns.IconFile));
    entry.DesktopIconPath = Jet::ToText(rs.Field(columns.DesktopIconPath));
    entry.MenuIconPath = Jet::ToText(rs.Field(columns.MenuIconPath));
    const LocalLink::Message message = LocalLink::FrontendEntryMessage(entry);
    // Both commands carry the same parameters; the flag chooses between an entry inside a
    // begin/end list and a single addition to a list the peer already has.
    SendData("", isFrontendList ? LocalLink::FrontendEntry : LocalLink::FrontendAdd, message.Params);
    // Recorded after the send, so that an exception on the way leaves the frontend unrecorded and
    // a later call tries it again.
    m_sentFrontends.insert(frontendId);
}

void ClientConnUI::RemoveFrontendEntry(int32_t FrontendID) {
    try {
        // Erasing is test and update in one: a count of 0 means that the peer does not have this
        // frontend. A second removal is therefore silent, and a later addition is sent again.
        if (m_sentFrontends.erase(FrontendID) == 0) return;
        SendData("", LocalLink::FrontendRemove, LocalLink::FrontendRemoveMessage(FrontendID).Params);
    } catch (...) {
        Globals::HandleError("ClientConnUI.RemoveFrontendEntry");
    }
}

void ClientConnUI::StartFrontendRequest(const std::string& context, const std::vector<std::string>& fields) {
    frmClientService& form = *frmClientService::Instance();
    const int32_t frontendId = fields.empty() ? 0 : Util::toLong(fields[0], 0);
    // Frontend ids start at 1. A request without fields, or with an id of 0 or below, ends the
    // connection instead of being answered.
    if (fields.empty() || frontendId <= 0) {
        form.KillConnection(m_clientId, context, "Invalid START_FRONTEND");
        return;
    }
    const std::string name = fields.size() > 1 ? fields[1] : LocalLink::DefaultTitle;
    // The cast gives null both when no helper is connected and when the object found is of another
    // kind; the two cases are handled alike.
    const auto helper = std::dynamic_pointer_cast<ClientConnHelper>(form.FindHelperByUsername(m_username));
    if (!helper) {
        // The request is not kept for the helper's arrival: the peer is asked to start one, the
        // user is told to try later, and the request ends with the "done" message below.
        SendData("", LocalLink::StartHelper, {});
        SendData("", LocalLink::MsgBox,
                 LocalLink::MsgBoxMessage(LocalLink::TemporarilyUnavailable, name, LocalLink::MsgBoxCritical).Params);
    } else if (Closing()) {
        return;
    } else if (form.IsServerConnected()) {
        // The server's answer names this request by the slot's generation, so
        // that it never reaches a newer process in the same slot.
        form.SendToServerInTurn(
            form.SlotGenerationText(m_clientId), LocalLink::StartFrontend,
            Util::JoinParams(LocalLink::StartFrontendToServer(helper->ClientID(), frontendId, name, m_clientId).Params));
        return;
    } else {
        // An empty reason means that the helper took the start; other text is appended to the
        // message shown to the user.
        const std::string reason = helper->StartFrontend(frontendId);
        if (!reason.empty())
            SendData("", LocalLink::MsgBox,
                     LocalLink::MsgBoxMessage(LocalLink::CurrentlyUnavailable + reason, name, LocalLink::MsgBoxCritical)
                         .Params);
    }
    // Reached when there was no helper and after a start from the cache, successful or not. The
    // path through the server returns earlier, since its answer is still to come.
    SendData("", LocalLink::StartFrontendDone, {});
}

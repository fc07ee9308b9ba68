#include "ServerConnClient.h"

#include <ctime>

#include "CompressedTransfers.h"
#include "ErrorRecord.h"
#include "GlobalsChecksum.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsServerActivityLog.h"
#include "GlobalsServerRules.h"
#include "PassRowWrites.h"
#include "RecordsToHeal.h"
#include "Recordset.h"
#include "ServerConnClientChild.h"
#include "ServerConnClientChildFE.h"
#include "ServerLinks.h"
#include "ThreadSpare.h"
#include "RepositoryMemo.h"
#include "Util.h"
#include "WriteGroup.h"

namespace {
ServerLinks& Links() { return ServerLinks::Current(); }

std::string JoinNul(const std::vector<std::string>& values) { return Util::JoinParams(values); }

// The Windows NT flag of a login: a number (not 0 is true) or a boolean word;
// anything else does not convert.
bool ToBoolean(const std::string& text) {
    if (auto number = Util::ParseNumber(text)) return *number != 0.0;
    const std::string word = Util::LCase(Util::Trim(text));
    if (word == "true") return true;
    if (word == "false") return false;
    RaiseError(13, "ServerConnClient.ServerConn_IncomingMessage", "Type mismatch");
}

bool IsHexOrDash(char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
}  // namespace

ServerConnClient::ServerConnClient()
    : m_SelfReference(WeakEventReference::Create()) {
    m_SelfReferenceEvents =
        m_SelfReference->ConnectGetReference([this](ObjectRef& obj) { obj = weak_from_this().lock(); });
    m_LastHeardTick = Util::GetTickCountEx();
}

// A transfer still running must not outlive its owner.
ServerConnClient::~ServerConnClient() {
    *m_Life = nullptr;
    ReleaseUpload();
}

void ServerConnClient::Teardown() {
    if (m_TornDown) return;
    m_TornDown = true;
    const Globals::LogFields fields(Globals::WorkstationField, m_ComputerName);
    // What waited for it goes with the link; the next login reports again.
    if (m_ReportAwaitedSince != 0)
        Globals::LogMessage(LogPrefix() + "The report of copies " + (m_CopiesReported ? "promised" : "begun") +
                            " ends with the link");
    // The time stamps and activity entries of the workstation and its
    // processes are written together: kept for the pass's end, where each
    // row is written once. What fails is kept as written, as it would be
    // one by one.
    WriteGroup writes;
    TeardownChildrenAndLink();
    writes.CommitOrRollback();
}

void ServerConnClient::TeardownChildrenAndLink() {
    try {
        // Each child ends its running instances, then itself; the children
        // still reach this handler, whose fields stay readable meanwhile.
        m_Children.ForEach([](const auto& child) { child->Teardown(); });
        m_Children.Clear();
        // A transfer and its queue go with the link, without reports.
        ReleaseUpload();
        m_UploadQueue.Clear();
        m_HeldTransferMessages.clear();
        m_Copies.Clear();
        if (m_LoggedIn) OnLogout();
    } catch (...) {
        Globals::HandleError("ServerConnClient.Teardown");
    }
}

bool ServerConnClient::Closing() const {
    if (m_TornDown) return true;
    try {
        return Links().ConnectionClosing(m_ClientID);
    } catch (...) {
        Globals::HandleError("ServerConnClient.Closing");
        return true;
    }
}

bool ServerConnClient::ValidWorkstationUUID(const std::string& uuid) {
    if (uuid.size() != UUIDLength || uuid.front() != '{' || uuid.back() != '}') return false;
    for (size_t i = 1; i + 1 < uuid.size(); ++i)
        if (!IsHexOrDash(uuid[i])) return false;
    return true;
}

std::string ServerConnClient::LogPrefix() const {
    try {
        return Links().ClientIDString(m_ClientID) + ": ";
    } catch (...) {
        Globals::HandleError("ServerConnClient.LogPrefix");
        return {};
    }
}

std::string ServerConnClient::UUIDInJetFormat() const { return "{guid " + m_WorkstationUUID + "}"; }

void ServerConnClient::SendDataEx(const std::string& context, const std::string& cmd, const std::string& params) {
    try {
        Links().SendToClientEx(m_ClientID, context, cmd, params);
    } catch (...) {
        Globals::HandleError("ServerConnClient.SendDataEx");
    }
}

void ServerConnClient::SendData(const std::string& context, const std::string& cmd,
                                const std::vector<std::string>& params) {
    try {
        SendDataEx(context, cmd, JoinNul(params));
    } catch (...) {
        Globals::HandleError("ServerConnClient.SendData");
    }
}

std::string ServerConnClient::WorkstationConnectMessage() const {
    return JoinNul({std::to_string(m_ClientID), std::to_string(m_WorkstationID), m_WorkstationUUID, m_ComputerName,
                    m_DomainName, m_ConnectionMethod});
}

std::string ServerConnClient::WorkstationDisconnectMessage() const {
    return JoinNul({std::to_string(m_ClientID), std::to_string(m_WorkstationID), m_WorkstationUUID});
}

std::string ServerConnClient::WorkstationTransferMessage() const {
    return JoinNul({std::to_string(m_ClientID), std::to_string(m_WorkstationID), m_TransferText});
}

void ServerConnClient::TellPanelsOfTransfer(const std::string& text) {
    m_TransferText = text;
    // Panels hear of a workstation only once it is announced; the snapshot tells a later panel.
    if (m_Announced && !Closing()) Links().SendToAllUIsEx("", "WORKSTATION_TRANSFER", WorkstationTransferMessage());
}

// ---------------------------------------------------------------- challenge and dispatch

void ServerConnClient::Init(int32_t ClientID, const std::string& RemoteVersion) {
    try {
        m_ClientID = ClientID;
        m_ClientVersion = RemoteVersion;
        m_Challenge = Util::RandomString(static_cast<int32_t>(ChallengeLength));
        SendData("", "HELLO", {m_Challenge});
        m_LastHeardTick = Util::GetTickCountEx();
    } catch (...) {
        Globals::HandleError("ServerConnClient.ServerConn_Init");
    }
}

void ServerConnClient::LogUnhandled(const std::string& cmd) {
    Globals::LogMessage(LogPrefix() + "Unknown workstation message: " + cmd);
}

void ServerConnClient::IncomingMessage(const std::string& context, const std::string& cmd, const std::string& params) {
    m_LastHeardTick = Util::GetTickCountEx();
    Dispatch(context, cmd, params);
}

void ServerConnClient::Dispatch(const std::string& context, const std::string& cmd, const std::string& params) {
    // A message that came behind a login not answered yet is answered after
    // it: the login's rows are committed, and it is answered, now.
    if (m_LoginAnswerWaits) PassRowWrites::CommitNow();
    if (Closing()) return;
    if (!m_LoggedIn && cmd != "LOGIN") {
        Links().KillConnection(m_ClientID, context, "Must login first", false);
        return;
    }
    // The journal's entries of this message's lines name the workstation.
    const Globals::LogFields fields(Globals::WorkstationField, m_ComputerName);
    try {
        // The repository lookups of this message's decisions are asked once,
        // and not again by the next messages while the repository stays as it is.
        RepositoryMemo memo(RepositoryMemo::Reuse::WhileUnchanged);
        if (context == FileUploadContext) return TakeFileTransferMessage(cmd, params);
        // Requests passed through from the workstation's local processes
        // carry "n#context"; only the history request is ever sent that way,
        // and nothing a local process forwards may act as the workstation.
        if (context.find('#') != std::string::npos && cmd != "FRONTEND_VERSION_HISTORY") {
            LogUnhandled(cmd);
            return;
        }
        // Text fields are kept as UTF-8; the login's check value is computed
        // over the bytes as they were sent.
        // The fields' texts keep their room from one message to the next.
        Util::ThreadSpare<std::vector<std::string>> spareFields;
        std::vector<std::string>& fields = *spareFields;
        Util::SplitParamsInto(params, fields);
        if (cmd != "LOGIN")
            for (auto& field : fields) Util::MakeValidUtf8(field);
        const size_t count = fields.size();
        // The start requests and the distribution decision are logged as
        // unknown until that work joins the dispatch.
        auto needs = [&](size_t required) {
            if (count < required) {
                Globals::LogMessage(LogPrefix() + "Invalid " + cmd);
                return false;
            }
            return true;
        };
        if (cmd == "LOGIN") {
            HandleLogin(fields);
        } else if (cmd == "PING") {
            // The report this PING promises is taken at the answer: what the
            // server orders of its own from now on waits for its end.
            if (context == ReportPingContext) {
                m_ReportPromised = true;
                m_ReportAwaitedSince = Util::GetTickCountEx();
            }
            SendDataEx(context, "PONG", params);
        } else if (cmd == "CONNECT") {
            if (needs(6)) HandleConnect(fields);
        } else if (cmd == "DISCONNECT") {
            if (needs(2)) HandleDisconnect(fields);
        } else if (cmd == "CURRENT_FRONTENDS_BEGIN") {
            m_Copies.Clear();
            m_CopiesReported = false;
            m_ReportAwaitedSince = Util::GetTickCountEx();
        } else if (cmd == "CURRENT_FRONTEND") {
            if (needs(5)) AddReportedFrontend(fields);
        } else if (cmd == "CURRENT_FRONTENDS_END") {
            m_Copies.ReportEnded();
            m_CopiesReported = true;
            m_ReportPromised = false;
            m_ReportAwaitedSince = 0;
            ReconcileRecordWithReport();
            UpdateWorkstationFrontendList();
            if (!Closing()) UpdateAllUsersFrontendList();
            // The push goes on from the list the report gave.
            if (!Closing()) ReleaseHeldTransferMessages();
        } else if (cmd == "FRONTEND_START") {
            if (needs(7)) HandleFrontendStart(cmd, fields);
        } else if (cmd == "FRONTEND_END") {
            if (needs(3)) HandleFrontendEnd(cmd, fields);
        } else if (cmd == "START_FRONTEND") {
            if (needs(4))
                MaybeStartFrontend(context, Util::toLong(fields[0], 0), Util::toLong(fields[1], 0), fields[2],
                                   Util::toLong(fields[3], 0));
        } else if (cmd == "FRONTEND_VERSION_HISTORY") {
            if (needs(1)) SendFrontendVersionHistory(context, Util::toLong(fields[0], 0));
        } else if (cmd == "GENERAL_SUCCESS") {
            // Nothing waits for it.
        } else if (cmd == "GENERAL_ERROR") {
            Globals::LogMessage(LogPrefix() + "Remote error " + params);
        } else {
            LogUnhandled(cmd);
        }
    } catch (...) {
        DispatchFailed(context, cmd, params);
    }
}

void ServerConnClient::DispatchFailed(const std::string& context, const std::string& cmd, const std::string& params) {
    ErrorRecord record = Globals::CaptureError();
    const std::string description = record.Description;
    Globals::AppendDataToError(record, context + cmd + params);
    try {
        Links().KillConnection(m_ClientID, context, "Error processing message: " + description, false);
    } catch (...) {
    }
    Globals::ReportError("ServerConnClient.ServerConn_IncomingMessage", record);
}

void ServerConnClient::AddReportedFrontend(const std::vector<std::string>& fields) {
    m_Copies.AddReported(Util::toLong(fields[0], 0), Util::toLong(fields[1], 0), fields[2], Util::toLong(fields[3], 0),
                         Util::toLong(fields[4], 0));
}

// ---------------------------------------------------------------- login

void ServerConnClient::HandleLogin(const std::vector<std::string>& fields) {
    auto refuse = [this] { Links().KillConnection(m_ClientID, "", "Invalid login", false); };
    if (fields.size() < LoginFieldCount) return refuse();
    const std::string& token = fields[0];
    if (token.size() != CheckValueLength + SaltLength) return refuse();
    const std::string salt = token.substr(CheckValueLength);
    const std::string expected = Globals::GenerateQAVChecksum(fields[1] + '\0' + fields[2] + '\0' + fields[3] + '\0' +
                                                              m_Challenge + '\0' + salt);
    const bool checkValueMatches = Util::ConstantTimeEquals(expected, std::string_view(token).substr(0, CheckValueLength));
    // The UUID becomes the workstation's key in the repository: only the
    // form of a GUID in braces is taken.
    if (expected.size() == CheckValueLength && !checkValueMatches) {
        // Said apart from other bad logins: a site whose keys differ on one
        // side finds the cause here.
        Globals::LogMessage(LogPrefix() +
                            "The login's check value does not match this site's keys (are the check value keys the "
                            "same on the server and on the workstation?)");
    }
    if (expected.size() != CheckValueLength || !checkValueMatches || !ValidWorkstationUUID(fields[1])) return refuse();

    m_LoginToken = token;
    m_WorkstationUUID = fields[1];
    m_ComputerName = Util::ToValidUtf8(fields[2]);
    m_DomainName = Util::ToValidUtf8(fields[3]);
    m_InstallLocation = Util::ToValidUtf8(fields[4]);
    m_IsWinNT = ToBoolean(fields[5]);
    m_OSString = Util::ToValidUtf8(fields[6]);
    LongVector versions;
    versions.FromString(fields[7], ",");
    m_InstalledAccessVersions = versions;
    m_ProgramFilesPath = Util::ToValidUtf8(fields[8]);
    m_CommonAppDataPath = Util::ToValidUtf8(fields[9]);
    m_ConnectionMethod = Util::ToValidUtf8(fields[10]);
    // A twelfth field announces compressed transfers (earlier releases send eleven).
    m_CompressedTransfers = OffersCompressedTransfers() && fields.size() > LoginFieldCount &&
                            CompressedTransfers::Announces(fields[LoginFieldCount]);
    m_LoginTime = Jet::Now();
    m_LoggedIn = true;
    OnLogin();
}

void ServerConnClient::OnLogin() {
    const Globals::LogFields fields(Globals::WorkstationField, m_ComputerName);
    try {
        Globals::LogMessage(LogPrefix() + "Workstation connected: " + m_ComputerName);
        WriteLoginRows();
        if (m_WorkstationID == 0) {
            // Without its row the workstation has no identity for notices,
            // activity entries and access rules: it does not stay.
            m_LoggedIn = false;
            Links().KillConnection(m_ClientID, "", "Error updating workstation record", false);
            return;
        }
        // The login is answered by whether its rows reached the file: within
        // a pass of the service's loop, once the pass's transaction has
        // committed (one commit for the logins of a pass); outside one its
        // writes committed one by one, and it is answered now.
        const std::weak_ptr<QAVObject> self = weak_from_this();
        m_LoginAnswerWaits = PassRowWrites::WaitForCommit([self](bool committed) {
            if (auto handler = std::dynamic_pointer_cast<ServerConnClient>(self.lock())) handler->AnswerLogin(committed);
        });
        if (!m_LoginAnswerWaits) AnswerLogin(true);
    } catch (...) {
        // A first login that failed before the workstation had its row was
        // never announced: its closing announces nothing either.
        if (m_WorkstationID == 0) m_LoggedIn = false;
        Globals::HandleError("ServerConnClient.OnLogin", true);
    }
}

void ServerConnClient::AnswerLogin(bool committed) {
    try {
        m_LoginAnswerWaits = false;
        if (m_TornDown || !m_LoggedIn) return;
        if (!committed) {
            // Nothing of the login was kept: the workstation has no row for it.
            m_WorkstationID = 0;
            m_LoggedIn = false;
            Links().KillConnection(m_ClientID, "", "Error updating workstation record", false);
            return;
        }
        if (Closing()) return;
        // A second field announces compressed transfers (earlier releases read the first only).
        std::vector<std::string> ok = {Globals::ServerLoginProof(m_Challenge, m_LoginToken)};
        if (OffersCompressedTransfers()) ok.push_back(CompressedTransfers::Announcement);
        SendData("", "LOGIN_OK", ok);
        // A link that reset behind its login is not announced: its end is not either.
        if (Closing()) return;
        Links().SendToAllUIsEx("", "WORKSTATION_CONNECT", WorkstationConnectMessage());
        m_Announced = true;
    } catch (...) {
        Globals::HandleError("ServerConnClient.OnLogin");
    }
}

void ServerConnClient::WriteLoginRows() {
    // The workstation's row is read once and written once (its time stamp
    // with the rest); the activity entry and the children's time stamps are
    // kept for the pass's end.
    UpdateWorkstationRecord();
    if (m_WorkstationID == 0) return;
    UpdateChildrenTimestamps();
    GlobalsServer::AddLogEntry("Workstation connected: " + m_ComputerName, 2, 0, m_WorkstationID, 0);
}

void ServerConnClient::UpdateWorkstationRecord() {
    try {
        const std::string clientIP = Links().ClientRemoteIP(m_ClientID);
        if (clientIP.empty()) {
            Globals::LogMessage(LogPrefix() + "Error updating workstation record");
            return;
        }
        // The login's time stamp is the workstation's last connection.
        const Jet::Value connected = m_LoginTime.Text().empty() ? Jet::Now() : m_LoginTime;
        const Jet::Params columns{m_ComputerName, Util::NullIfEmpty(m_DomainName), m_InstallLocation, connected,
                                  m_ClientVersion, clientIP, m_IsWinNT, m_OSString,
                                  m_InstalledAccessVersions.ToString(",")};
        const int64_t found = Jet::ToLong(Globals::GetSingleValueFromQuery(
            "SELECT WorkstationID FROM Workstations WHERE WorkstationUUID = ?", int64_t{0}, {m_WorkstationUUID}));
        if (found != 0) {
            Jet::Params values = columns;
            values.emplace_back(found);
            Globals::ExecuteSQL(
                "UPDATE Workstations SET ComputerName = ?, DomainName = ?, InstallLocation = ?, LastConnected = ?, "
                "ClientVersion = ?, ClientIP = ?, IsWinNT = ?, OSString = ?, InstalledAccessVersions = ? "
                "WHERE WorkstationID = ?",
                values);
            m_WorkstationID = static_cast<int32_t>(found);
            return;
        }
        Jet::Params values{m_WorkstationUUID};
        values.insert(values.end(), columns.begin(), columns.end());
        Globals::Database()->ForEachRow(
            "INSERT INTO Workstations (WorkstationUUID, ComputerName, DomainName, InstallLocation, LastConnected, "
            "ClientVersion, ClientIP, IsWinNT, OSString, InstalledAccessVersions) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "RETURNING WorkstationID",
            values, [this](const std::vector<Jet::Value>& row) {
                m_WorkstationID = static_cast<int32_t>(Jet::ToLong(row.at(0)));
                return true;
            });
    } catch (...) {
        Globals::HandleError("ServerConnClient.UpdateWorkstationRecord", true);
    }
}

void ServerConnClient::UpdateTimestamp() {
    try {
        if (!m_LoggedIn) return;
        if (m_WorkstationID != 0)
            PassRowWrites::SetColumns("Workstations", "WorkstationID", m_WorkstationID,
                                      {{"LastConnected", Jet::Now()}}, "ServerConnClient.UpdateTimestamp");
        UpdateChildrenTimestamps();
    } catch (...) {
        Globals::HandleError("ServerConnClient.UpdateTimestamp");
    }
}

void ServerConnClient::UpdateChildrenTimestamps() {
    m_Children.ForEach([](const auto& child) { child->UpdateTimestamp(); });
}

void ServerConnClient::ForgetUserKey(int32_t UserID) {
    m_Children.ForEach([&](const auto& child) {
        if (child->UserID != UserID) return;
        child->UserID = 0;
        child->AnnounceChangedKey();
    });
    if (m_WorkstationID != 0) RecordsToHeal::Lost(m_WorkstationID);
}

void ServerConnClient::SetLastUserID(int32_t userID) {
    try {
        if (m_WorkstationID != 0)
            PassRowWrites::SetColumns("Workstations", "WorkstationID", m_WorkstationID,
                                      {{"LastUserID", static_cast<int64_t>(userID)}}, "ServerConnClient.LastUserID");
    } catch (...) {
        Globals::HandleError("ServerConnClient.LastUserID");
    }
}

void ServerConnClient::OnLogout() {
    const Globals::LogFields fields(Globals::WorkstationField, m_ComputerName);
    try {
        Globals::LogMessage(LogPrefix() + "Workstation disconnected: " + m_ComputerName);
        GlobalsServer::AddLogEntry("Workstation disconnected: " + m_ComputerName, 2, 0, m_WorkstationID, 0);
        if (m_Announced) Links().SendToAllUIsEx("", "WORKSTATION_DISCONNECT", WorkstationDisconnectMessage());
        UpdateTimestamp();
    } catch (...) {
        Globals::HandleError("ServerConnClient.OnLogout");
    }
}

// ---------------------------------------------------------------- user-side processes

void ServerConnClient::HandleConnect(const std::vector<std::string>& fields) {
    const int32_t type = ServerConnClientChild::ChildTypeFromString(fields[0]);
    const int32_t childID = Util::toLong(fields[1], -1);
    // 64 bits: a process may stay logged on longer than 2^31 ms (24.8 days).
    const int64_t milliseconds = Util::toLongLongViaCurrency(fields[2], -1);
    if (milliseconds < 0 || type < 0 || childID < 0 || fields[3].empty()) {
        Globals::LogMessage(LogPrefix() + "Invalid parameters for CONNECT");
        return;
    }
    // A reused id: the earlier process has gone unannounced; it ends first.
    if (ChildByID(childID)) DetachChild(childID);
    auto child = std::make_shared<ServerConnClientChild>();
    m_Children.Attach(childID, child);
    // The user's rows and copies change together: a CONNECT that the link's
    // close stops midway leaves none of them.
    WriteGroup writes;
    try {
        child->Init(m_SelfReference, childID, type, Util::GetTickCountEx() - milliseconds, fields[3], fields[4],
                    fields[5]);
    } catch (...) {
        // A CONNECT is one transaction: one that fails leaves nothing.
        writes.Rollback();
        throw;
    }
    if (!Closing()) {
        writes.CommitOrRollback();
        return;
    }
    writes.Rollback();
    // Its copies were never sent: the records of this CONNECT go with it.
    m_Children.Detach(childID);
    child->Teardown();
}

void ServerConnClient::HandleDisconnect(const std::vector<std::string>& fields) {
    const int32_t childID = Util::toLong(fields[1], -1);
    if (!ChildByID(childID)) {
        Globals::LogMessage(LogPrefix() + "Child ID not found in DISCONNECT");
        return;
    }
    DetachChild(childID);
}

void ServerConnClient::DetachChild(int32_t ChildID) {
    if (auto child = m_Children.Detach(ChildID)) child->Teardown();
}

void ServerConnClient::HandleFrontendStart(const std::string& cmd, const std::vector<std::string>& fields) {
    auto helper = ChildByID(Util::toLong(fields[0], 0));
    if (!helper) {
        Globals::LogMessage(LogPrefix() + "Consistency Error: Child not found for " + cmd);
        return;
    }
    auto instance = std::make_shared<ServerConnClientChildFE>();
    instance->ParentReference = helper->SelfReference();
    instance->FrontendID = Util::toLong(fields[1], 0);
    instance->FrontendVersionID = Util::toLong(fields[6], 0);
    instance->hWnd = Util::toLong(fields[2], 0);
    const int64_t milliseconds = Util::toLongLongViaCurrency(fields[3], -1);
    if (milliseconds >= 0) {
        instance->StartTick = Util::GetTickCountEx() - milliseconds;
        instance->StartTickKnown = true;
    }
    instance->AccessVersion = fields[4];
    instance->DBFilename = fields[5];
    if (instance->FrontendVersionID >= 1 && instance->FrontendID == 0) {
        Globals::LogMessage("Warning: Frontend Version ID without Frontend ID, working around");
        instance->FrontendID = GlobalsServer::GetFrontendIDFromVersionID(instance->FrontendVersionID);
    }
    helper->StartFrontend(instance);
}

void ServerConnClient::HandleFrontendEnd(const std::string& cmd, const std::vector<std::string>& fields) {
    auto helper = ChildByID(Util::toLong(fields[0], 0));
    if (!helper) {
        Globals::LogMessage(LogPrefix() + "Consistency Error: Child not found for " + cmd);
        return;
    }
    if (!helper->EndFrontend(Util::toLong(fields[2], 0)))
        Globals::LogMessage(LogPrefix() + "Consistency Error: Open frontend not found for " + cmd);
}

// ---------------------------------------------------------------- version history

void ServerConnClient::SendFrontendVersionHistory(const std::string& context, int32_t FrontendID) {
    const std::string id = std::to_string(FrontendID);
    try {
        SendData(context, "FRONTEND_VERSION_HISTORY_BEGIN", {id});
        SendVersionHistoryEntries(context, FrontendID);
    } catch (...) {
        Globals::HandleError("ServerConnClient.SendFrontendVersionHistory");
    }
    // The asking window waits for the end, whatever came before it.
    SendData(context, "FRONTEND_VERSION_HISTORY_END", {id});
}

void ServerConnClient::SendVersionHistoryEntries(const std::string& context, int32_t FrontendID) {
    auto rs = Globals::OpenRecordset("SELECT * FROM FrontendVersions WHERE FrontendID = ? ORDER BY FrontendVersionID",
                                     {int64_t{FrontendID}});
    auto flag = [&](const char* column) { return std::string(Jet::ToBool(rs->Field(column)) ? "1" : "0"); };
    while (!rs->IsEOF()) {
        // The client window takes the date in UTC with its "#" marks, and
        // skips an entry without one.
        const Jet::Value committed = rs->Field("CommitDate");
        std::string commitDate;
        if (!Jet::IsNull(committed)) {
            std::tm local{};
            const std::string text = Jet::ToText(committed);
            if (!::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &local))
                RaiseError(13, "ServerConnClient.SendFrontendVersionHistory", "Type mismatch");
            commitDate = Util::SQLDateUTC(local);
        }
        SendData(context, "FRONTEND_VERSION_HISTORY_ENTRY",
                 {Jet::ToText(rs->Field("FrontendID")), Jet::ToText(rs->Field("FrontendVersionID")),
                  Jet::ToText(rs->Field("FriendlyVersionNumber")), Jet::ToText(rs->Field("VersionDescription")),
                  Jet::ToText(rs->Field("VersionNotes")), commitDate, flag("Released"), flag("RequiredUpdate"),
                  flag("Revoked")});
        rs->MoveNext();
    }
    rs->Close();
}

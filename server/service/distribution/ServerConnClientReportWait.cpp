// ServerConnClient: the wait for the workstation's report of its copies.
// The workstation takes its report once the server has answered its
// "report" PING, so the report names what the orders given before the
// answer made and nothing ordered later. The server's own orders (a round's
// decision, the push's completions) wait from the answer until the report
// has ended, and for a bounded time only; so does a report begun.
#include "ServerConnClient.h"

#include <utility>

#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "RepositoryMemo.h"
#include "ServerLinks.h"
#include "Util.h"

bool ServerConnClient::ReportOverdue() const {
    return m_ReportAwaitedSince != 0 &&
           Util::CheckTickCountEx(m_ReportAwaitedSince, static_cast<int32_t>(Util::ScaledInterval(ReportTimeLimit)));
}

void ServerConnClient::EndOverdueReport() {
    const Globals::LogFields fields(Globals::WorkstationField, m_ComputerName);
    const std::string limit = std::to_string(Util::ScaledInterval(ReportTimeLimit));
    m_ReportAwaitedSince = 0;
    if (!m_CopiesReported) {
        // The server knows part of what the workstation holds: a decision on
        // it would make again what the workstation has.
        Globals::LogMessage(LogPrefix() + "The report of copies has not ended within " + limit +
                            " ms: closing the link (the workstation reports again at its next login)");
        ServerLinks::Current().KillConnection(m_ClientID, "", "The report of copies did not end", false);
        return;
    }
    Globals::LogMessage(LogPrefix() + "No report of copies came within " + limit +
                        " ms of the answer to the ping that promised it: the orders held for it go out");
    m_ReportPromised = false;
    try {
        RepositoryMemo memo(RepositoryMemo::Reuse::WhileUnchanged);
        if (std::exchange(m_RoundWaitsForReport, false)) UpdatedFrontend(0);
    } catch (...) {
        Globals::HandleError("ServerConnClient.EndOverdueReport");
    }
    if (!Closing()) ReleaseHeldTransferMessages();
}

void ServerConnClient::TakeFileTransferMessage(const std::string& cmd, const std::string& params) {
    if (m_ReportPromised || !m_HeldTransferMessages.empty()) {
        m_HeldTransferMessages.emplace_back(cmd, params);
        return;
    }
    IncomingFileTransferMessage(cmd, params);
}

void ServerConnClient::ReleaseHeldTransferMessages() {
    // A send may let the loop run: a release begun goes on in order, and a
    // message that comes meanwhile waits behind those held.
    if (m_ReleasingTransferMessages) return;
    m_ReleasingTransferMessages = true;
    while (!m_HeldTransferMessages.empty() && !m_ReportPromised && !Closing()) {
        const std::pair<std::string, std::string> held = std::move(m_HeldTransferMessages.front());
        m_HeldTransferMessages.pop_front();
        try {
            IncomingFileTransferMessage(held.first, held.second);
        } catch (...) {
            DispatchFailed(FileUploadContext, held.first, held.second);
        }
    }
    m_ReleasingTransferMessages = false;
}

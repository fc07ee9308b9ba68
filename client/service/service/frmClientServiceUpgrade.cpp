// The self-upgrade: the server names a new client executable already on this
// workstation; it is started in update mode once no local process (which runs
// the same executable) is connected any more, and the service stops so that
// the update step can replace the program and start the service again.
//
// The pending state lives only in memory (m_newBinaryPath): a restarted
// service has forgotten it. While it is pending, new local connections are
// told "UPDATED_BINARY" and closed (frmClientServiceLocal.cpp). The server
// may name only a file it pushed on the same link (PushedFiles).
#include <QTimer>

#include "Accounts.h"
#include "ConfinedPaths.h"
#include "GlobalsChecksum.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsSpawn.h"
#include "GlobalsState.h"
#include "GlobalsUpdate.h"
#include "LocalLink.h"
#include "NTFSPermissions.h"
#include "PushedFiles.h"
#include "ServiceControl.h"
#include "SocketServer.h"
#include "UtilCommandLine.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"
#include "UtilPaths.h"
#include "UtilText.h"
#include "platform/acl/AccessList.h"
#include "frmClientService.h"

namespace {
constexpr int32_t kAccessDenied = 5;

// The entries a new executable gets, on the descriptor that was vetted, so
// that no other file's list changes. A failure is logged and does not stop
// the upgrade: the file is root's already and runs as root.
void GrantUpgradeEntries(int fd, const std::string& path) {
    const std::pair<std::string, uint32_t> grants[] = {
        {NTFSPermissions::AdministratorsGroupName(), NTFSPermissions::FullControl},
        {NTFSPermissions::LocalSystemUsername(), NTFSPermissions::FullControl},
        {NTFSPermissions::EveryoneGroupName(), NTFSPermissions::ReadAndExecute},
    };
    for (const auto& [account, mask] : grants) {
        Accounts::Principal who;
        int32_t rc = Accounts::LookupAccountName(Util::MachineNaming(), account, who);
        if (rc == 0) rc = Acl::AddAllowEntryFd(fd, who, mask);
        if (rc != 0) {
            Globals::LogMessage("Unable to grant " + account + " access to \"" + path + "\": " +
                                Win32::GetErrorString(rc));
        }
    }
}
}  // namespace

void frmClientService::ServerUpdatedBinary(const std::string& context, const std::string& cmd,
                                           const std::string& params) {
    const std::vector<std::string> fields = Util::SplitParams(params);
    // Under the built-in keys any copy of the server passes the proof: it
    // does not get to choose the program this service runs as root.
    if (Globals::CheckValueKeysAreBuiltIn()) {
        Globals::LogMessage("Refusing new client executable \"" + (fields.empty() ? std::string() : fields[0]) +
                            "\": the check value keys are the built-in ones, so any copy of the server could have "
                            "sent it");
        ReplyError(context, cmd, params, kAccessDenied, Win32::GetErrorString(kAccessDenied));
        return;
    }
    if (fields.empty() || fields[0].empty()) {
        ReplyInvalid(context, cmd, params);
        return;
    }
    const std::string& path = fields[0];
    // The service runs the file as root: only a file this server pushed on
    // this link, inside the frontend roots and beyond any user's reach, is
    // taken, and anything else is refused before anything about it changes.
    PushedFiles::Verdict verdict = m_pushedFiles.Vet(path);
    if (verdict.Code == ConfinedPaths::Refused) {
        Globals::LogMessage("Refusing new client executable \"" + path + "\": " + verdict.Why);
        ReplyError(context, cmd, params, kAccessDenied, Win32::GetErrorString(kAccessDenied));
        return;
    }
    if (verdict.Code != 0) {
        ReplyInvalid(context, cmd, params);
        return;
    }
    // Full control for the administrators and the system account, read and
    // run for everyone, on the file that was vetted and on nothing else; the
    // owner is already a trusted one.
    GrantUpgradeEntries(verdict.File.Get(), path);
    Globals::LogMessage("Upgrade is available from \"" + Util::Self() + "\" to \"" + path + "\"");
    m_newBinaryPath = path;
    Globals::SetUpdating(true);
    if (MaybeUpgradeNow()) return;
    SendToAllClients("", LocalLink::UpdatedBinary, {path});
}

bool frmClientService::MaybeUpgradeNow() {
    try {
        if (m_newBinaryPath.empty() || !m_sckClients) return false;
        const int32_t connected = m_sckClients->ConnectedClients();
        if (connected != 0) {
            Globals::LogMessage("Still " + std::to_string(connected) + " clients connected. Cannot update yet");
            return false;
        }
        Globals::LogMessage("Everyone is disconnected. Beginning update");
        if (!Globals::ServiceMode()) {
            Globals::LogMessage("Cannot perform update if not a service");
            return false;
        }
        // Only the executable that the service manager runs may replace itself.
        const std::string registered = Util::LCase(Util::GetFirstParam(ServiceControl::ServicePath()));
        const std::string own = Util::LCase(Util::GetFirstParam(ServiceControl::ServiceCommandLine()));
        if (registered != own) {
            Globals::LogMessage("Cannot perform update if not active service");
            return false;
        }
        Globals::SetUpdating(true);
        const std::string commandLine = "\"" + m_newBinaryPath + "\" -update-mode" +
                                        (Globals::DebugMode() ? "-debug" : "") + " \"" + Util::Self() +
                                        "\" -service_mode";
        if (!Globals::SpawnBeyondService(commandLine)) {
            Globals::LogMessage("Error starting update");
            m_newBinaryPath.clear();
            // No update will run: the user-side processes waiting for it
            // start their program again now rather than at their time-out.
            Globals::SetUpdating(false);
            return false;
        }
        m_newBinaryPath.clear();
        Globals::LogMessage("Update executable started, stopping service.");
        m_Stopping = true;
        // Unloaded from the event loop: the caller may be a handler of the
        // sockets that the stop sequence releases.
        QTimer::singleShot(0, this, [this] { Unload(); });
        return true;
    } catch (...) {
        Globals::HandleError("frmClientService.MaybeUpgradeNow");
    }
    return false;
}

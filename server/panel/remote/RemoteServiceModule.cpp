/*
 * Keeps one open connection per computer in a table and controls the client service there through
 * the client's own switches. Connecting puts a RemoteWorkstation into the table, opening the
 * service manager looks it up, checks the road to root and hands out a plain pointer to it as the
 * handle, and the service calls run through that handle. The table owns the workstation:
 * disconnecting, or connecting to the same computer again, destroys it and leaves earlier handles
 * dangling. The order is therefore connect, open the manager, service calls, disconnect.
 */
#include "RemoteServiceModule.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "GlobalsDependencies.h"
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "ProgramIcons.h"
#include "RegistryKeys.h"
#include "RemoteErrors.h"
#include "SettingsModule.h"
#include "UtilTimeScale.h"

namespace RemoteServiceModule {
namespace {
constexpr int64_t ConnectTimeoutMs = 15000;
constexpr int64_t MarkedForDeletionRetryMs = 1000;
// Both retry values go through Util::ScaledInterval before use, so the real waits can differ from
// these numbers.
constexpr int64_t MarkedForDeletionLimitMs = 30000;
constexpr int32_t ServiceMarkedForDeletion = 1072;
constexpr int32_t NotConnected = 1722;  // the RPC server is unavailable
constexpr int32_t InvalidHandle = 6;

// Folds case only: "WS-01" and "ws-01" share one entry, while a host name and its address are two
// different keys. The unsigned char parameter matters, since std::tolower is undefined for the
// negative values a plain char can hold.
std::string Key(const std::string& computer) {
    std::string key = computer;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    return key;
}

// Entries added or erased for other computers do not move a workstation, so a handle stays good
// until its own entry goes.
std::map<std::string, std::unique_ptr<RemoteWorkstation>>& Workstations() {
    static std::map<std::string, std::unique_ptr<RemoteWorkstation>> workstations;
    return workstations;
}

int32_t OpenSsh(const SshLogin& login, std::unique_ptr<RemoteShell>& shell) {
    auto connection = std::make_unique<SshConnection>();
    const int32_t result = connection->Open(login);
    // Handed over only on success; after a failure the caller's shell is untouched and the
    // connection is destroyed on return.
    if (result == 0) shell = std::move(connection);
    return result;
}

// First contact with a computer: the administrator sees where the connection
// went and the key it shows before the password is sent. Only the
// administrator's own answer trusts it: where no box can be shown (an
// unattended run, TESSALY_AUTO_ANSWER) the answer is no.
bool TrustNewComputer(const HostKeyQuestion& question) {
    if (!Globals::CanShowDialogs()) return false;
    const std::string prompt = "This is the first connection to " + question.Name + " (address " + question.Address +
                               ").\n\nIt identifies itself with the key\n" + question.Fingerprint +
                               "\n\nTrust this computer and send it the password?";
    return Globals::MsgBox(prompt, Globals::MsgBoxStyle::OKCancel | Globals::MsgBoxStyle::Question) ==
           Globals::MsgBoxAnswer::OK;
}

int32_t SshPort() {
    return SettingsModule::MachineNumber(RegistryKeys::SshPort, RegistryKeys::SshPortDefault);
}

int32_t RunSwitch(ServiceManagerHandle manager, const std::string& switchName,
                  const std::vector<std::string>& arguments = {}) {
    // A handle from a failed open is nullptr; it is answered with 6 here instead of being
    // dereferenced.
    if (!manager) return InvalidHandle;
    return manager->RunClientSwitch(switchName, arguments);
}
}  // namespace

Transport& TransportHooks() {
    static Transport transport;
    return transport;
}

int32_t RemoteService_WorkstationConnect(const std::string& computer, const std::string& user,
                                         const std::string& password, bool& wasConnected) {
    wasConnected = false;
    try {
        // Dropped before the new login is tried, so a failed connect leaves the computer without
        // an entry, even if it had a working connection before.
        Workstations().erase(Key(computer));
        SshLogin login;
        login.Host = computer;
        login.Port = SshPort();
        login.User = user;
        login.Password = password;
        login.Timeout = std::chrono::milliseconds(Util::ScaledInterval(ConnectTimeoutMs));
        login.Resolver = TransportHooks().Resolver;
        login.Log = [](const std::string& text) { Globals::LogMessage(text); };
        login.ConfirmFirstContact = TrustNewComputer;
        std::unique_ptr<RemoteShell> shell;
        const auto& open = TransportHooks().OpenShell;
        const int32_t result = open ? open(login, shell) : OpenSsh(login, shell);
        if (result != 0) return result;
        // Reached only with an open shell, so an entry in the table means that a login succeeded.
        // The workstation takes over the shell.
        Workstations()[Key(computer)] = std::make_unique<RemoteWorkstation>(computer, std::move(shell), password);
        return 0;
    } catch (...) {
        Globals::HandleError("RemoteServiceModule.RemoteService_WorkstationConnect");
        return RemoteErrors::ConnectionAborted;
    }
}

// Erasing the entry destroys the workstation together with the shell it owns; erasing a name that
// is not there does nothing, hence the constant 0.
int32_t RemoteService_WorkstationDisconnect(const std::string& computer) {
    Workstations().erase(Key(computer));
    return 0;
}

// The pointer is borrowed: callers must not delete it or keep it past a disconnect or reconnect of
// that computer.
RemoteWorkstation* RemoteService_Workstation(const std::string& computer) {
    const auto found = Workstations().find(Key(computer));
    return found == Workstations().end() ? nullptr : found->second.get();
}

ServiceManagerHandle RemoteService_OpenServiceManager(const std::string& computer, int32_t& errorCode) {
    RemoteWorkstation* workstation = RemoteService_Workstation(computer);
    if (!workstation) {
        errorCode = NotConnected;
        return nullptr;
    }
    errorCode = workstation->Privileged().Prepare();
    // Probed only after Prepare succeeded, so the code reported is that of the first step that
    // failed.
    if (errorCode == 0) errorCode = workstation->Privileged().Probe();
    return errorCode == 0 ? workstation : nullptr;
}

// Releases nothing: the handle is the table's own workstation, and the connection stays open until
// RemoteService_WorkstationDisconnect.
int32_t RemoteService_CloseServiceManager(ServiceManagerHandle manager) { return manager ? 0 : InvalidHandle; }

int32_t RemoteService_ServiceCreate(ServiceManagerHandle manager) {
    try {
        // A steady clock, so that a change of the system time neither shortens nor stretches the
        // wait. The time the attempts take counts too.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(Util::ScaledInterval(MarkedForDeletionLimitMs));
        int32_t result = RunSwitch(manager, "-install");
        // The service deleted just before is still running until its stop
        // completes; its record goes then and the create can succeed.
        while (result == ServiceMarkedForDeletion && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(Util::ScaledInterval(MarkedForDeletionRetryMs)));
            result = RunSwitch(manager, "-install");
        }
        return result;
    } catch (...) {
        Globals::HandleError("RemoteServiceModule.RemoteService_ServiceCreate");
        return RemoteErrors::ConnectionAborted;
    }
}

// Success does not mean that the old service is gone: it may still be stopping, which is what
// RemoteService_ServiceCreate waits out.
int32_t RemoteService_ServiceDelete(ServiceManagerHandle manager) {
    try {
        return RunSwitch(manager, "-uninstall");
    } catch (...) {
        Globals::HandleError("RemoteServiceModule.RemoteService_ServiceDelete");
        return RemoteErrors::ConnectionAborted;
    }
}

int32_t RemoteService_ServiceStart(ServiceManagerHandle manager) {
    try {
        return RunSwitch(manager, "-start");
    } catch (...) {
        Globals::HandleError("RemoteServiceModule.RemoteService_ServiceStart");
        return RemoteErrors::ConnectionAborted;
    }
}

int32_t RemoteService_ServiceStop(ServiceManagerHandle manager) { return RunSwitch(manager, "-stop"); }

int32_t RemoteService_ServiceTakeSiteKeys(ServiceManagerHandle manager, const std::string& keysFile, uint64_t size,
                                          const std::string& md5) {
    try {
        // Checked here because this call does not pass through RunSwitch: the staged file's size
        // and digest must go along with the switch.
        if (!manager) return InvalidHandle;
        return manager->RunClientSwitchOnStagedFile("-take-site-keys", keysFile, size, md5);
    } catch (...) {
        Globals::HandleError("RemoteServiceModule.RemoteService_ServiceTakeSiteKeys");
        return RemoteErrors::ConnectionAborted;
    }
}

std::string RemoteService_DeploymentDirectory(const std::string& computer) {
    RemoteWorkstation* workstation = RemoteService_Workstation(computer);
    return workstation ? workstation->DeploymentDirectory() : std::string();
}

const StringVector& RemoteService_RequiredFiles() {
    // Static because callers get a reference: it stays valid after the call, and later calls find
    // the list already filled.
    static StringVector files;
    static bool built = false;
    try {
        if (!built) {
            for (const std::string& name : Globals::RegSvrFiles()) files.Add(name);
            files.Add("QAVClient");
            files.Add("TessalyAsUser");
            files.Add("QAVClientTemplate.mdb");
            for (const char* group : ProgramIcons::Groups) files.Add(ProgramIcons::RelativePath(group));
            built = true;
        }
    } catch (...) {
        Globals::HandleError("RemoteServiceModule.RemoteService_RequiredFiles");
    }
    return files;
}
}  // namespace RemoteServiceModule

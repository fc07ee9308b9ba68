#include "RemoteClientDeployment.h"

#include <sys/stat.h>

#include <fstream>

#include "ClientFilesInstall.h"
#include "ClientSwitchOutcome.h"
#include "FileVersionModule.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsServerActivityLog.h"
#include "RemoteErrors.h"
#include "RemoteFileDigests.h"
#include "RemoteStagingFolder.h"
#include "RemoteWorkstation.h"
#include "SiteKeysFile.h"
#include "UtilDigest.h"
#include "UtilPaths.h"
#include "UtilText.h"

using namespace RemoteServiceModule;

namespace {
using ClientSwitchOutcome::ProcessTerminatedUnexpectedly;
using ClientSwitchOutcome::ServiceExists;
using ClientSwitchOutcome::ServiceNotInstalled;
constexpr int32_t ServiceNotActive = 1062;
// Pictures larger than this are copied without comparing their digests.
constexpr uint64_t LargestComparedFile = 16u << 20;
constexpr const char* Indent = "    ";
constexpr const char* StagedKeysName = "site-keys";

bool IsElfFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char magic[4] = {};
    return file.read(magic, sizeof magic) && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

bool IsDatabase(const std::string& path) { return Util::LCase(Util::GetExtension(path)) == "mdb"; }

uint32_t ModeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0644;
    return (info.st_mode & 0111) ? 0755 : 0644;
}

uint64_t SizeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// True when the workstation holds the same bytes at target (same size, same
// digest), read over the connection when one command could not tell.
bool SameFileThere(RemoteShell& shell, const std::string& source, const std::string& target) {
    RemoteFileInfo info;
    if (shell.Stat(target, info) != 0 || info.IsDirectory) return false;
    struct stat local {};
    if (::stat(source.c_str(), &local) != 0 || static_cast<uint64_t>(local.st_size) != info.Size) return false;
    if (info.Size > LargestComparedFile) return false;
    std::string bytes;
    if (shell.ReadAt(target, 0, static_cast<size_t>(info.Size), bytes) != 0 || bytes.size() != info.Size) return false;
    return Util::MD5SumAsHex(bytes) == Util::MD5SumOfFile(source);
}

// Closes the computer's connection (and with it its channels) on every way out.
class ConnectionRelease {
public:
    explicit ConnectionRelease(std::string computer) : m_computer(std::move(computer)) {}
    ~ConnectionRelease() { RemoteService_WorkstationDisconnect(m_computer); }
    ConnectionRelease(const ConnectionRelease&) = delete;
    ConnectionRelease& operator=(const ConnectionRelease&) = delete;

private:
    std::string m_computer;
};
}  // namespace

RemoteClientDeployment::RemoteClientDeployment(DeploymentHost& host, const StringVector& sourceFiles,
                                               const StringVector& computers, std::string username, std::string password)
    : m_host(host),
      m_SourceFiles(sourceFiles.Copy()),
      m_Computers(computers.Copy()),
      m_Username(std::move(username)),
      m_Password(std::move(password)) {}

RemoteClientDeployment::~RemoteClientDeployment() {
    // The login is not kept longer than the run.
    std::fill(m_Password.begin(), m_Password.end(), '\0');
}

std::string RemoteClientDeployment::ErrorText(int32_t code) {
    return "Error " + std::to_string(code) + ": " + Win32::GetErrorString(code);
}

std::string RemoteClientDeployment::TargetName(const std::string& sourcePath) {
    const StringVector& required = RemoteService_RequiredFiles();
    for (int32_t i = 0; i < required.Count(); ++i) {
        const std::string tail = "/" + required[i];
        if (sourcePath.size() > tail.size() && sourcePath.compare(sourcePath.size() - tail.size(), tail.size(), tail) == 0)
            return required[i];
    }
    return Util::GetFilename(sourcePath);
}

void RemoteClientDeployment::DoIt() {
    try {
        m_deployed = 0;
        for (int32_t i = 0; i < m_Computers.Count(); ++i) {
            const std::string& computer = m_Computers[i];
            if (DoCopy(computer)) {
                GlobalsServer::AddLogEntry("Access Tessaly client deployed to " + computer, GlobalsServer::LogEntryType::None,
                                           0, 0, 0);
                ++m_deployed;
            }
            if (m_Cancel) break;
            m_host.AddLog("");
        }
        m_host.AddLog(std::to_string(m_deployed) + " out of " + std::to_string(m_Computers.Count()) +
                      " clients deployed.");
    } catch (...) {
        Globals::HandleError("frmServerMainRemoteClientDeployProgess.DoIt");
    }
    m_Done = true;
}

bool RemoteClientDeployment::Fail(const std::string& line) {
    m_host.AddLog(line);
    return false;
}

bool RemoteClientDeployment::DoCopy(const std::string& computer) {
    try {
        m_host.AddLog("Connecting to " + computer);
        bool wasConnected = false;
        int32_t code = RemoteService_WorkstationConnect(computer, m_Username, m_Password, wasConnected);
        ConnectionRelease release(computer);
        if (code != 0) return Fail("Unable to connect to " + computer + ": " + ErrorText(code));
        RemoteWorkstation* workstation = RemoteService_Workstation(computer);
        if (!workstation) return Fail("Unable to connect to " + computer + ": " + ErrorText(RemoteErrors::ConnectionAborted));
        workstation->Shell().SetProgressHook([this] { m_host.KeepResponsive(); });
        if (m_Cancel) return false;

        ServiceManagerHandle manager = RemoteService_OpenServiceManager(computer, code);
        if (!manager) return Fail("Unable to connect to service manager on " + computer + ": " + ErrorText(code));
        if (m_Cancel) return false;

        if (!RemoveExistingService(manager)) return false;
        if (m_Cancel) return false;

        const std::string folder = RemoteService_DeploymentDirectory(computer);
        if (!MakeDeploymentFolder(*workstation, folder)) return false;
        if (m_Cancel) return false;

        if (!CopyFiles(*workstation, folder)) return false;
        if (m_Cancel) return false;

        if (!InstallService(manager)) return false;
        if (m_Cancel) return false;

        if (SiteKeysFile::SiteHasKeysOfItsOwn() && !HandOverSiteKeys(*workstation, manager)) return false;
        if (m_Cancel) return false;

        m_host.AddLog("Starting service");
        code = RemoteService_ServiceStart(manager);
        if (code != 0) return FailSwitch("Error starting service: ", code, manager);
        if (m_Cancel) return false;

        m_host.AddLog("Disconnecting");
        RemoteService_CloseServiceManager(manager);
        RemoteService_WorkstationDisconnect(computer);
        m_host.AddLog("Done");
        return true;
    } catch (...) {
        Globals::HandleError("frmServerMainRemoteClientDeployProgess.DoCopy");
        return false;
    }
}

// The error line of a failed switch; when the client could not even start
// (its loader's words, for example a missing library), those words follow.
bool RemoteClientDeployment::FailSwitch(const std::string& what, int32_t code, ServiceManagerHandle manager) {
    m_host.AddLog(what + ErrorText(code));
    if (code == ProcessTerminatedUnexpectedly && manager && !manager->LastClientOutput().empty())
        m_host.AddLog(Indent + manager->LastClientOutput());
    return false;
}

bool RemoteClientDeployment::RemoveExistingService(ServiceManagerHandle manager) {
    m_host.AddLog("Removing any existing client service");
    int32_t code = RemoteService_ServiceStop(manager);
    if (code != 0 && code != ServiceNotInstalled && code != ServiceNotActive)
        return FailSwitch("Error stopping existing service: ", code, manager);
    if (m_Cancel) return false;
    code = RemoteService_ServiceDelete(manager);
    if (code != 0 && code != ServiceNotInstalled) return FailSwitch("Error deleting existing service: ", code, manager);
    return true;
}

bool RemoteClientDeployment::MakeDeploymentFolder(RemoteWorkstation& workstation, const std::string& folder) {
    const auto exists = [&] {
        RemoteFileInfo info;
        return !folder.empty() && workstation.Shell().Stat(folder, info) == 0 && info.IsDirectory;
    };
    if (exists()) return true;
    m_host.AddLog("Creating deployment directory");
    if (!folder.empty()) {
        CommandResult ignored;
        workstation.Privileged().Run({"/bin/mkdir", "-p", "-m", "0755", "--", folder}, ignored);
    }
    if (!exists()) return Fail("Unable to create deployment directory");
    return true;
}

bool RemoteClientDeployment::CopyFiles(RemoteWorkstation& workstation, const std::string& folder) {
    m_host.AddLog("Copying files");
    // Before this run's folder is made: a deployment whose connection was
    // lost could not remove its own.
    const std::vector<std::string> installed = InstalledDigests(workstation, folder);
    RemoteStagingFolder staging(workstation.Shell());
    if (const int32_t code = staging.Create(); code != 0) return Fail("Unable to copy files: " + ErrorText(code));
    ClientFilesInstall install(folder);
    for (int32_t i = 0; i < m_SourceFiles.Count(); ++i) {
        if (m_Cancel) return false;
        if (!StageFile(workstation, staging, install, m_SourceFiles[i], folder, installed[static_cast<size_t>(i)]))
            return false;
    }
    if (m_Cancel) return false;
    const int32_t code = install.Run(workstation.Privileged());
    if (code != 0) {
        const std::string name = install.FailedName().empty() ? std::string("files") : install.FailedName();
        return Fail("Unable to copy " + name + ": " + ErrorText(code));
    }
    return true;
}

// The digest of what the workstation holds in place of each source file, in
// the order of the sources, found with one command, which first removes the
// staging folders that earlier deployments left: "" for a database (always
// copied) and for every file when the command could not tell, which then
// looks at each on its own.
std::vector<std::string> RemoteClientDeployment::InstalledDigests(RemoteWorkstation& workstation,
                                                                  const std::string& folder) {
    std::vector<std::string> targets;
    std::vector<size_t> places;
    for (int32_t i = 0; i < m_SourceFiles.Count(); ++i) {
        if (IsDatabase(m_SourceFiles[i])) continue;
        targets.push_back(folder + TargetName(m_SourceFiles[i]));
        places.push_back(static_cast<size_t>(i));
    }
    std::vector<std::string> installed(static_cast<size_t>(m_SourceFiles.Count()));
    std::vector<std::string> digests;
    if (RemoteFileDigests::Of(workstation.Shell(), targets, digests, RemoteStagingFolder::LeftoversScript()) != 0)
        return installed;
    for (size_t i = 0; i < places.size(); ++i) installed[places[i]] = digests[i];
    return installed;
}

// Each source is read once however many computers it goes to.
const std::string& RemoteClientDeployment::SourceDigest(const std::string& source) {
    auto found = m_sourceDigests.find(source);
    if (found == m_sourceDigests.end()) found = m_sourceDigests.emplace(source, Util::MD5SumOfFile(source)).first;
    return found->second;
}

// installed: the digest of what the workstation holds at the target, "-"
// for nothing there, "" when not known (then looked at over the connection).
bool RemoteClientDeployment::StageFile(RemoteWorkstation& workstation, RemoteStagingFolder& staging,
                                       ClientFilesInstall& install, const std::string& source, const std::string& folder,
                                       const std::string& installed) {
    const std::string name = TargetName(source);
    const std::string target = folder + name;
    const bool known = !installed.empty();
    if (IsElfFile(source)) {
        const uint64_t sourceVersion = FileVersionModule::GetFileVersionNumber(source);
        if (sourceVersion == 0) return Fail("Unable to determine version of " + source);
        // The same bytes hold the same version note.
        if (known && installed == SourceDigest(source)) {
            m_host.AddLog(Indent + name + ": Already installed");
            return true;
        }
        const uint64_t targetVersion = known && installed == RemoteFileDigests::NoFile
                                           ? 0
                                           : FileVersionModule::GetRemoteFileVersionNumber(workstation.Shell(), target);
        const int32_t compared = FileVersionModule::CompareFileVersionNumber(sourceVersion, targetVersion);
        if (compared < 0) {
            m_host.AddLog(Indent + name + ": Later version installed (" +
                          FileVersionModule::FileVersionNumberToString(targetVersion) + " > " +
                          FileVersionModule::FileVersionNumberToString(sourceVersion) + ")");
            return true;
        }
        if (compared == 0) {
            m_host.AddLog(Indent + name + ": Already installed");
            return true;
        }
    } else if (!IsDatabase(source) && (known ? installed == SourceDigest(source)
                                              : SameFileThere(workstation.Shell(), source, target))) {
        m_host.AddLog(Indent + name + ": Already installed");
        return true;
    }
    const std::string stagedName = std::to_string(install.Files().size());
    const uint32_t mode = ModeOf(source);
    if (const int32_t code = staging.Upload(source, stagedName, mode); code != 0)
        return Fail("Unable to copy " + name + ": " + ErrorText(code));
    install.Add({staging.Path() + stagedName, target, mode, name, SourceDigest(source), SizeOf(source)});
    m_host.AddLog(Indent + name);
    return true;
}

// The keys go as a file of the login's own staging folder (0600), never
// through a command line or the log; what is sent, and the size and digest
// the workstation checks it by, come from the one descriptor the keys file
// was opened with. The client on the workstation takes them into its
// protected settings as root, in one change of that file that keeps every
// other secret there (a passphrase set on the workstation survives).
bool RemoteClientDeployment::HandOverSiteKeys(RemoteWorkstation& workstation, ServiceManagerHandle manager) {
    constexpr const char* Failed = "Unable to set the site's keys: ";
    SiteKeysFile keys;
    if (!keys.Create()) return Fail(Failed + ErrorText(RemoteErrors::AccessDenied));
    RemoteStagingFolder staging(workstation.Shell());
    int32_t code = staging.Create();
    if (code == 0) code = staging.UploadOpenFile(keys.Fd(), StagedKeysName, 0600);
    if (code != 0) return Fail(Failed + ErrorText(code));
    code = RemoteService_ServiceTakeSiteKeys(manager, staging.Path() + StagedKeysName, keys.Size(), keys.Md5());
    if (code != 0) return FailSwitch(Failed, code, manager);
    return true;
}

// -install; a "QAVClient" service registered from another folder answers
// 1073: the new program stops and removes it, and the install is tried again.
bool RemoteClientDeployment::InstallService(ServiceManagerHandle manager) {
    m_host.AddLog("Installing service");
    int32_t code = RemoteService_ServiceCreate(manager);
    if (code == ServiceExists) {
        m_host.AddLog("Replacing the client service installed elsewhere");
        const int32_t stopped = RemoteService_ServiceStop(manager);
        if (stopped != 0 && stopped != ServiceNotActive && stopped != ServiceNotInstalled)
            return FailSwitch("Error stopping existing service: ", stopped, manager);
        const int32_t deleted = RemoteService_ServiceDelete(manager);
        if (deleted != 0 && deleted != ServiceNotInstalled)
            return FailSwitch("Error deleting existing service: ", deleted, manager);
        if (m_Cancel) return false;
        code = RemoteService_ServiceCreate(manager);
    }
    if (code != 0) return FailSwitch("Error creating service: ", code, manager);
    return true;
}

#pragma once
// The deployment of the workstation client to chosen computers, one after the
// other (DoIt), and to one computer (DoCopy): over ssh with the
// administrator's login, the client service removed, the client's files that
// are missing or older staged by SFTP and put in place by one privileged
// command, the service installed, the site's keys handed over when it has
// keys of its own, and the service started. What a workstation holds already
// is told by one command (the digests of all its files); a program whose
// bytes differ is compared by its version note. Every step is a line for the
// host's log; a failure ends that computer's deployment and the run goes on
// with the next.
//
// Whatever way a computer's deployment ends, its staging folder is removed
// (while the connection lives; one left by a lost connection goes at the next
// deployment to that computer) and its connection closed before the next one
// begins. Cancel is a flag, looked at before each step and each file.
//
// Owns the login for the length of the run; the host must outlive the run.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DeploymentHost.h"
#include "RemoteServiceModule.h"
#include "StringVector.h"

class ClientFilesInstall;
class RemoteStagingFolder;
class RemoteWorkstation;

class RemoteClientDeployment {
public:
    RemoteClientDeployment(DeploymentHost& host, const StringVector& sourceFiles, const StringVector& computers,
                           std::string username, std::string password);
    ~RemoteClientDeployment();
    RemoteClientDeployment(const RemoteClientDeployment&) = delete;
    RemoteClientDeployment& operator=(const RemoteClientDeployment&) = delete;

    // Deploys to every computer and ends with the summary line.
    void DoIt();
    // Deploys to one computer; true when every step succeeded.
    bool DoCopy(const std::string& computer);

    void Cancel() { m_Cancel = true; }
    bool Cancelled() const { return m_Cancel; }
    bool Done() const { return m_Done; }
    int32_t Deployed() const { return m_deployed; }

    // "Error <code>: <text>", the text as the system words the code.
    static std::string ErrorText(int32_t code);
    // The name a source file keeps on the workstation: its name among the
    // client's required files ("icons/ACCESS.png"), else its file name.
    static std::string TargetName(const std::string& sourcePath);

private:
    bool Fail(const std::string& line);
    bool FailSwitch(const std::string& what, int32_t code, RemoteServiceModule::ServiceManagerHandle manager);
    bool RemoveExistingService(RemoteServiceModule::ServiceManagerHandle manager);
    bool MakeDeploymentFolder(RemoteWorkstation& workstation, const std::string& folder);
    bool CopyFiles(RemoteWorkstation& workstation, const std::string& folder);
    std::vector<std::string> InstalledDigests(RemoteWorkstation& workstation, const std::string& folder);
    const std::string& SourceDigest(const std::string& source);
    bool StageFile(RemoteWorkstation& workstation, RemoteStagingFolder& staging, ClientFilesInstall& install,
                   const std::string& source, const std::string& folder, const std::string& installed);
    bool HandOverSiteKeys(RemoteWorkstation& workstation, RemoteServiceModule::ServiceManagerHandle manager);
    bool InstallService(RemoteServiceModule::ServiceManagerHandle manager);

    DeploymentHost& m_host;
    StringVector m_SourceFiles;
    StringVector m_Computers;
    std::string m_Username;
    std::string m_Password;
    bool m_Cancel = false;
    bool m_Done = false;
    int32_t m_deployed = 0;
    std::map<std::string, std::string> m_sourceDigests;  // MD5 of each source file, read once per run
};

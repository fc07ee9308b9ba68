#pragma once
// A private folder of the login on a workstation (in /tmp, mode 0700, so only
// the login can enter it; made over SFTP, or by `mktemp -d` where the
// connection cannot) into which a deployment uploads the client's files
// before one privileged command puts them in place. The folder and all it
// holds are removed when the object goes, whatever the deployment's end, as
// long as the connection lives. One that a lost connection left behind is
// named with NamePrefix, so that the next deployment can find and remove it
// (LeftoversScript).
//
// Does not own the connection, which must outlive it.

#include <cstdint>
#include <string>
#include <vector>

#include "RemoteShell.h"

class RemoteStagingFolder {
public:
    // Every staging folder is /tmp/<NamePrefix><mktemp's random letters>.
    static constexpr const char* NamePrefix = "tessaly-staging.";

    explicit RemoteStagingFolder(RemoteShell& shell);
    ~RemoteStagingFolder();
    RemoteStagingFolder(const RemoteStagingFolder&) = delete;
    RemoteStagingFolder& operator=(const RemoteStagingFolder&) = delete;

    // Makes the folder: 0, or the connection's code (29 when mktemp failed or
    // answered anything but one new folder directly in /tmp; logged).
    int32_t Create();
    // The folder's path, ending in "/"; "" before Create succeeded.
    const std::string& Path() const { return m_path; }
    // Uploads a local file into the folder under stagedName with the mode;
    // 29 without a folder.
    int32_t Upload(const std::string& localPath, const std::string& stagedName, uint32_t mode);
    // The same for a local file open for reading (RemoteShell::UploadOpenFile).
    int32_t UploadOpenFile(int localFd, const std::string& stagedName, uint32_t mode);
    // Removes the folder now (nothing when there is none).
    void Remove();
    // The sh script that removes the staging folders that earlier
    // deployments of this login left on the computer: only folders directly
    // in /tmp, named with NamePrefix and owned by the login, never a link.
    // Failures are ignored: the deployment does not depend on them. It runs
    // inside a program the deployment starts anyway, before its own folder
    // is made. A second deployment of the same login to the same computer at
    // the same moment would lose its folder (its upload then fails and
    // leaves nothing); one panel runs one at a time.
    static std::string LeftoversScript();

private:
    int32_t CreateWithMktemp();

    RemoteShell& m_shell;
    std::string m_path;
    bool m_madeHere = false;  // by the connection itself, not by mktemp
    std::vector<std::string> m_staged;  // the names uploaded
};

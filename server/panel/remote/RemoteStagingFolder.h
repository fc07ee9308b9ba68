#pragma once
// A private folder of the login on a workstation (in /tmp, mode 0700, so only
// the login can enter it; made over SFTP, or by `mktemp -d` where the
// connection cannot) into which a deployment uploads the client's files
// before one privileged command puts them in place. The folder and all it
// holds are removed when the object goes, whatever the deployment's end.
//
// Does not own the connection, which must outlive it.

#include <cstdint>
#include <string>
#include <vector>

#include "RemoteShell.h"

class RemoteStagingFolder {
public:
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
    // Removes the folder now (nothing when there is none).
    void Remove();

private:
    int32_t CreateWithMktemp();

    RemoteShell& m_shell;
    std::string m_path;
    bool m_madeHere = false;  // by the connection itself, not by mktemp
    std::vector<std::string> m_staged;  // the names uploaded
};

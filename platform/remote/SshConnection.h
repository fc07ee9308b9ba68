#pragma once
// One ssh connection to a remote computer, logged in with a password.
//
// The socket is ours (TcpConnector: resolver seam, bounded wait); libssh gets
// it with the computer's name and speaks the protocol on it. Only the given
// login is tried, by password: no agent, no key, no ssh configuration file of
// the user or the machine. Host keys are kept in one file of the panel user
// (KnownHostsPath), which also stands in for the machine-wide list, under
// the name the computer was reached by and under its address. A computer met
// for the first time (neither its name nor its address known) is trusted only
// when the caller says so, asked with the key's SHA256 fingerprint, the name
// and the address before any password is sent; a computer whose key has
// changed under its name or under its address (the same machine under a new
// name, say) is refused. A known computer reached under a new name or at a
// new address with its known key gets that entry added. The file and its
// folder must be the user's own, no link and writable by no other user, or
// the login is refused with 5 before a word is said.
//
// Commands run as argument vectors, each argument quoted for the remote
// shell; files go by SFTP (its channel opened on first use). The password is
// used for the login and not kept.

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "RemoteShell.h"
#include "TcpConnector.h"

// What the caller is asked on first contact with a computer.
struct HostKeyQuestion {
    std::string Name;         // as the login names the computer
    std::string Address;      // the address the connection reached
    std::string Fingerprint;  // "<key type> SHA256:<base64>"
};

struct SshLogin {
    std::string Host;  // the computer's name or address
    int Port = 22;
    std::string User;
    std::string Password;
    std::string KnownHostsPath;  // empty: DefaultKnownHostsPath()
    // Bounds the TCP connect and every wait of the protocol for an answer.
    std::chrono::milliseconds Timeout{15000};
    HostResolver Resolver;  // empty: the system's
    std::function<void(const std::string&)> Log;  // where the host key decisions are told
    // True to trust a computer met for the first time; empty: it is refused.
    std::function<bool(const HostKeyQuestion&)> ConfirmFirstContact;
};

class SshConnection : public RemoteShell {
public:
    SshConnection() = default;
    ~SshConnection() override;
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // $XDG_CONFIG_HOME/access-tessaly/known_hosts ($HOME/.config when unset).
    static std::string DefaultKnownHostsPath();

    // Connects and logs in: 0, or 11001, 10061, 10060 (the socket), 1396
    // (host key changed), 1223 (a new computer not trusted), 1326 (login
    // refused), 10053 (the protocol failed).
    int32_t Open(const SshLogin& login);
    void Close();
    bool IsOpen() const { return m_session != nullptr; }

    int32_t Execute(const std::vector<std::string>& argv, const std::string& input, CommandResult& result) override;
    int32_t Stat(const std::string& path, RemoteFileInfo& info) override;
    int32_t ReadAt(const std::string& path, uint64_t offset, size_t length, std::string& bytes) override;
    int32_t Upload(const std::string& localPath, const std::string& remotePath, uint32_t mode) override;
    int32_t UploadOpenFile(int localFd, const std::string& remotePath, uint32_t mode) override;
    int32_t MakeFolder(const std::string& path, uint32_t mode) override;
    int32_t RemoveFile(const std::string& path) override;
    int32_t RemoveFolder(const std::string& path) override;
    // The conversation's channel belongs to this connection: end it before Close().
    int32_t Converse(const std::vector<std::string>& argv, std::unique_ptr<RemoteConversation>& conversation) override;

private:
    void Log(const std::string& text) const;
    int32_t Handshake(const SshLogin& login, int fd);
    int32_t CheckHostKey(const SshLogin& login, const std::string& knownHosts);
    ssh_known_hosts_e KnownAs(const std::string& host);
    bool Remember(const std::string& host, const std::string& knownHosts);
    std::string PeerAddress() const;
    int32_t Authenticate(const std::string& password);
    std::string ServerFingerprint() const;
    int32_t Sftp(sftp_session& sftp);
    int32_t SftpError() const;
    int32_t ReadOutput(ssh_channel channel, CommandResult& result);
    ssh_channel StartProgram(const std::vector<std::string>& argv);

    ssh_session m_session = nullptr;
    int m_fd = -1;  // the socket handed to libssh
    ino_t m_fdInode = 0;
    sftp_session m_sftp = nullptr;
    std::string m_host;
    std::function<void(const std::string&)> m_log;
};

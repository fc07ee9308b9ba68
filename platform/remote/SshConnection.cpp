#include "SshConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "RemoteErrors.h"
#include "ShellQuote.h"
#include "SshConversation.h"

namespace {
// What one command may leave in memory of each stream; the rest is read and dropped.
constexpr size_t MaxOutputBytes = 4u << 20;
// One SFTP read or write request.
constexpr size_t SftpChunk = 32u << 10;
// One write request to a server that states its limits the way OpenSSH's
// does (it takes writes of up to 255 KiB). This library version keeps one
// request in flight, so each request costs a round trip to the workstation:
// larger ones make a program's upload several times faster on a busy or
// distant computer.
constexpr size_t LargeSftpWrite = 192u << 10;
constexpr const char* LimitsExtension = "limits@openssh.com";
// How long one read of a command's output waits before it looks at the other stream.
constexpr int OutputPollMs = 50;

void AppendBounded(std::string& to, const char* data, size_t size) {
    if (to.size() >= MaxOutputBytes) return;
    to.append(data, std::min(size, MaxOutputBytes - to.size()));
}

// Closes the channel when the command's run ends, however it ends.
struct ChannelGuard {
    ssh_channel Channel;
    ~ChannelGuard() {
        if (!Channel) return;
        ssh_channel_close(Channel);
        ssh_channel_free(Channel);
    }
};

struct SftpFileGuard {
    sftp_file File;
    ~SftpFileGuard() {
        if (File) sftp_close(File);
    }
};
}  // namespace

namespace {
// Why the file (or folder) at path may not hold the trusted host keys, or ""
// when it may: it must be the running user's own, no link, and writable by no
// one else (by the user's own group at most, as a umask of 002 leaves it).
// Otherwise another user could vouch for a computer of theirs, which would
// then receive the password, or make the panel append to a file of its own
// choosing.
std::string RefusalOfTrustFile(const std::string& path, bool folder) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return folder ? "the folder cannot be read" : std::string();
    if (S_ISLNK(info.st_mode)) return path + " is a symbolic link";
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return path + (folder ? " is no folder" : " is no regular file");
    if (info.st_uid != ::geteuid())
        return path + " belongs to uid " + std::to_string(info.st_uid) + ", not to uid " + std::to_string(::geteuid());
    if ((info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getegid()))
        return path + " can be written by other users";
    return {};
}
}  // namespace

SshConnection::~SshConnection() { Close(); }

std::string SshConnection::DefaultKnownHostsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config && *config == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::string(home ? home : "") + "/.config";
    }
    return folder + "/access-tessaly/known_hosts";
}

void SshConnection::Log(const std::string& text) const {
    if (m_log) m_log(text);
}

int32_t SshConnection::Open(const SshLogin& login) {
    Close();
    m_host = login.Host;
    m_log = login.Log;
    // libssh would read "user@host" as a login of its own.
    if (login.Host.find('@') != std::string::npos) return RemoteErrors::HostNotFound;
    int fd = -1;
    const TcpConnector connector(login.Resolver ? login.Resolver : TcpConnector::SystemResolver());
    const int32_t connected = connector.Connect(login.Host, login.Port, login.Timeout, fd);
    if (connected != 0) return connected;
    const int32_t result = Handshake(login, fd);
    if (result != 0) Close();
    return result;
}

int32_t SshConnection::Handshake(const SshLogin& login, int fd) {
    m_session = ssh_new();
    if (!m_session) {
        ::close(fd);
        return RemoteErrors::ConnectionAborted;
    }
    // libssh speaks on the socket but leaves a socket it was given open:
    // Close() closes it, known by its inode in case libssh closed it after all
    // and the number has since been reused.
    m_fd = fd;
    struct stat info {};
    m_fdInode = ::fstat(fd, &info) == 0 ? info.st_ino : 0;
    socket_t socket = fd;
    ssh_options_set(m_session, SSH_OPTIONS_FD, &socket);
    bool processConfig = false;
    ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_options_set(m_session, SSH_OPTIONS_HOST, login.Host.c_str());
    unsigned int port = static_cast<unsigned int>(login.Port);
    ssh_options_set(m_session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(m_session, SSH_OPTIONS_USER, login.User.c_str());
    const std::string knownHosts = login.KnownHostsPath.empty() ? DefaultKnownHostsPath() : login.KnownHostsPath;
    const std::string folder = std::filesystem::path(knownHosts).parent_path();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    for (const auto& [path, isFolder] : {std::pair{folder, true}, std::pair{knownHosts, false}}) {
        if (const std::string refusal = RefusalOfTrustFile(path, isFolder); !refusal.empty()) {
            Log("The trusted host keys cannot be kept in " + knownHosts + ": " + refusal);
            return RemoteErrors::AccessDenied;
        }
    }
    ssh_options_set(m_session, SSH_OPTIONS_SSH_DIR, folder.c_str());
    ssh_options_set(m_session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str());
    // Otherwise the machine's list (/etc/ssh/ssh_known_hosts) would vouch for keys too.
    ssh_options_set(m_session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, knownHosts.c_str());
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(login.Timeout).count();
    long seconds = static_cast<long>(micros / 1000000);
    long usec = static_cast<long>(micros % 1000000);
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT_USEC, &usec);

    if (ssh_connect(m_session) != SSH_OK) {
        const std::string error = ssh_get_error(m_session);
        Log("ssh connection to " + m_host + " failed: " + error);
        return error.find("imeout") != std::string::npos ? RemoteErrors::ConnectionTimedOut
                                                          : RemoteErrors::ConnectionAborted;
    }
    const int32_t trusted = CheckHostKey(login, knownHosts);
    if (trusted != 0) return trusted;
    return Authenticate(login.Password);
}

std::string SshConnection::ServerFingerprint() const {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(m_session, &key) != SSH_OK) return "(unknown)";
    unsigned char* hash = nullptr;
    size_t length = 0;
    std::string text = "(unknown)";
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
        char* fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
        if (fingerprint) {
            text = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + fingerprint;
            ssh_string_free_char(fingerprint);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    return text;
}

// The numeric address of the computer at the other end of the socket.
std::string SshConnection::PeerAddress() const {
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = peer.ss_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr);
    return ::inet_ntop(peer.ss_family, bytes, text, sizeof text) ? std::string(text) : std::string();
}

// The list's verdict on this key under another name of the computer (the
// session's own name is put back afterwards).
ssh_known_hosts_e SshConnection::KnownAs(const std::string& host) {
    ssh_options_set(m_session, SSH_OPTIONS_HOST, host.c_str());
    const ssh_known_hosts_e state = ssh_session_is_known_server(m_session);
    ssh_options_set(m_session, SSH_OPTIONS_HOST, m_host.c_str());
    return state;
}

bool SshConnection::Remember(const std::string& host, const std::string& knownHosts) {
    ssh_options_set(m_session, SSH_OPTIONS_HOST, host.c_str());
    const bool recorded = ssh_session_update_known_hosts(m_session) == SSH_OK;
    ssh_options_set(m_session, SSH_OPTIONS_HOST, m_host.c_str());
    if (!recorded)
        Log("Unable to record the host key of " + host + " in " + knownHosts + ": " + ssh_get_error(m_session));
    ::chmod(knownHosts.c_str(), 0600);
    return recorded;
}

int32_t SshConnection::CheckHostKey(const SshLogin& login, const std::string& knownHosts) {
    const std::string address = PeerAddress();
    const ssh_known_hosts_e byName = KnownAs(m_host);
    const ssh_known_hosts_e byAddress = address.empty() || address == m_host ? byName : KnownAs(address);
    for (const auto& [state, under] : {std::pair{byName, m_host}, std::pair{byAddress, address}}) {
        if (state == SSH_KNOWN_HOSTS_CHANGED || state == SSH_KNOWN_HOSTS_OTHER) {
            Log("The host key of " + under + " has changed (it now shows " + ServerFingerprint() +
                "); the computer is refused. If the change is expected, remove its line from " + knownHosts);
            return RemoteErrors::HostKeyMismatch;
        }
        if (state == SSH_KNOWN_HOSTS_ERROR) {
            Log("Unable to check the host key of " + under + " against " + knownHosts + ": " +
                ssh_get_error(m_session));
            return RemoteErrors::ConnectionAborted;
        }
    }
    const bool nameKnown = byName == SSH_KNOWN_HOSTS_OK;
    const bool addressKnown = byAddress == SSH_KNOWN_HOSTS_OK;
    if (!nameKnown && !addressKnown) {
        // First contact: the administrator decides, before the password is sent.
        const HostKeyQuestion question{m_host, address, ServerFingerprint()};
        if (!login.ConfirmFirstContact || !login.ConfirmFirstContact(question)) {
            Log("Host key of " + m_host + " (" + address + ") not trusted: " + question.Fingerprint);
            return RemoteErrors::Cancelled;
        }
        Log("Host key of " + m_host + " trusted on first use: " + question.Fingerprint);
    }
    if (!nameKnown && !Remember(m_host, knownHosts)) return RemoteErrors::ConnectionAborted;
    if (!addressKnown && address != m_host && !address.empty() && !Remember(address, knownHosts))
        return RemoteErrors::ConnectionAborted;
    return 0;
}

int32_t SshConnection::Authenticate(const std::string& password) {
    switch (ssh_userauth_password(m_session, nullptr, password.c_str())) {
        case SSH_AUTH_SUCCESS: return 0;
        case SSH_AUTH_DENIED:
        case SSH_AUTH_PARTIAL: return RemoteErrors::LogonFailure;
        default:
            Log("ssh login to " + m_host + " failed: " + ssh_get_error(m_session));
            return RemoteErrors::ConnectionAborted;
    }
}

void SshConnection::Close() {
    if (m_sftp) {
        sftp_free(m_sftp);
        m_sftp = nullptr;
    }
    if (m_session) {
        ssh_disconnect(m_session);
        ssh_free(m_session);
        m_session = nullptr;
    }
    if (m_fd >= 0) {
        struct stat info {};
        if (::fstat(m_fd, &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == m_fdInode) ::close(m_fd);
        m_fd = -1;
    }
}

// A channel running argv, or null (logged) when the workstation refused it.
ssh_channel SshConnection::StartProgram(const std::vector<std::string>& argv) {
    ChannelGuard guard{ssh_channel_new(m_session)};
    if (!guard.Channel || ssh_channel_open_session(guard.Channel) != SSH_OK ||
        ssh_channel_request_exec(guard.Channel, ShellQuote::Join(argv).c_str()) != SSH_OK) {
        Log("Unable to run " + argv.front() + " on " + m_host + ": " + ssh_get_error(m_session));
        return nullptr;
    }
    return std::exchange(guard.Channel, nullptr);
}

int32_t SshConnection::Execute(const std::vector<std::string>& argv, const std::string& input, CommandResult& result) {
    result = CommandResult{};
    if (!m_session || argv.empty()) return RemoteErrors::ConnectionAborted;
    ChannelGuard guard{StartProgram(argv)};
    if (!guard.Channel) return RemoteErrors::ConnectionAborted;
    size_t written = 0;
    while (written < input.size()) {
        const size_t piece = std::min(input.size() - written, SftpChunk);
        const int sent = ssh_channel_write(guard.Channel, input.data() + written, static_cast<uint32_t>(piece));
        // A program that ends without reading its input is no failure of ours.
        if (sent <= 0) break;
        written += static_cast<size_t>(sent);
    }
    ssh_channel_send_eof(guard.Channel);
    const int32_t read = ReadOutput(guard.Channel, result);
    if (read != 0) return read;
    result.ExitStatus = ssh_channel_get_exit_status(guard.Channel);
    return 0;
}

int32_t SshConnection::Converse(const std::vector<std::string>& argv, std::unique_ptr<RemoteConversation>& conversation) {
    conversation.reset();
    if (!m_session || argv.empty()) return RemoteErrors::ConnectionAborted;
    ChannelGuard guard{StartProgram(argv)};
    if (!guard.Channel) return RemoteErrors::ConnectionAborted;
    conversation = std::make_unique<SshConversation>(std::exchange(guard.Channel, nullptr), [this] { Progress(); });
    return 0;
}

// Both streams until the program has closed them: libssh queues what arrives
// for either while it waits on one, so neither can fill up and stall the other.
int32_t SshConnection::ReadOutput(ssh_channel channel, CommandResult& result) {
    char buffer[16384];
    for (;;) {
        const int out = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, OutputPollMs);
        if (out == SSH_ERROR) return RemoteErrors::ConnectionAborted;
        if (out > 0) AppendBounded(result.Stdout, buffer, static_cast<size_t>(out));
        int err = 0;
        while ((err = ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 1)) > 0)
            AppendBounded(result.Stderr, buffer, static_cast<size_t>(err));
        if (err == SSH_ERROR) return RemoteErrors::ConnectionAborted;
        if (out == 0 && (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel))) break;
        Progress();
    }
    int rest = 0;
    while ((rest = ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 0)) > 0)
        AppendBounded(result.Stdout, buffer, static_cast<size_t>(rest));
    while ((rest = ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 1)) > 0)
        AppendBounded(result.Stderr, buffer, static_cast<size_t>(rest));
    return 0;
}

int32_t SshConnection::Sftp(sftp_session& sftp) {
    if (!m_session) return RemoteErrors::ConnectionAborted;
    if (!m_sftp) {
        m_sftp = sftp_new(m_session);
        if (!m_sftp || sftp_init(m_sftp) != SSH_OK) {
            Log("Unable to open SFTP on " + m_host + ": " + ssh_get_error(m_session));
            if (m_sftp) sftp_free(m_sftp);
            m_sftp = nullptr;
            return RemoteErrors::ConnectionAborted;
        }
    }
    sftp = m_sftp;
    return 0;
}

int32_t SshConnection::SftpError() const {
    switch (sftp_get_error(m_sftp)) {
        case SSH_FX_NO_SUCH_FILE:
        case SSH_FX_NO_SUCH_PATH: return RemoteErrors::FileNotFound;
        case SSH_FX_PERMISSION_DENIED: return RemoteErrors::AccessDenied;
        case SSH_FX_FAILURE: return 31;  // a device attached to the system is not functioning
        default: return RemoteErrors::ConnectionAborted;
    }
}

int32_t SshConnection::Stat(const std::string& path, RemoteFileInfo& info) {
    info = RemoteFileInfo{};
    sftp_session sftp = nullptr;
    if (const int32_t opened = Sftp(sftp); opened != 0) return opened;
    sftp_attributes attributes = sftp_stat(sftp, path.c_str());
    if (!attributes) return SftpError();
    info.Size = attributes->size;
    info.IsDirectory = attributes->type == SSH_FILEXFER_TYPE_DIRECTORY;
    info.Mode = attributes->permissions & 07777;
    sftp_attributes_free(attributes);
    return 0;
}

int32_t SshConnection::ReadAt(const std::string& path, uint64_t offset, size_t length, std::string& bytes) {
    bytes.clear();
    sftp_session sftp = nullptr;
    if (const int32_t opened = Sftp(sftp); opened != 0) return opened;
    SftpFileGuard file{sftp_open(sftp, path.c_str(), O_RDONLY, 0)};
    if (!file.File) return SftpError();
    if (sftp_seek64(file.File, offset) != 0) return SftpError();
    char buffer[SftpChunk];
    while (bytes.size() < length) {
        const ssize_t got = sftp_read(file.File, buffer, std::min(sizeof buffer, length - bytes.size()));
        if (got < 0) return SftpError();
        if (got == 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return 0;
}

int32_t SshConnection::Upload(const std::string& localPath, const std::string& remotePath, uint32_t mode) {
    const int local = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (local < 0) return errno == ENOENT ? RemoteErrors::FileNotFound : RemoteErrors::AccessDenied;
    const int32_t result = UploadOpenFile(local, remotePath, mode);
    ::close(local);
    return result;
}

int32_t SshConnection::UploadOpenFile(int local, const std::string& remotePath, uint32_t mode) {
    sftp_session sftp = nullptr;
    if (const int32_t opened = Sftp(sftp); opened != 0) return opened;
    int32_t result = 0;
    off_t offset = 0;
    {
        SftpFileGuard file{sftp_open(sftp, remotePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode)};
        if (!file.File) {
            result = SftpError();
        } else {
            const bool large = sftp_extension_supported(sftp, LimitsExtension, "1") == 1;
            std::vector<char> buffer(large ? LargeSftpWrite : SftpChunk);
            for (;;) {
                const ssize_t got = ::pread(local, buffer.data(), buffer.size(), offset);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) {
                    result = 30;  // the system cannot read from the specified device
                    break;
                }
                if (got == 0) break;
                if (sftp_write(file.File, buffer.data(), static_cast<size_t>(got)) != got) {
                    result = SftpError();
                    break;
                }
                offset += got;
                Progress();
            }
        }
    }
    // The remote umask may have narrowed the mode the file was created with.
    if (result == 0 && sftp_chmod(sftp, remotePath.c_str(), mode) != 0) result = SftpError();
    return result;
}

int32_t SshConnection::MakeFolder(const std::string& path, uint32_t mode) {
    sftp_session sftp = nullptr;
    if (const int32_t opened = Sftp(sftp); opened != 0) return opened;
    return sftp_mkdir(sftp, path.c_str(), mode) == 0 ? 0 : SftpError();
}

int32_t SshConnection::RemoveFile(const std::string& path) {
    sftp_session sftp = nullptr;
    if (const int32_t opened = Sftp(sftp); opened != 0) return opened;
    return sftp_unlink(sftp, path.c_str()) == 0 ? 0 : SftpError();
}

int32_t SshConnection::RemoveFolder(const std::string& path) {
    sftp_session sftp = nullptr;
    if (const int32_t opened = Sftp(sftp); opened != 0) return opened;
    return sftp_rmdir(sftp, path.c_str()) == 0 ? 0 : SftpError();
}

/*
 * Carries a two-way exchange with a remote program over one libssh channel that the object takes
 * over and frees. Write feeds the program's input until CloseInput sends end-of-file; Read is
 * called repeatedly, appending to the caller's strings, until it reports the end. Any failing
 * channel call in Write or Read comes back as ConnectionAborted.
 */
#include "SshConversation.h"

#include <algorithm>

#include "RemoteErrors.h"

namespace {
// How long one read waits for the standard output before it looks at the error stream.
constexpr int OutputPollMs = 50;
// One write to the channel.
constexpr size_t WritePiece = 32u << 10;
}  // namespace

SshConversation::SshConversation(ssh_channel channel, std::function<void()> progress)
    : m_channel(channel), m_progress(std::move(progress)) {}

SshConversation::~SshConversation() {
    if (!m_channel) return;
    // The program is told its input has ended before the channel closes, unless CloseInput already
    // did so.
    if (!m_inputClosed && ssh_channel_is_open(m_channel)) ssh_channel_send_eof(m_channel);
    ssh_channel_close(m_channel);
    ssh_channel_free(m_channel);
}

int32_t SshConversation::Write(const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        // libssh may accept less than it is offered, so the loop advances by what was sent. If all
        // is accepted, 70000 bytes go as 32768, 32768 and 4464.
        const size_t piece = std::min(bytes.size() - written, WritePiece);
        const int sent = ssh_channel_write(m_channel, bytes.data() + written, static_cast<uint32_t>(piece));
        if (sent <= 0) return RemoteErrors::ConnectionAborted;
        written += static_cast<size_t>(sent);
    }
    return 0;
}

void SshConversation::CloseInput() {
    if (m_inputClosed) return;
    m_inputClosed = true;
    ssh_channel_send_eof(m_channel);
}

int32_t SshConversation::Read(std::string& out, std::string& err, bool& ended) {
    ended = false;
    char buffer[16384];
    const int got = ssh_channel_read_timeout(m_channel, buffer, sizeof buffer, 0, OutputPollMs);
    if (got == SSH_ERROR) return RemoteErrors::ConnectionAborted;
    if (got > 0) out.append(buffer, static_cast<size_t>(got));
    // Drains what has already arrived without waiting. SSH_EOF is negative too but differs from
    // SSH_ERROR, so it just stops the loop.
    int more = 0;
    while ((more = ssh_channel_read_nonblocking(m_channel, buffer, sizeof buffer, 0)) > 0)
        out.append(buffer, static_cast<size_t>(more));
    if (more == SSH_ERROR) return RemoteErrors::ConnectionAborted;
    while ((more = ssh_channel_read_nonblocking(m_channel, buffer, sizeof buffer, 1)) > 0)
        err.append(buffer, static_cast<size_t>(more));
    if (more == SSH_ERROR) return RemoteErrors::ConnectionAborted;
    // A pass whose first read brought bytes never reports the end; the next call does.
    ended = got == 0 && (ssh_channel_is_eof(m_channel) || ssh_channel_is_closed(m_channel));
    if (!ended && m_progress) m_progress();
    return 0;
}

int SshConversation::ExitStatus() { return ssh_channel_get_exit_status(m_channel); }

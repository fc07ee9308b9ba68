#pragma once
// A program on the other end of an ssh connection, talked to over its
// channel: what is written goes to its standard input, what it writes comes
// back on the channel's two streams. The channel is closed when the object
// goes; the connection's session must outlive it.

#include <libssh/libssh.h>

#include <functional>
#include <string>

#include "RemoteConversation.h"

class SshConversation : public RemoteConversation {
public:
    // Takes the opened channel (on which the program was started).
    SshConversation(ssh_channel channel, std::function<void()> progress);
    ~SshConversation() override;
    SshConversation(const SshConversation&) = delete;
    SshConversation& operator=(const SshConversation&) = delete;

    int32_t Write(const std::string& bytes) override;
    void CloseInput() override;
    int32_t Read(std::string& out, std::string& err, bool& ended) override;
    int ExitStatus() override;

private:
    ssh_channel m_channel;
    std::function<void()> m_progress;
    bool m_inputClosed = false;
};

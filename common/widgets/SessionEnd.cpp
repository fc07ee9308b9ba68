#include "SessionEnd.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

namespace {
int g_writeFd = -1;

extern "C" void NoteSessionEnd(int) {
    if (g_writeFd < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_writeFd, &byte, 1);
}

void Install(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}
}  // namespace

SessionEnd::SessionEnd(QObject* parent) : QObject(parent) {
    int fds[2];
    if (g_writeFd >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_readFd = fds[0];
    g_writeFd = fds[1];
    m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        Drain();
        emit Ending();
    });
    Install(NoteSessionEnd);
}

SessionEnd::~SessionEnd() {
    if (m_readFd < 0) return;
    Install(SIG_DFL);
    ::close(g_writeFd);
    g_writeFd = -1;
    ::close(m_readFd);
}

void SessionEnd::Drain() {
    char buffer[16];
    while (::read(m_readFd, buffer, sizeof buffer) > 0) {
    }
}

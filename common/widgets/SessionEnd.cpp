#include "SessionEnd.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>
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
        EndOnceNoModalIsOpen();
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

// A window's unload frees the window with its children, and a modal dialog or
// box (a child, often an object on the stack of the code that opened it) may
// be running its own event loop under the signal's handler: freed there, it
// would be used again, or freed a second time, when its loop returns. So the
// open modals are closed first, as their close box would, and the session
// ends from the loop they return to.
void SessionEnd::EndOnceNoModalIsOpen() {
    if (CloseOpenModals()) {
        QTimer::singleShot(ModalCheckMs, this, &SessionEnd::EndOnceNoModalIsOpen);
        return;
    }
    emit Ending();
}

bool SessionEnd::CloseOpenModals() {
    // A process without widgets (the helper where no display was found) has
    // no modals, and no widget application to ask for them.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
    bool found = false;
    // A modal that stays open (it refused its close) is tried again on the next round.
    QWidget* previous = nullptr;
    for (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != previous;
         modal = QApplication::activeModalWidget()) {
        found = true;
        previous = modal;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(QDialog::Rejected);  // also ends a box that has no escape button
        else
            modal->close();
    }
    return found;
}

void SessionEnd::Drain() {
    char buffer[16];
    while (::read(m_readFd, buffer, sizeof buffer) > 0) {
    }
}

#pragma once
// Turns the end of the user's session (SIGTERM or SIGHUP to the process) into
// a signal on the event loop, so that a window can unload as it would when the
// session ends, instead of the process dying in the middle of its work.
//
// Modal dialogs and boxes open at that moment are closed first; the signal
// comes once their loops have returned.
//
// One object at a time may watch; it installs the handlers when created and
// restores the default actions when destroyed.

#include <QObject>

class QSocketNotifier;

class SessionEnd : public QObject {
    Q_OBJECT
public:
    explicit SessionEnd(QObject* parent = nullptr);
    ~SessionEnd() override;

signals:
    void Ending();

private:
    // How often an end that waits for open modals to close looks again.
    static constexpr int ModalCheckMs = 10;

    void EndOnceNoModalIsOpen();
    // Closes every open modal window; false when none was open.
    static bool CloseOpenModals();
    void Drain();

    int m_readFd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

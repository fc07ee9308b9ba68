// The end of the session (SIGTERM or SIGHUP) while a window has a modal
// dialog or box open: the modal closes first, and the window that unloads on
// the signal goes only after the modal's loop has returned (freed under it,
// the modal, an object on the opener's stack, would be freed a second time).
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QElapsedTimer>

#include "ModalHelper.h"
#include "SessionEnd.h"

namespace {
// A window that unloads when the session ends, as the programs' windows do.
QWidget* WindowThatUnloadsOnSessionEnd() {
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* sessionEnd = new SessionEnd(window);
    QObject::connect(sessionEnd, &SessionEnd::Ending, window, [window] { window->close(); });
    window->show();
    return window;
}

void ExecDialogOf(QWidget* window) {
    QDialog dialog(window);
    dialog.exec();
}

// A box whose buttons have no escape answer: it refuses a plain close.
void ExecBoxOf(QWidget* window) {
    QMessageBox box(QMessageBox::Question, "Question", "Continue?", QMessageBox::Yes | QMessageBox::No, window);
    box.setEscapeButton(static_cast<QAbstractButton*>(nullptr));
    box.exec();
}

// A dialog that asks a box of its own, both open when the session ends.
void ExecDialogWithBoxOf(QWidget* window) {
    QDialog dialog(window);
    QTimer::singleShot(0, &dialog, [&dialog] { ExecBoxOf(&dialog); });
    dialog.exec();
}

// Runs the loop until the window has gone (false when it is still there after the deadline).
bool UnloadedWithin(const QPointer<QWidget>& window, int deadlineMs) {
    QElapsedTimer clock;
    clock.start();
    while (!window.isNull() && clock.elapsed() < deadlineMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return window.isNull();
}
}  // namespace

TEST(SessionEnd, ClosesTheOpenModalsBeforeTheWindowUnloads) {
    const struct {
        const char* modal;
        std::function<void(QWidget*)> exec;
        const char* topClass;  // of the modal on top when the signal comes
    } cases[] = {
        {"a dialog", ExecDialogOf, "QDialog"},
        {"a box without an escape button", ExecBoxOf, "QMessageBox"},
        {"a dialog with a box over it", ExecDialogWithBoxOf, "QMessageBox"},
    };
    for (const int signal : {SIGTERM, SIGHUP}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.modal) + ", signal " + std::to_string(signal));
            QPointer<QWidget> window = WindowThatUnloadsOnSessionEnd();
            std::function<void(QWidget*)> endOverTheTop = [&](QWidget* modal) {
                if (std::string(modal->metaObject()->className()) != c.topClass)
                    return OnNextModal(endOverTheTop, modal);
                ::raise(signal);
            };
            OnNextModal(endOverTheTop);
            c.exec(window);
            EXPECT_FALSE(window.isNull()) << "the window went while its modal was still open";
            EXPECT_TRUE(UnloadedWithin(window, 20000)) << "the window did not unload";
            delete window;
        }
    }
}

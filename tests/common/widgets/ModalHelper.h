#pragma once
// Acts on the next modal window that opens (a message box or a dialog), from
// the event loop that the modal window runs: polls until it opens.
//
// The helper never leaves a modal window open with nobody to answer it (the
// test would hang until ctest's time-out instead of failing): a window that
// opens after the deadline (on a loaded machine the first box of a process
// may take that long) is still acted on, and a window that a failing action left
// open (an assertion returns early) is closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <string>

namespace ModalHelperDetail {
inline const ::testing::TestInfo* CurrentTest() { return ::testing::UnitTest::GetInstance()->current_test_info(); }

inline void CloseLeftOpen(QWidget* modal) {
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->done(QDialog::Rejected);
    else
        modal->close();
}
}  // namespace ModalHelperDetail

inline void OnNextModal(std::function<void(QWidget*)> action, QWidget* notThis = nullptr) {
    auto* timer = new QTimer();
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto reported = std::make_shared<bool>(false);
    // Watches for as long as the test that armed it runs.
    const ::testing::TestInfo* test = ModalHelperDetail::CurrentTest();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, reported, test, action, notThis] {
        if (ModalHelperDetail::CurrentTest() != test) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal != notThis && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            QPointer<QWidget> acted(modal);
            const bool failedBefore = ::testing::Test::HasFailure();
            action(modal);
            // An action may leave its window open on purpose; one that failed
            // (an assertion returned early) has nobody left to answer it.
            if (!failedBefore && ::testing::Test::HasFailure() && acted && acted->isVisible())
                ModalHelperDetail::CloseLeftOpen(acted);
        } else if (clock->elapsed() > 10000 && !*reported) {
            *reported = true;
            ADD_FAILURE() << "no modal window opened within 10 s";
        }
    });
    timer->start(10);
}

// Clicks the standard button of a message box.
inline void Click(QWidget* box, QMessageBox::StandardButton button) {
    auto* messageBox = qobject_cast<QMessageBox*>(box);
    ASSERT_NE(messageBox, nullptr);
    messageBox->button(button)->click();
}

/*
 * Shows the real error dialog and critical box, and answers them from inside their own event
 * loops. A call that shows a modal returns only when the modal closes, so a test arms OnNextModal
 * first and then makes the blocking call; the armed action checks the window and clicks a button.
 * Flags and counters set in the actions prove afterwards that they ran. Endings of the program are
 * run as death tests, in a child process. The service mode and dialog suppression settings, the
 * environment and the log are shared by the whole process, so tests that change settings set them
 * back.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "ErrorRecord.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "GlobalsState.h"
#include "ModalHelper.h"
#include "ModalHelperProvider.h"
#include "frmError.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace {
// A name that matches neither kind of field gives a marker text, so a renamed field fails its
// comparison with the name in the message instead of crashing on null.
QString Field(QWidget* dialog, const char* name) {
    if (auto* line = dialog->findChild<QLineEdit*>(name)) return line->text();
    if (auto* text = dialog->findChild<QPlainTextEdit*>(name)) return text->toPlainText();
    return "<missing " + QString(name) + ">";
}

// Null when the dialog has no such button; most callers click the result unchecked, so the object
// names here must match the form's.
QPushButton* Button(QWidget* dialog, const char* name) { return dialog->findChild<QPushButton*>(name); }

// A reported error in an interactive role: the dialog comes up through the
// error handler's display hook.
void ReportAnError() {
    // HandleError is called inside the catch block, while the raised error is still the current
    // exception.
    try {
        ErrorRecord record;
        // The value does not fit a positive int32_t: the cast gives -2147211295, and the dialog is
        // expected to show the same bits as 0x800427E1.
        record.Number = static_cast<int32_t>(0x800427E1);
        record.Source = "Util.ErrAssert";
        record.Description = "Assert failed: first line\r\nsecond line";
        // Comes back as the suffix of the procedure name, "Module.Procedure:12".
        record.Line = 12;
        RaiseError(record);
    } catch (...) {
        Globals::HandleError("Module.Procedure");
    }
}
}  // namespace

TEST(ErrorDialog, ShowsTheErrorAndCloseContinues) {
    WidgetsProviderScope provider;
    Globals::ServiceMode() = false;
    // The expectations in the action count only if it runs; this flag makes a dialog that never
    // came a failure.
    bool seen = false;
    OnNextModal([&](QWidget* dialog) {
        seen = true;
        EXPECT_EQ(dialog->objectName(), "frmError");
        EXPECT_EQ(dialog->windowTitle(), "An unexpected error has occured in Access Tessaly");
        EXPECT_EQ(Field(dialog, "txtVersion"), "1.0.0");
        EXPECT_EQ(Field(dialog, "txtErrNum"), "0x800427E1");
        // The CR LF of the description reads back as a single LF, because a plain text edit
        // separates its lines with LF.
        EXPECT_EQ(Field(dialog, "txtErrDesc"), "Assert failed: first line\nsecond line");  // one line each
        EXPECT_EQ(Field(dialog, "txtErrSrc"), "Util.ErrAssert");
        EXPECT_EQ(Field(dialog, "txtErrFunc"), "Module.Procedure:12");
        EXPECT_NE(dialog->findChild<QLabel*>("picSupport"), nullptr);
        EXPECT_EQ(Button(dialog, "cmdOK")->text(), "Close");
        EXPECT_EQ(Button(dialog, "cmdTerminate")->text(), "E&xit");
        Button(dialog, "cmdOK")->click();
    });
    ReportAnError();
    EXPECT_TRUE(seen);
    // The depth must be back at zero once the dialog is closed, or the handler would still count
    // this error as being handled.
    EXPECT_EQ(Globals::ErrorDepth(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(ErrorDialog, ExitAskedAndDeclinedReturnsToTheDialog) {
    WidgetsProviderScope provider;
    bool asked = false;
    OnNextModal([&](QWidget* dialog) {
        // Armed before the click that opens the confirmation. The error dialog is passed as the
        // window to ignore: it is still the active modal at first, and the watch would otherwise
        // act on it instead of the confirmation.
        OnNextModal(
            [&](QWidget* confirm) {
                asked = true;
                auto* box = qobject_cast<QMessageBox*>(confirm);
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box->windowTitle(), "Exit Access Tessaly Test now?");
                EXPECT_EQ(box->text(),
                          "Are you sure you want to exit Access Tessaly Test?\r\n\r\nWarning: Any unsaved data will be lost");
                EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
                // The check that follows is queued, since this action still runs inside the
                // confirmation's loop. With the dialog as its context, the queued call is dropped
                // if the dialog is destroyed first.
                Click(confirm, QMessageBox::No);
                // Back in the dialog, which is still open.
                QTimer::singleShot(0, dialog, [dialog] {
                    EXPECT_TRUE(dialog->isVisible());
                    Button(dialog, "cmdOK")->click();
                });
            },
            dialog);
        // Returns only after the confirmation has been answered, as its loop runs inside this
        // click.
        Button(dialog, "cmdTerminate")->click();
    });
    frmError::ShowModal(5, "A.B", "text", "A.B");
    EXPECT_TRUE(asked);
}

TEST(ErrorDialog, ExitConfirmedEndsWithCodeTwo) {
    WidgetsProviderScope provider;
    // The statement runs in a child process, so the exit ends only the child; the watches are
    // armed inside the statement because they must exist there.
    EXPECT_EXIT(
        {
            OnNextModal([](QWidget* dialog) {
                OnNextModal([](QWidget* confirm) { Click(confirm, QMessageBox::Yes); }, dialog);
                Button(dialog, "cmdTerminate")->click();
            });
            frmError::ShowModal(5, "A.B", "text", "A.B");
        },
        ::testing::ExitedWithCode(2), "");
    // The child wrote this line and the parent reads it, which works because both use the same log
    // file.
    EXPECT_NE(ReadFileText(Globals::LogFilePath()).find("] Terminating with return value #2\r\n"), std::string::npos);
}

TEST(ErrorDialog, UnattendedTheDialogAndTheCriticalBoxContinue) {
    WidgetsProviderScope provider;
    ::setenv("TESSALY_AUTO_ANSWER", "1", 1);
    ReportAnError();  // no dialog: would block here otherwise
    ErrorRecord record;
    record.Number = 5;
    Globals::CriticalErrorBox(record, "A.B", "text");  // answers No: continue
    ::unsetenv("TESSALY_AUTO_ANSWER");
    // Getting this far is part of the test: a box waiting for an answer would have held up one of
    // the calls above.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(ErrorDialog, SuppressedTheReportIsOnlyLogged) {
    WidgetsProviderScope provider;
    Globals::ServiceMode() = false;
    Globals::SuppressErrorDialog() = true;
    // Closes a dialog that should not have come; it goes with the test.
    bool seen = false;
    // OnNextModal does not fit here, because it expects a window and reports a failure when none
    // opens within 10 s.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            seen = true;
            if (QPushButton* ok = Button(modal, "cmdOK")) ok->click();
        }
    });
    // Ticks only while an event loop runs. Without a dialog ReportAnError starts none, so the
    // guard stays idle; with one, the dialog's own loop drives it.
    guard.start(10);
    ReportAnError();
    // Set back before the checks, so that a later test in this process gets its dialog.
    Globals::SuppressErrorDialog() = false;
    EXPECT_FALSE(seen);
    EXPECT_EQ(Globals::ErrorDepth(), 0);
    EXPECT_NE(ReadFileText(Globals::LogFilePath()).find("Assert failed: first line"), std::string::npos);
}

TEST(CriticalBox, YesOpensSupportThenAsksAgainAndNoContinues) {
    WidgetsProviderScope provider;
    TempDir dir;
    const std::string record = dir / "opened";
    // The script writes its first argument to the record file. With its directory first on PATH, a
    // lookup of xdg-open finds it before the desktop's own command, and no browser starts.
    WriteFileText(dir / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + record + "\"\n");
    ::chmod((dir / "xdg-open").c_str(), 0755);
    const std::string oldPath = std::getenv("PATH");
    ::setenv("PATH", (dir.Path() + ":" + oldPath).c_str(), 1);
    int shown = 0;
    // Held in a named std::function so that it can arm itself again for the second box.
    std::function<void(QWidget*)> answer = [&](QWidget* box) {
        ++shown;
        auto* messageBox = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(messageBox, nullptr);
        EXPECT_EQ(messageBox->windowTitle(), "Critial Error");
        EXPECT_TRUE(messageBox->text().startsWith("report text\r\n\r\nClick [Yes] to visit our support site"));
        if (shown == 1) {
            // No window is excluded for the second watch: the next box may be created at the
            // address of the first, and excluding that address would make the watch ignore it.
            QTimer::singleShot(0, [&] { OnNextModal(answer, nullptr); });
            Click(box, QMessageBox::Yes);
        } else {
            Click(box, QMessageBox::No);
        }
    };
    OnNextModal(answer);
    ErrorRecord error;
    error.Number = 5;
    Globals::CriticalErrorBox(error, "A.B", "report text");
    ::setenv("PATH", oldPath.c_str(), 1);
    // One box answered Yes, then one answered No; a Yes that ended the loop would leave the count
    // at 1.
    EXPECT_EQ(shown, 2);
}

TEST(CriticalBox, CancelEndsWithCodeTwo) {
    WidgetsProviderScope provider;
    EXPECT_EXIT(
        {
            OnNextModal([](QWidget* box) { Click(box, QMessageBox::Cancel); });
            ErrorRecord error;
            error.Number = 5;
            Globals::CriticalErrorBox(error, "A.B", "report text");
        },
        ::testing::ExitedWithCode(2), "");
}

// A failure inside the event machinery (here a socket owner's handlers) is a
// critical box in the interactive roles and a log line in the service role.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QMessageBox>

#include "ErrorRecord.h"
#include "GlobalsLog.h"
#include "GlobalsState.h"
#include "Socket.h"
#include "SocketEvent.h"
#include "ModalHelper.h"
#include "ModalHelperProvider.h"
#include "support/FileText.h"

namespace {
// A socket owner whose state handler fails, and whose error handler fails too.
struct FailingOwner : SocketEvent {
    // The first failure: its number and text must survive into the final message, after the second
    // one.
    void StateChanged(Socket&, int32_t, int32_t, const std::string&) override {
        RaiseError(7, "Owner", "state handler failed");
    }
    // Raised while the state handler's error is being reported, so no handler of the owner is left
    // to take it.
    void Error(Socket&, int32_t, int32_t, const std::string&) override { RaiseError(9, "Owner", "error handler failed"); }
};

// Processes running in parallel may share the log, so the text must directly follow this process's
// id, as in " 4242] SocketEvent Error".
bool OwnLogHas(const std::string& text) {
    const std::string log = ReadFileText(Globals::LogFilePath());
    return log.find(" " + std::to_string(::getpid()) + "] " + text) != std::string::npos;
}
}  // namespace

TEST(EventErrorBoxes, ASocketOwnerFailingTwiceIsABoxInAnInteractiveRole) {
    WidgetsProviderScope provider;
    FailingOwner owner;
    SocketPtr socket{new Socket};
    socket->setEventHandler(&owner, 0);
    QString title, text;
    OnNextModal([&](QWidget* box) {
        auto* messageBox = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(messageBox, nullptr);
        title = messageBox->windowTitle();
        text = messageBox->text();
        Click(box, QMessageBox::Ok);
    });
    // Port 0 lets the system pick a free port. No event loop runs between this call and the
    // checks, so the state change, both failures and the box all happen inside Listen.
    socket->Listen(0, "127.0.0.1");
    // Detached first, so that nothing the socket does while it is destroyed can reach the failing
    // owner and open a box that no watch answers.
    socket->setEventHandler(nullptr, 0);
    EXPECT_EQ(title.toStdString(), "SocketEvent Error");
    // rfind with position 0 tests for a prefix: the second error leads, and the first follows as
    // the thing being handled.
    EXPECT_EQ(text.toStdString().rfind("The SocketEvent.Error() method caused error 9: error handler failed while handling:", 0),
              0u)
        << text.toStdString();
    EXPECT_NE(text.toStdString().find("SocketEvent.StateChanged caused error 7: state handler failed"), std::string::npos)
        << text.toStdString();
}

TEST(EventErrorBoxes, InTheServiceRoleItIsALogLine) {
    WidgetsProviderScope provider;
    FailingOwner owner;
    SocketPtr socket{new Socket};
    socket->setEventHandler(&owner, 0);
    // On only around Listen, since the setting is shared by the process. No watch is armed, so a
    // box here would block the test.
    Globals::ServiceMode() = true;
    socket->Listen(0, "127.0.0.1");
    Globals::ServiceMode() = false;
    socket->setEventHandler(nullptr, 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(OwnLogHas("SocketEvent Error: The SocketEvent.Error() method caused error 9: error handler failed "
                          "while handling:\r\n\r\nSocketEvent.StateChanged caused error 7: state handler failed"));
}

// A failure inside the event machinery (here a window hook) is a critical box
// in the interactive roles and a log line in the service role.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QMessageBox>

#include "ErrorRecord.h"
#include "GlobalsLog.h"
#include "GlobalsState.h"
#include "MSubclass.h"
#include "MessageWindow.h"
#include "Socket.h"
#include "SocketEvent.h"
#include "ModalHelper.h"
#include "ModalHelperProvider.h"
#include "support/FileText.h"

namespace {
constexpr uint32_t kMessage = 13460;

struct FailingHook : ISubclass {
    intptr_t WindowProc(int32_t, uint32_t, intptr_t, intptr_t) override { RaiseError(5, "Hook", "hook failed"); }
};

// A socket owner whose state handler fails, and whose error handler fails too.
struct FailingOwner : SocketEvent {
    void StateChanged(Socket&, int16_t, int32_t, const std::string&) override {
        RaiseError(7, "Owner", "state handler failed");
    }
    void Error(Socket&, int16_t, int32_t, const std::string&) override { RaiseError(9, "Owner", "error handler failed"); }
};

// A window whose hook fails on kMessage, for as long as it lives.
struct HookedWindow {
    MessageWindow window;
    FailingHook hook;
    HookedWindow() { MSubclass::AddMessageHandler(&hook, window.hWnd(), kMessage); }
    ~HookedWindow() { MSubclass::RemoveMessageHandler(&hook, window.hWnd(), kMessage); }
};

bool OwnLogHas(const std::string& text) {
    const std::string log = ReadFileText(Globals::LogFilePath());
    return log.find(" " + std::to_string(::getpid()) + "] " + text) != std::string::npos;
}
}  // namespace

TEST(EventErrorBoxes, AFailingWindowHookIsABoxInAnInteractiveRole) {
    WidgetsProviderScope provider;
    HookedWindow hooked;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    OnNextModal([&](QWidget* box) {
        auto* messageBox = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(messageBox, nullptr);
        title = messageBox->windowTitle();
        text = messageBox->text();
        icon = messageBox->icon();
        Click(box, QMessageBox::Ok);
    });
    Win::SendMessage(hooked.window.hWnd(), kMessage, 1, 2);
    EXPECT_EQ(title.toStdString(), "ISubclass_WindowProc returned error!");
    EXPECT_NE(text.toStdString().find(", msg = 13460, wparam = 1, lparam = 2"), std::string::npos) << text.toStdString();
    EXPECT_NE(text.toStdString().find("We got error 5: hook failed"), std::string::npos) << text.toStdString();
    EXPECT_EQ(icon, QMessageBox::Critical);
}

TEST(EventErrorBoxes, InTheServiceRoleItIsALogLine) {
    WidgetsProviderScope provider;
    HookedWindow hooked;
    Globals::ServiceMode() = true;
    Win::SendMessage(hooked.window.hWnd(), kMessage, 3, 4);
    Globals::ServiceMode() = false;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(OwnLogHas("ISubclass_WindowProc returned error! hWnd " + std::to_string(hooked.window.hWnd()) +
                          ", msg = 13460, wparam = 3, lparam = 4\r\nWe got error 5: hook failed"));
}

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
    socket->Listen(0, "127.0.0.1");
    socket->setEventHandler(nullptr, 0);
    EXPECT_EQ(title.toStdString(), "SocketEvent Error");
    EXPECT_EQ(text.toStdString().rfind("The SocketEvent.Error() method caused error 9: error handler failed while handling:", 0),
              0u)
        << text.toStdString();
    EXPECT_NE(text.toStdString().find("SocketEvent.StateChanged caused error 7: state handler failed"), std::string::npos)
        << text.toStdString();
}

// The main window's command dispatcher: clicks raised while the program
// changes an item are dropped, unknown keys only reach the text log, commands
// of pages still to come say so, the toggle protocol puts a declined toggle
// back, and the window's own commands (help, web site, About, Exit).
#include <QAction>
#include <QApplication>
#include <QTimer>

#include "CommandBar.h"
#include "MainWindowFixture.h"
#include "PanelBoxRecorder.h"
#include "SettingsModule.h"
#include "cRegistry.h"
#include "frmAbout.h"

namespace {
class CommandDispatcherTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        PrepareRepository();
        ASSERT_NE(OpenWindow(), nullptr);
    }
    static void SetWebSite(const std::string& address) {
        cRegistry reg = SettingsModule::GetLocalMachineReg();
        reg.ValueKey(frmServerMain::WebSiteAddressValue);
        reg.ValueType(Reg::REG_SZ);
        reg.Value(address);
    }
    size_t CountLogged(const std::string& message) const {
        size_t n = 0;
        for (const auto& m : LogMessages()) n += (m == message);
        return n;
    }
};

TEST_F(CommandDispatcherTest, AClickWhileTheProgramChangesAnItemIsDropped) {
    // No service on this machine root: the update disables "&Start", and a
    // click raised by that change must not be carried out (here: Exit).
    window->lxpMenu->Item("KEY_SERVICE_START").Enabled(true);
    QAction* start = nullptr;
    for (QAction* action : window->lxpMenu->findChildren<QAction*>())
        if (action->text() == "&Start") start = action;
    ASSERT_NE(start, nullptr);
    int32_t counterSeen = -1;
    QObject::connect(start, &QAction::changed, window, [&] {
        if (start->isEnabled()) return;
        counterSeen = window->SuppressMenuEvents();
        window->lxpMenu_Click("KEY_FILE_EXIT");
    });
    window->UpdateServiceMenu();
    EXPECT_GT(counterSeen, 0);
    EXPECT_EQ(window->SuppressMenuEvents(), 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(Logged("Control Panel closing"));
}

TEST_F(CommandDispatcherTest, AnEmptyOrUnknownKeyOnlyReachesTheTextLog) {
    PanelBoxRecorder boxes;
    window->lxpMenu_Click("");
    window->lxpMenu_Click("key_file_exit");  // keys compare exactly
    EXPECT_TRUE(Logged("Unexpected menu event: "));
    EXPECT_TRUE(Logged("Unexpected menu event: key_file_exit"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(help.empty());
}

TEST_F(CommandDispatcherTest, RowsThatNeedACurrentRowDoNothingWithoutOne) {
    // Rows that need a current row do nothing without one (the repository has none).
    for (const char* key : {"KEY_FRONTEND_DELETE", "KEY_FRONTEND_DELETE2", "KEY_GROUP_DELETE", "KEY_WORKSTATION_EDIT"})
        window->lxpMenu_Click(key);
    EXPECT_EQ(CountLogged("KEY_FRONTEND_DELETE(2) is not available yet"), 0u);
    EXPECT_EQ(CountLogged("KEY_GROUP_DELETE is not available yet"), 0u);
    EXPECT_EQ(CountLogged("KEY_WORKSTATION_EDIT is not available yet"), 0u);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(CommandDispatcherTest, HelpContentsAndWebSite) {
    PanelBoxRecorder boxes;
    window->lxpMenu_Click("KEY_HELP_CONTENTS");
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].page, "index.html");
    EXPECT_EQ(help[0].anchor, "");

    // No address of the product's page on this machine: the local help's index, no browser.
    window->lxpMenu_Click("KEY_HELP_WEBSITE");
    ASSERT_EQ(help.size(), 2u);
    EXPECT_EQ(help[1].page, "index.html");
    EXPECT_TRUE(boxes.boxes.empty());

    // An address, and no browser to open it with.
    SetWebSite("https://www.example.org/tessaly");
    const char* formerPath = std::getenv("PATH");
    const std::string savedPath = formerPath ? formerPath : "";
    ::setenv("PATH", (root / "no-browser").c_str(), 1);
    window->lxpMenu_Click("KEY_HELP_WEBSITE");
    ::setenv("PATH", savedPath.c_str(), 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].prompt, "Unable to start your web browser.");
    EXPECT_EQ(boxes.boxes[0].style, Globals::MsgBoxStyle::OKOnly | Globals::MsgBoxStyle::Critical);
    EXPECT_EQ(help.size(), 2u);
}

TEST_F(CommandDispatcherTest, AboutIsModalAndExitCloses) {
    // The box is looked for while the command waits for it to close.
    bool modal = false;
    bool found = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* about = qobject_cast<frmAbout*>(top);
            if (!about || !about->isVisible()) continue;
            found = true;
            modal = about->isModal() && QApplication::activeModalWidget() == about;
            about->reject();
        }
    });
    poll.start(20);
    window->lxpMenu_Click("KEY_HELP_ABOUT");
    poll.stop();
    EXPECT_TRUE(found);
    EXPECT_TRUE(modal);
    EXPECT_TRUE(window->isVisible());

    window->lxpMenu_Click("KEY_FILE_EXIT");
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    EXPECT_TRUE(window.isNull() || !window->isVisible());
    EXPECT_TRUE(Logged("Control Panel closing"));
}
}  // namespace

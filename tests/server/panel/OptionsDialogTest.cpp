// The options dialog: its "General" tab, the service buttons following the
// real server service's state (also when it changes elsewhere), the start
// type, and help by tab.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include "BrowseForFolder.h"
#include "RelocationRoadFixture.h"

namespace {

// Adds one helper to the road fixture, so the expected service states below can be written as
// short strings and compared exactly.
class OptionsDialogTest : public RelocationRoadFixture {
protected:
    // Start, Stop, Install, Remove enabled.
    std::string Buttons(const frmServerOptions& dialog) const {
        std::string text;
        // The list order fixes the order of the captions, and a comma goes in only once something
        // precedes it: with Start and Remove enabled the answer is "Start,Remove", with none
        // enabled it is empty.
        for (const QPushButton* b : {dialog.cmdStart, dialog.cmdStop, dialog.cmdInstall, dialog.cmdRemove})
            if (b->isEnabled()) text += (text.empty() ? "" : ",") + b->text().toStdString();
        return text;
    }
};

TEST_F(OptionsDialogTest, TheGeneralTabShowsTheFolderAndThreeParagraphs) {
    frmServerOptions dialog;
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Options");
    EXPECT_EQ(dialog.tabMain->currentIndex(), 0);
    EXPECT_EQ(dialog.tabMain->tabText(0).toStdString(), "General");
    EXPECT_EQ(dialog.tabMain->tabText(1).toStdString(), "Windows Service");
    EXPECT_EQ(dialog.txtRepositoryPath->Path(), m_old);
    EXPECT_EQ(dialog.lblRepositoryDescription->text().toStdString(),
              "The repository location is a directory on the server where Access Tessaly keeps the configuration "
              "database as well as copies of frontend revisions.\n\n"
              "The directory specified here must be on a local file system and does not need to be shared to users "
              "of the frontends.\n\n"
              "If you wish to move the location of this directory you can do so by browsing to an empty directory "
              "and selecting the move repository option when prompted.");
}

TEST_F(OptionsDialogTest, TheServiceButtonsFollowTheRealService) {
    frmServerOptions dialog;
    // The fixture's service is already running here, so Stop stands alone: Remove becomes
    // available only after the stop below.
    EXPECT_EQ(Buttons(dialog), "Stop");
    EXPECT_TRUE(dialog.cmbStartupMode->isEnabled());
    // Stopped elsewhere: the timer shows it within about a second.
    ASSERT_TRUE(m_server.Stop());
    // qWaitFor keeps the event loop turning, without which the dialog's timer could not fire; the
    // streamed Buttons shows the state reached if the wait runs out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Buttons(dialog) == "Start,Remove"; }, 1500)) << Buttons(dialog);
    // Installing what is installed: the text of 1073.
    dialog.cmdInstall_Click();
    EXPECT_EQ(Prompts, std::vector<std::string>{"Error installing service: " + Win32::GetErrorString(1073)});
    // Removed: only Install, the start type disabled and grey.
    Prompts.clear();
    // Remove is checked straight afterwards with no wait, so the handler itself has to refresh the
    // buttons and the start type before it returns.
    dialog.cmdRemove_Click();
    EXPECT_TRUE(Prompts.empty()) << Prompted();
    EXPECT_EQ(Buttons(dialog), "Install");
    EXPECT_FALSE(dialog.cmbStartupMode->isEnabled());
    EXPECT_FALSE(dialog.lblStartupMode->isEnabled());
    // The expected colour comes from the application's default palette, so the check holds under
    // any theme.
    EXPECT_EQ(dialog.cmbStartupMode->palette().color(QPalette::Base), QPalette().color(QPalette::Active, QPalette::Button));
    // OK does not touch the start type of a service that is not installed.
    EXPECT_TRUE(dialog.ApplyRepositoryLocation());
}

TEST_F(OptionsDialogTest, TheStartTypeIsShownAndSetByOk) {
    // Set before a dialog exists, because each block below builds a new dialog that has to pick up
    // the stored value. A stored 4 is shown as "Manual", and OK then writes 3 even though nothing
    // was chosen.
    ASSERT_EQ(ServiceControl::SetStartupType(4), 0);
    {
        frmServerOptions dialog;
        EXPECT_EQ(dialog.cmbStartupMode->currentText().toStdString(), "Manual");
        dialog.cmdOK_Click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(ServiceControl::GetStartupType(), 3);
    }
    {
        frmServerOptions dialog;
        // Entry 0 of the list is stored as start type 2, so the list index and the stored number
        // are not the same thing.
        dialog.cmbStartupMode->setCurrentIndex(0);
        dialog.cmdOK_Click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(ServiceControl::GetStartupType(), 2);
    }
    {
        // No start type selected: refused before the folder is looked at.
        frmServerOptions dialog;
        dialog.cmbStartupMode->setCurrentIndex(-1);
        // An empty folder has a message of its own, so the single "Invalid startup type" prompt
        // proves that the start type is checked first and ends the attempt.
        dialog.txtRepositoryPath->SetPath("");
        dialog.cmdOK_Click();
        EXPECT_EQ(Prompts, std::vector<std::string>{"Invalid startup type"});
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
    EXPECT_TRUE(Prompted().find("You must specify") == std::string::npos);
}

TEST_F(OptionsDialogTest, TheCheckedFolderMessages) {
    frmServerOptions dialog;
    struct Case {
        std::string folder, message;
    } cases[] = {{"", "You must specify a repository location."},
                 {"relative/repo", "The repository must be stored on a local file system."},
                 {m_root / "missing", "The repository location you specified does not exist."}};
    // One dialog serves all the cases, since a refused OK leaves it usable. Prompts is emptied
    // each time so that exactly one message per folder can be demanded.
    for (const Case& c : cases) {
        Prompts.clear();
        dialog.txtRepositoryPath->SetPath(c.folder);
        dialog.cmdOK_Click();
        EXPECT_EQ(Prompts, std::vector<std::string>{c.message}) << c.folder;
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
    // Read from the service rather than from the dialog: refused folders must not have stopped it.
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 4);
}

TEST_F(OptionsDialogTest, HelpAsksTheTopicOfTheShownTab) {
    std::vector<std::string> shown;
    auto saved = Globals::Gui().ShowHelpPage;
    // Records requests instead of opening help. Only the file name of the page is kept, so the
    // result does not depend on where the help is installed. The handler holds a reference to the
    // local list, so the saved one must be put back before this test returns; for that reason the
    // checks in between are EXPECT, not ASSERT.
    Globals::Gui().ShowHelpPage = [&](const std::string& page, const std::string& anchor) {
        shown.push_back(std::filesystem::path(page).filename().string() + "#" + anchor);
        return true;
    };
    frmServerOptions dialog;
    dialog.show();
    QTest::keyClick(dialog.txtRepositoryPath, Qt::Key_F1);
    dialog.tabMain->setCurrentIndex(1);
    dialog.cmdHelp->click();
    // Ctrl+Tab pressed inside a control of tab 1 has to bring back tab 0, and it must not ask for
    // help: the list below has just the F1 and the button entries.
    QTest::keyClick(dialog.cmbStartupMode, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(dialog.tabMain->currentIndex(), 0);
    Globals::Gui().ShowHelpPage = saved;
    EXPECT_EQ(shown, (std::vector<std::string>{"using.html#repository_location", "using.html#windows_service"}));
    EXPECT_EQ(dialog.cmdHelp->toolTip().toStdString(), "Show Help");
}

TEST_F(OptionsDialogTest, TheOptionsCommandOpensTheDialogOverTheWindow) {
    OpenLoggedInWindow();
    bool seen = false;
    // Queued before the command because ShowOptions blocks while the dialog is open; the timer
    // fires inside that nested loop, and Cancel ends it so that the call can return.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<frmServerOptions*>(QApplication::activeModalWidget());
        if (!dialog) return;
        seen = true;
        dialog->cmdCancel->click();
    });
    m_window->ShowOptions();
    EXPECT_TRUE(seen);
    // Cancel must leave the repository where it was.
    EXPECT_EQ(GlobalsServer::RepositoryPath(), m_old);
}
}  // namespace

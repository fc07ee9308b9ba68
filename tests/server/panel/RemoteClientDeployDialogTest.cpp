// The deploy dialog and the progress dialog without workstations: the file
// check before the dialog opens, the enabling of "Deploy", the question's
// wording, the login handed on as typed, help, and the progress dialog's
// smallest size. Boxes and help are answered by scripts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "AddRemoveList.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GridControl.h"
#include "RemoteErrors.h"
#include "RemoteServiceModule.h"
#include "frmServerMainRemoteClientDeploy.h"
#include "frmServerMainRemoteClientDeployProgess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace RemoteServiceModule;

namespace {
// Runs the deploy and progress dialogs with their outside contacts replaced. Message boxes and
// help pages go to recording lambdas, and the transport hooks are put back to their defaults after
// each test. A test fills a temporary source folder, drives a dialog through its accessors and
// then reads what was recorded in prompts, styles and help.
class RemoteClientDeployDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An earlier test's last form may have ended the application's loop,
        // which leaves every later modal loop returning at once; running the
        // application's loop for a moment clears that.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        // Returns only because the exit call is already queued; without that timer this loop would
        // not end.
        QCoreApplication::exec();
        Globals::Gui().ShowMessageBox = [this](const std::string& prompt, int32_t buttons, const std::string&, bool) {
            prompts.push_back(prompt);
            styles.push_back(buttons);
            // Read at the moment a box is shown, so a test can change its answer between two
            // clicks.
            return answer;
        };
        Globals::Gui().ShowHelpPage = [this](const std::string& page, const std::string& anchor) {
            // Only the file name of the page is kept, so expectations do not depend on the folder
            // the help lives in.
            help.push_back(fs::path(page).filename().string() + "#" + anchor);
            return true;
        };
        Globals::SetLogFilePath(folder.Path() + "/QAVServer.log");
    }
    void TearDown() override {
        Globals::Gui().ShowMessageBox = nullptr;
        Globals::Gui().ShowHelpPage = nullptr;
        // A test's hook may capture its local variables by reference, so it must not outlive that
        // test.
        TransportHooks() = Transport{};
        Globals::SetLogFilePath("");
    }

    // A folder holding the client's files but those named in missing.
    StringVector SourceFolder(const std::vector<std::string>& missing) {
        // Ends in a slash because the required names are appended to it directly.
        const std::string source = folder.Path() + "/source/";
        const StringVector& required = RemoteService_RequiredFiles();
        for (int32_t i = 0; i < required.Count(); ++i) {
            if (std::find(missing.begin(), missing.end(), required[i]) != missing.end()) continue;
            // A required name may include a subfolder, which must exist before the file can be
            // written.
            fs::create_directories(fs::path(source + required[i]).parent_path());
            std::ofstream(source + required[i]) << required[i];
        }
        StringVector folders;
        folders.Add(source);
        return folders;
    }

    TempDir folder;
    std::vector<std::string> prompts;
    std::vector<int32_t> styles;
    std::vector<std::string> help;
    // The default declines, so a deployment goes ahead only in a test that sets 1 first.
    int32_t answer = 2;  // Cancel
};
}  // namespace

TEST_F(RemoteClientDeployDialogTest, AMissingRequiredFileIsNamedAndTheDialogDoesNotOpen) {
    frmServerMainRemoteClientDeploy dialog;
    dialog.UseSourcePaths(SourceFolder({"QAVClient"}));
    bool shown = false;
    // If the dialog did open, ShowModal would block; this closes it and records that it was
    // visible, so the test fails instead of hanging.
    QTimer::singleShot(0, &dialog, [&] {
        shown = dialog.isVisible();
        dialog.reject();
    });
    dialog.ShowModal();
    // When ShowModal returns without opening anything, the timer is still pending and fires here,
    // while the dialog it refers to is alive.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0],
              "Unable to locate \"QAVClient\" which is a required component of the Access Tessaly Client.\r\n\r\n"
              "You may need to reinstall Access Tessaly to be able to deploy the client to remote computers.");
    // Tests that single bit and leaves the others free: 16 and 17 would pass, 1 would not.
    EXPECT_EQ(styles[0] & 16, 16);
}

TEST_F(RemoteClientDeployDialogTest, DeployNeedsComputersAndALoginAndAsksWithTheRightNumber) {
    frmServerMainRemoteClientDeploy dialog;
    dialog.UseSourcePaths(SourceFolder({}));
    ASSERT_TRUE(dialog.FindSourceFiles());
    EXPECT_EQ(dialog.SourceFiles().Count(), RemoteService_RequiredFiles().Count());
    EXPECT_EQ(dialog.SourceFiles()[1], folder.Path() + "/source/QAVClient");
    dialog.Form_Load();
    ASSERT_GE(dialog.Computers().Count(), 1) << "this computer is always among them";
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog.DeployButton().isEnabled());
    dialog.UsernameBox().setText("admin");
    dialog.PasswordBox().setText(" pass word ");
    EXPECT_FALSE(dialog.DeployButton().isEnabled()) << "no computer chosen";

    // Choosing through the list's picker is the list's own business; here
    // the list is told its choice through its host's answers.
    dialog.ComputerList().LookupIDs = [&](LongVector& selected, LongVector& all) {
        // The ids are positions in Computers(): with three computers, all becomes 0, 1, 2 and
        // selected just 0.
        for (int32_t i = 0; i < dialog.Computers().Count(); ++i) all.Add(i);
        selected.Add(0);
    };
    dialog.ComputerList().Refresh();
    QCoreApplication::processEvents();
    dialog.UpdateEnabled();
    EXPECT_TRUE(dialog.DeployButton().isEnabled());
    // A computer stays chosen throughout, so the login alone decides. A name or password of blanks
    // counts as empty, yet " pw " is accepted.
    struct Case {
        const char* User;
        const char* Password;
        bool Enabled;
    } cases[] = {{"", "pw", false}, {"   ", "pw", false}, {"admin", "", false}, {"admin", "  ", false}, {"admin", " pw ", true}};
    for (const Case& c : cases) {
        // No UpdateEnabled call follows, so editing the text must itself refresh the button.
        dialog.UsernameBox().setText(c.User);
        dialog.PasswordBox().setText(c.Password);
        EXPECT_EQ(dialog.DeployButton().isEnabled(), c.Enabled) << "'" << c.User << "' '" << c.Password << "'";
    }

    // One workstation, then the login handed on as typed: the connection
    // sees the password with its blanks.
    dialog.PasswordBox().setText(" pass word ");
    // Declined at the question, so this click checks the wording alone, before any transport hook
    // is set.
    answer = 2;
    dialog.cmdDeploy_Click();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0],
              "Access Tessaly Client has been selected to be deployed to 1 workstation.\r\n\r\nIf any of these "
              "workstations already have the client installed, it will be reinstalled.\r\n\r\nProceed with the "
              "deployment now?");
    std::vector<std::string> passwords;
    // Refusing the logon ends the attempt without a shell, after the password has been noted.
    TransportHooks().OpenShell = [&](const SshLogin& login, std::unique_ptr<RemoteShell>&) {
        passwords.push_back(login.Password);
        return RemoteErrors::LogonFailure;
    };
    answer = 1;  // OK
    QTimer::singleShot(0, [] {
        // The progress dialog: closed once its run has ended.
        auto* progress = qobject_cast<frmServerMainRemoteClientDeployProgess*>(QApplication::activeModalWidget());
        // With no progress dialog on top there is nothing to poll.
        if (!progress) return;
        // Owned by the progress dialog, so polling stops when that dialog is destroyed.
        QTimer* poll = new QTimer(progress);
        QObject::connect(poll, &QTimer::timeout, progress, [progress] {
            // Waits for Done, so the click closes a finished run and does not interrupt one in
            // progress.
            if (progress->Done()) progress->CancelButton().click();
        });
        poll->start(10);
    });
    // Blocks in the progress dialog's modal loop, which is why the closing timer had to be queued
    // first.
    dialog.cmdDeploy_Click();
    EXPECT_EQ(passwords, std::vector<std::string>{" pass word "});

    // Two workstations: the plural.
    dialog.ComputerList().LookupIDs = [&](LongVector& selected, LongVector& all) {
        all.Add(0);
        all.Add(1);
        selected.Add(0);
        selected.Add(1);
    };
    // Ids 0 and 1 need two listed computers; where only this one is found, the plural goes
    // unchecked.
    if (dialog.Computers().Count() >= 2) {
        dialog.ComputerList().Refresh();
        QCoreApplication::processEvents();
        // Two questions are already recorded by now; clearing makes the count below refer to this
        // click.
        prompts.clear();
        // Cancel again, since no timer is waiting to close another progress dialog.
        answer = 2;
        dialog.cmdDeploy_Click();
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_NE(prompts[0].find("to be deployed to 2 workstations."), std::string::npos);
    }
}

TEST_F(RemoteClientDeployDialogTest, F1AsksForTheDeploymentTopic) {
    frmServerMainRemoteClientDeploy dialog;
    dialog.show();
    dialog.UsernameBox().setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    // Delivered synchronously to the focused text box, so the help request is already recorded
    // when the next line runs.
    QApplication::sendEvent(&dialog.UsernameBox(), &press);
    EXPECT_EQ(help, std::vector<std::string>{"installation_and_setup.html#remote_deployment"});
}

TEST_F(RemoteClientDeployDialogTest, TheProgressDialogIsNeverSmallerThan350By250) {
    frmServerMainRemoteClientDeployProgess dialog;
    dialog.show();
    // Below the minimum in both directions, so each bound has to take effect.
    dialog.resize(100, 80);
    QCoreApplication::processEvents();
    EXPECT_GE(dialog.width(), 350);
    EXPECT_GE(dialog.height(), 250);
    EXPECT_EQ(dialog.CancelButton().text(), "Cancel");
    EXPECT_EQ(dialog.windowTitle(), "Deploying Access Tessaly...");
}

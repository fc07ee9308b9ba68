// The version dialog driven as an administrator would: both modes, the
// confirmation, the checks, the keys, the tool tips and the help topics.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <deque>
#include <functional>
#include <memory>

#include "FrontendRecordFixture.h"
#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"
#include "GridControl.h"
#include "HTMLEdit.h"
#include "LongVectorList.h"
#include "ServerMainFrontendFiles.h"
#include "frmServerMainFrontendVersion.h"

namespace {

// Replaces the message box and help hooks with recorders, so no real box waits for a user. What
// the dialog asks ends up in boxes and help, and a test queues its replies in answers before the
// click that needs them.
class FrontendVersionDialogTest : public FrontendRecordFixture {
protected:
    // The base fixture goes first because the folder and the valid record come from it. Both files
    // must exist before the record is made. The record starts with one extra file, readme.txt, and
    // later counts build on that.
    void SetUp() override {
        FrontendRecordFixture::SetUp();
        WriteFile(sourceFolder + "readme.txt", "read me");
        WriteFile(sourceFolder + "Data/Lookup.mdb", "lookup");
        frontendHolder = std::make_unique<clsServerMainFrontend>(ValidRecord("Orders"));
        frontend().SourceFiles.Add("readme.txt");
        Globals::Gui().ShowMessageBox = [this](const std::string& prompt, int32_t buttons, const std::string& title,
                                               bool) {
            boxes.push_back({prompt, buttons, title});
            // With no reply queued the box answers OK, so an unexpected question does not stop the
            // test. It shows only in boxes, which is why tests check its size or emptiness.
            if (answers.empty()) return Globals::MsgBoxAnswer::OK;
            const int32_t answer = answers.front();
            answers.pop_front();
            return answer;
        };
        Globals::Gui().ShowHelpPage = [this](const std::string& page, const std::string& anchor) {
            // Only the file name is kept, so the expected text does not depend on the help folder:
            // a page ending in /frontend_versions.html with anchor general is stored as
            // "frontend_versions.html#general".
            help.push_back(std::filesystem::path(page).filename().string() + "#" + anchor);
            return true;
        };
    }
    void TearDown() override {
        // Both hooks capture this fixture and live in a global object, so they must be cleared
        // before the fixture is destroyed, or a later call would reach a dead object.
        Globals::Gui().ShowMessageBox = nullptr;
        Globals::Gui().ShowHelpPage = nullptr;
        FrontendRecordFixture::TearDown();
    }

    // Shows the dialog and runs steps on it while it is open.
    std::optional<clsServerMainFrontendVersion> Show(const clsServerMainFrontendVersion& version, bool MakeReleased,
                                                     std::function<void()> steps) {
        // The steps must be queued before ShowModal, which returns only after the dialog has
        // closed. The zero timer fires once events are processed. Using the dialog as context
        // drops the call if the dialog is destroyed first.
        QTimer::singleShot(0, &dialog, [this, steps = std::move(steps)] {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            steps();
            // Closes a dialog the steps left open, also when a failed ASSERT returned early from
            // them. Without this ShowModal would never return. A dialog rejected here gives an
            // empty result.
            if (dialog.isVisible()) dialog.reject();
        });
        return dialog.ShowModal(frontend(), version, MakeReleased);
    }
    clsServerMainFrontendVersion NewVersion(const std::string& number) {
        clsServerMainFrontendVersion version;
        version.FrontendID = frontend().FrontendID;
        version.FriendlyVersionNumber = number;
        return version;
    }
    // Formats only the date, in the system locale. Callers test it with rfind(text, 0) == 0, which
    // means "starts with", so whatever follows the date in the box is ignored.
    static std::string ShortDate(const QDateTime& when) {
        return QLocale::system().toString(when.date(), QLocale::ShortFormat).toStdString();
    }

    struct Box {
        std::string prompt;
        int32_t buttons;
        std::string title;
    };
    // Made in SetUp: a record reads the repository when it is made.
    std::unique_ptr<clsServerMainFrontend> frontendHolder;
    clsServerMainFrontend& frontend() { return *frontendHolder; }
    // One dialog serves every Show call of a test, so later calls also exercise reopening it. It
    // is declared after frontendHolder and is therefore destroyed before the record it worked on.
    frmServerMainFrontendVersion dialog;
    std::vector<Box> boxes;
    std::deque<int32_t> answers;
    std::vector<std::string> help;
};

TEST_F(FrontendVersionDialogTest, PublishAsksBeforeReleasingAndNoKeepsTheEntry) {
    const auto result = Show(NewVersion("1.0.1"), true, [&] {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Publish New Version of Orders");
        EXPECT_EQ(dialog.cmdOK->text().toStdString(), "Publish");
        EXPECT_FALSE(dialog.chkRevoked->isEnabled());
        EXPECT_EQ(dialog.txtReleaseDate->text().toStdString().rfind(ShortDate(QDateTime::currentDateTime()), 0), 0u);
        EXPECT_FALSE(dialog.lstFiles->IsReadOnly());
        EXPECT_TRUE(dialog.txtDescription->hasFocus());
        dialog.chkRequired->setChecked(true);
        dialog.txtDescription->SetHTMLText("<p>Faster</p>");
        // The first click is answered No: the dialog must stay open with the number and the tick
        // as they were. The second click, answered Yes, then publishes that same entry.
        answers = {Globals::MsgBoxAnswer::No};
        dialog.cmdOK->click();
        // Guards the boxes[0] reads below. ASSERT leaves only this lambda, after which Show
        // rejects the dialog and the check on result fails as well.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].prompt,
                  "You are about to release version 1.0.1 of Orders.\r\n\r\nAre you sure you want to release this "
                  "version now?");
        EXPECT_EQ(boxes[0].buttons, Globals::MsgBoxStyle::YesNo | Globals::MsgBoxStyle::Exclamation);
        EXPECT_EQ(boxes[0].title, "Confirm version release");
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.txtFriendlyVersion->text().toStdString(), "1.0.1");
        EXPECT_TRUE(dialog.chkRequired->isChecked());
        // The main file is checked and fixed; the extra files chosen go to SourceFiles.
        dialog.lstFiles->lstList->ItemChecked(2, true);
        answers = {Globals::MsgBoxAnswer::Yes};
        dialog.cmdOK->click();
        EXPECT_FALSE(dialog.isVisible());
    });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->Released);
    EXPECT_TRUE(result->RequiredUpdate);
    // Looks for the word alone, so the markup around it may differ from what was set.
    EXPECT_NE(result->VersionDescription.find("Faster"), std::string::npos);
    // readme.txt from SetUp plus the newly ticked Data/Lookup.mdb make 2; the main file App.mdb is
    // not counted among the extras.
    EXPECT_EQ(frontend().SourceFiles.Count(), 2);
    EXPECT_FALSE(frontend().SourceFiles.Contains("App.mdb", CompareMode::Text));
    EXPECT_TRUE(frontend().SourceFiles.Contains("Data/Lookup.mdb"));
}

// Runs the same revocation on a released and an unreleased version. The file list is read-only
// just for the released one, and neither pass may raise a message box.
TEST_F(FrontendVersionDialogTest, ModifyKeepsTheReleasedFlagAndAsksNothing) {
    struct Case {
        bool released;
        bool listReadOnly;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.released);
        // The fixture outlives each pass, so the recorded boxes and the selection are reset here
        // to keep one case from affecting the next.
        boxes.clear();
        frontend().SourceFiles = StringVector();
        // Deliberately differs from the version's own files, so the check at the end can tell a
        // replaced selection from an untouched one.
        frontend().SourceFiles.Add("Data/Lookup.mdb");
        clsServerMainFrontendVersion version = NewVersion("2.0.0");
        version.FrontendVersionID = 7;
        version.Released = c.released;
        // A fixed past date shows that the dialog displays and returns the stored commit date
        // instead of the current time.
        version.CommitDate = Jet::MakeDate(2024, 3, 5, 10, 20);
        version.SelectedFilenames.Add("App.mdb");
        version.SelectedFilenames.Add("readme.txt");
        const auto result = Show(version, false, [&] {
            EXPECT_EQ(dialog.windowTitle().toStdString(), "Modify/Revoke Published Version");
            EXPECT_EQ(dialog.cmdOK->text().toStdString(), "OK");
            EXPECT_TRUE(dialog.chkRevoked->isEnabled());
            EXPECT_EQ(dialog.lstFiles->IsReadOnly(), c.listReadOnly);
            EXPECT_EQ(dialog.txtReleaseDate->text().toStdString().rfind(ShortDate(QDateTime(QDate(2024, 3, 5), QTime(10, 20))), 0), 0u);
            dialog.chkRevoked->setChecked(true);
            dialog.cmdOK->click();
        });
        EXPECT_TRUE(boxes.empty());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->Released, c.released);
        EXPECT_TRUE(result->Revoked);
        EXPECT_EQ(result->CommitDate.Text(), "2024-03-05 10:20:00");
        EXPECT_EQ(result->FrontendVersionID, 7);
        // A released version's recorded files become the next publish's selection.
        if (c.released) {
            // The selection was Data/Lookup.mdb and the version recorded App.mdb and readme.txt.
            // The old entry is replaced and the main file left out, so only readme.txt remains.
            EXPECT_EQ(frontend().SourceFiles.Count(), 1);
            EXPECT_EQ(frontend().SourceFiles[0], "readme.txt");
        }
    }
}

TEST_F(FrontendVersionDialogTest, EmptyNumberIsRefusedWithTheFocusInItsBox) {
    const auto result = Show(NewVersion("1.0.1"), true, [&] {
        // Starts on the second tab, so the check for index 0 proves that the refusal switches back
        // to the tab holding the number box.
        dialog.tabMain->setCurrentIndex(1);
        dialog.txtFriendlyVersion->clear();
        dialog.cmdOK->click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].prompt, "Version Number not specified");
        EXPECT_EQ(boxes[0].buttons, Globals::MsgBoxStyle::Critical);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.tabMain->currentIndex(), 0);
        EXPECT_TRUE(dialog.txtFriendlyVersion->hasFocus());
    });
    // The refusal left the dialog open, so Show rejected it and no version came back.
    EXPECT_FALSE(result);
    EXPECT_EQ(frontend().SourceFiles.Count(), 1);  // unchanged by a cancel
}

TEST_F(FrontendVersionDialogTest, KeysToolTipsAndHelp) {
    // Ctrl+Enter in the release notes acts as OK, with the confirmation.
    answers = {Globals::MsgBoxAnswer::Yes};
    auto result = Show(NewVersion("1.0.1"), true, [&] {
        // The key goes to whichever widget has the focus; on opening for a publish that is the
        // description box, as the first test checks.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
    });
    EXPECT_TRUE(result);
    // Exactly one box shows that the shortcut went through the confirmation and did not release
    // directly.
    EXPECT_EQ(boxes.size(), 1u);

    // Escape in the file list cancels.
    result = Show(NewVersion("1.0.1"), true, [&] {
        dialog.tabMain->setCurrentIndex(1);
        QTreeView* view = dialog.lstFiles->lstList->Grid().View();
        // The key is sent to the inner tree view, so Escape has to work from inside the grid and
        // not just on the dialog itself.
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Escape);
        // Must be checked inside the steps: Show rejects an open dialog anyway, so the empty
        // result alone would not prove that Escape closed it.
        EXPECT_FALSE(dialog.isVisible());
    });
    EXPECT_FALSE(result);

    // F1 asks for the current tab's topic; the tool tips break at "|".
    result = Show(NewVersion("1.0.1"), true, [&] {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        dialog.tabMain->setCurrentIndex(1);
        dialog.lstFiles->lstList->Grid().View()->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        EXPECT_EQ(dialog.ToolTip().ToolText(dialog.txtFriendlyVersion),
                  "The version number of this release.\r\nThis is automatically incremented as you release new "
                  "versions.");
        EXPECT_NE(dialog.ToolTip().ToolText(dialog.chkRequired).find("users\r\nbefore"), std::string::npos);
        EXPECT_NE(dialog.ToolTip().ToolText(dialog.chkRevoked).find("version.\r\n\r\nUseful"), std::string::npos);
        // The text is held by the dialog's own tool tip object, and Qt's tool tip property on the
        // widget stays empty.
        EXPECT_TRUE(dialog.txtFriendlyVersion->toolTip().isEmpty());
    });
    // Compares the whole list in order: one F1 on each tab, and no help request from the earlier
    // two dialogs of this test.
    EXPECT_EQ(help, (std::vector<std::string>{"frontend_versions.html#general", "frontend_versions.html#extra_files"}));
}

}  // namespace

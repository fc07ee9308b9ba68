// The repository change dialog: what the two folders hold decides the options
// offered, the one preselected and the question; OK asks before overwriting
// unrelated files; a long path widens the dialog with the buttons centred.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"
#include "frmServerRepositoryChange.h"
#include "support/TempDir.h"

namespace {
namespace fs = std::filesystem;

// Message boxes answered by the test, each prompt recorded.
class RecordedBoxes {
public:
    // Swaps the process-wide handler for one that gives the same answer to each prompt. The lambda
    // holds this object's address, so no box may be shown through it once the object is gone.
    explicit RecordedBoxes(int32_t answer) : m_saved(Globals::Gui().ShowMessageBox) {
        Globals::Gui().ShowMessageBox = [this, answer](const std::string& prompt, int32_t buttons, const std::string&,
                                                       bool) {
            Prompts.push_back(prompt);
            Buttons.push_back(buttons);
            return answer;
        };
    }
    // Puts the former handler back, so each block of a test can install its own answer without
    // touching the next.
    ~RecordedBoxes() { Globals::Gui().ShowMessageBox = m_saved; }
    // Grows in step with Buttons: the same index in both belongs to the same box.
    std::vector<std::string> Prompts;
    std::vector<int32_t> Buttons;

private:
    decltype(GuiProvider::ShowMessageBox) m_saved;
};

class RepositoryChangeDialogTest : public ::testing::Test {
protected:
    // Makes a folder below the test's own root and returns it with a final slash. A repository is
    // marked by a Frontends.mdb holding a single "x", so it is the file's presence and not a
    // readable database that the dialog's decision rests on here.
    std::string Folder(const std::string& name, bool repository, bool otherFile = false) {
        const std::string path = m_root / name;
        fs::create_directories(path);
        if (repository) std::ofstream(path + "/Frontends.mdb") << "x";
        if (otherFile) std::ofstream(path + "/notes.txt") << "x";
        return path + "/";
    }
    std::string Text(const QLabel* label) const { return label->text().toStdString(); }
    TempDir m_root;
};

TEST_F(RepositoryChangeDialogTest, TheFoldersDecideOptionsPreselectionAndQuestion) {
    struct Case {
        bool oldRepo, newRepo;
        const char* preselected;
        bool migrate, existing;
        std::string question;
    };
    const std::string oldPath = Folder("old", true);
    // Holds notes.txt but no Frontends.mdb: other files must not make the old location count as a
    // repository.
    const std::string plainOld = Folder("plain", false, true);
    const std::string newRepo = Folder("newrepo", true);
    const std::string newEmpty = Folder("empty", false);
    const Case cases[] = {
        {true, true, "optExisting", true, true,
         "There is an existing repository at the new location you selected.\n\nWould you like to use this existing "
         "repository or overwrite the repository with the current repository?"},
        {true, false, "optMigrate", true, false,
         "Would you like to move the existing repository\nfrom \"" + oldPath + "\"\nto \"" + newEmpty + "\"?"},
        {false, true, "optExisting", false, true,
         "There is an existing repository in the location you selected.\n\nWould you like to use this existing "
         "repository or create a new repository?"},
        {false, false, "optCreate", false, false, "Would you like to create a new repository in\n\"" + newEmpty + "\"?"},
    };
    for (const Case& c : cases) {
        frmServerRepositoryChange dialog;
        dialog.Prepare(c.oldRepo ? oldPath : plainOld, c.newRepo ? newRepo : newEmpty);
        SCOPED_TRACE(c.preselected);
        // The button is found by its object name, so the names in the table must stay equal to
        // those the dialog sets.
        EXPECT_TRUE(dialog.findChild<QRadioButton*>(c.preselected)->isChecked());
        EXPECT_TRUE(dialog.optCreate->isEnabled());
        // In each row migrate equals oldRepo and existing equals newRepo: moving needs something
        // at the old place, using needs something at the new one.
        EXPECT_EQ(dialog.optMigrate->isEnabled(), c.migrate);
        EXPECT_EQ(dialog.optExisting->isEnabled(), c.existing);
        EXPECT_EQ(Text(dialog.lblMessage), c.question);
    }
    // Not prepared with any folders, since the title and the option texts do not depend on them.
    frmServerRepositoryChange dialog;
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Repository Location Change");
    EXPECT_EQ(dialog.optCreate->text().toStdString(), "&Create a new respository in the specified location");
    EXPECT_EQ(dialog.optMigrate->text().toStdString(), "&Move the existing repository to the new location");
    EXPECT_EQ(dialog.optExisting->text().toStdString(), "Use the &existing repository in the new location");
}

TEST_F(RepositoryChangeDialogTest, OkGivesTheChoiceAndAsksBeforeOverwritingOtherFiles) {
    const std::string oldPath = Folder("old", true);
    const std::string newEmpty = Folder("empty", false);
    const std::string cluttered = Folder("cluttered", false, true);
    {
        // An empty folder: no question.
        RecordedBoxes boxes(Globals::MsgBoxAnswer::OK);
        frmServerRepositoryChange dialog;
        dialog.Prepare(oldPath, newEmpty);
        dialog.cmdOK_Click();
        // Only the old folder holds a repository, so Prepare has preselected the move, whose
        // result is 1.
        EXPECT_EQ(dialog.Result(), 1);
        EXPECT_TRUE(boxes.Prompts.empty());
    }
    {
        // Unrelated files: the question first, Cancel its default; Cancel keeps the dialog.
        RecordedBoxes boxes(Globals::MsgBoxAnswer::Cancel);
        frmServerRepositoryChange dialog;
        dialog.Prepare(oldPath, cluttered);
        // Must follow Prepare, which sets its own preselection; for these folders that would be
        // the move.
        dialog.optCreate->setChecked(true);
        dialog.cmdOK_Click();
        // An ASSERT, because the lines below read element 0.
        ASSERT_EQ(boxes.Prompts.size(), 1u);
        EXPECT_EQ(boxes.Prompts[0], "Are you sure you wish to overwrite all existing files in " + cluttered + "?");
        EXPECT_EQ(boxes.Buttons[0], Globals::MsgBoxStyle::OKCancel | Globals::MsgBoxStyle::Exclamation |
                                        Globals::MsgBoxStyle::DefaultButton2);
        // Zero stands for no choice made, here because the question was cancelled.
        EXPECT_EQ(dialog.Result(), 0);
        EXPECT_TRUE(fs::exists(cluttered + "notes.txt"));
    }
    {
        RecordedBoxes boxes(Globals::MsgBoxAnswer::OK);
        frmServerRepositoryChange dialog;
        dialog.Prepare(oldPath, cluttered);
        dialog.optCreate->setChecked(true);
        dialog.cmdOK_Click();
        // The same steps as before with OK as the answer: creating gives 3.
        EXPECT_EQ(dialog.Result(), 3);
    }
    {
        // None chosen.
        RecordedBoxes boxes(Globals::MsgBoxAnswer::OK);
        frmServerRepositoryChange dialog;
        dialog.Prepare(oldPath, newEmpty);
        for (QRadioButton* option : {dialog.optCreate, dialog.optMigrate, dialog.optExisting}) {
            // Qt does not let the checked button of an exclusive group be unchecked, so
            // exclusivity goes off first; otherwise the preselected option would stay chosen.
            option->setAutoExclusive(false);
            option->setChecked(false);
        }
        dialog.cmdOK_Click();
        ASSERT_EQ(boxes.Prompts.size(), 1u);
        EXPECT_EQ(boxes.Prompts[0], "Please select an option");
        // The box was answered with OK, yet the result stays 0: this prompt is a notice, not a way
        // to go on.
        EXPECT_EQ(dialog.Result(), 0);
    }
}

TEST_F(RepositoryChangeDialogTest, CancelAnswersZeroThroughTheModalShow) {
    const std::string oldPath = Folder("old", true);
    const std::string newEmpty = Folder("empty", false);
    // Has to be set before ShowModal, which blocks: the timer fires once the dialog's event loop
    // runs, when the dialog is the active modal widget.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<frmServerRepositoryChange*>(QApplication::activeModalWidget());
        if (dialog) dialog->cmdCancel->click();
    });
    EXPECT_EQ(frmServerRepositoryChange::ShowModal(oldPath, newEmpty), 0);
    // A single-shot timer fires once, so the second dialog needs its own.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<frmServerRepositoryChange*>(QApplication::activeModalWidget());
        if (dialog) dialog->cmdOK->click();
    });
    EXPECT_EQ(frmServerRepositoryChange::ShowModal(oldPath, newEmpty), 1);
}

TEST_F(RepositoryChangeDialogTest, ALongPathWidensTheDialogWithTheButtonsCentred) {
    const std::string oldPath = Folder("old", true);
    const std::string shortPath = Folder("n", false);
    // 150 characters make a long path in one component while staying below the usual limit of 255
    // bytes for a name.
    const std::string longPath = Folder(std::string(150, 'l'), false);
    frmServerRepositoryChange narrow;
    narrow.Prepare(oldPath, shortPath);
    frmServerRepositoryChange wide;
    // Neither dialog is shown, so the geometry checked below must already be in place when Prepare
    // returns.
    wide.Prepare(oldPath, longPath);
    EXPECT_GT(wide.width(), narrow.width());
    // 180 / 15 is 12, the least margin in pixels to the right of the question.
    EXPECT_GE(wide.width(), wide.lblMessage->geometry().right() + 180 / 15);
    for (const frmServerRepositoryChange* dialog : {&narrow, &wide}) {
        const int centre = dialog->width() / 2;
        // Compares the gaps on both sides of the middle. The tolerance of 2 takes up rounding: a
        // width of 401 gives centre 200, and QRect::right() is x + width - 1, so a button at 100
        // with width 90 ends at 189.
        EXPECT_NEAR(centre - dialog->cmdOK->geometry().right(), dialog->cmdCancel->x() - centre, 2);
        EXPECT_LT(dialog->cmdOK->geometry().right(), centre);
        EXPECT_GT(dialog->cmdCancel->x(), centre);
    }
    // The two-line question pushes the options and buttons down.
    EXPECT_GT(wide.lblMessage->height(), 0);
    // bottom() is the label's last row of pixels, so a greater y means the option starts below it
    // without overlap.
    EXPECT_GT(wide.optCreate->y(), wide.lblMessage->geometry().bottom());
}
}  // namespace

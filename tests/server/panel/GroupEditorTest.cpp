// The group editor over a repository of the test's own: its two modes, the
// name that follows the chosen system group, validation, the save in one
// transaction and the member lists' names and keys.
#include "GroupsPageFixture.h"

#include <QKeyEvent>
#include <QTreeView>

#include "AddRemoveList.h"
#include "MemberNames.h"
#include "NTSecurityModule.h"

// Each test hands its steps to Run, which opens the editor directly, without the window's
// EditGroup or NewGroup. The checks therefore cover the dialog's own work: its fields, its message
// boxes and the rows it writes.
class GroupEditorTest : public GroupsPageFixture {
protected:
    void SetUp() override {
        GroupsPageFixture::SetUp();
        OpenOnGroups();
        const StringVector names = NTSecurityModule::GetNTGroupNames();
        // The names come from the machine the test runs on, so tests that need one or two of them
        // skip when there are too few.
        for (int32_t i = 0; i < names.Count(); ++i) systemGroups.push_back(names.Item(i));
    }
    // Opens the editor for a new group (or the group) and runs action in it.
    int32_t Run(std::function<void(frmServerMainGroup&)> action, int32_t groupID = 0) {
        // The action must be set before ShowModal, which does not return until the action or a key
        // has closed the editor.
        WithEditor(std::move(action));
        frmServerMainGroup editor(m_window);
        // The result is the id of the saved group, or 0 when the dialog was left without saving.
        // With groupID 0 the second argument is true, which makes it a new group.
        return editor.ShowModal(frmServerMain::GroupRecordset(groupID), groupID == 0);
    }
    static void Choose(frmServerMainGroup& editor, const std::string& name) {
        const int index = editor.cmbWindowsGroup->findText(QString::fromStdString(name));
        ASSERT_GE(index, 0) << name;
        editor.cmbWindowsGroup->setCurrentIndex(index);
        // Qt emits activated for a user's choice but not for setCurrentIndex, so it is emitted by
        // hand for the editor to see a choice.
        emit editor.cmbWindowsGroup->activated(index);
    }
    std::string Name(frmServerMainGroup& editor) const { return editor.txtName->text().toStdString(); }

    std::vector<std::string> systemGroups;
};

TEST_F(GroupEditorTest, NewGroupStartsWithOwnMembersAndNoSystemGroupChosen) {
    Run([&](frmServerMainGroup& editor) {
        EXPECT_EQ(editor.windowTitle(), "Add/Remove Group");
        EXPECT_TRUE(editor.optGroupQAV->isChecked());
        EXPECT_TRUE(editor.txtName->text().isEmpty());
        EXPECT_EQ(editor.cmbWindowsGroup->count(), static_cast<int>(systemGroups.size()));
        // The combo box is filled already but shows no choice, so a system group cannot be bound
        // by accident when the option is switched.
        EXPECT_EQ(editor.cmbWindowsGroup->currentIndex(), -1);
        EXPECT_FALSE(editor.cmbWindowsGroup->isEnabled());
        EXPECT_TRUE(editor.arlUsers->Enabled());
        EXPECT_TRUE(editor.arlWorkstations->Enabled());
        EXPECT_EQ(editor.txtName->maxLength(), 255);
        editor.cmdCancel->click();
    });
}

TEST_F(GroupEditorTest, TheNameFollowsTheChosenSystemGroupUntilTyped) {
    // Two different names are needed to see the name change from one choice to the next.
    if (systemGroups.size() < 2) GTEST_SKIP() << "the machine lists fewer than two groups";
    const std::string first = systemGroups[0], second = systemGroups[1];
    Run([&](frmServerMainGroup& editor) {
        editor.optGroupNT->click();
        EXPECT_TRUE(editor.cmbWindowsGroup->isEnabled());
        EXPECT_FALSE(editor.arlUsers->Enabled());
        Choose(editor, first);
        EXPECT_EQ(Name(editor), first);
        Choose(editor, second);
        // The first name was filled in by the editor and not typed, so the second choice may
        // replace it.
        EXPECT_EQ(Name(editor), second);
        // Back to own members clears the filled name.
        editor.optGroupQAV->click();
        EXPECT_EQ(Name(editor), "");
        EXPECT_TRUE(editor.arlUsers->Enabled());
        // A typed name stays through every choice and back.
        editor.optGroupNT->click();
        EXPECT_EQ(Name(editor), second);  // the list still shows it
        // From here on the text differs from the chosen group's name, so the editor has to leave
        // it alone.
        editor.txtName->setText("Typed");
        Choose(editor, first);
        EXPECT_EQ(Name(editor), "Typed");
        editor.optGroupQAV->click();
        EXPECT_EQ(Name(editor), "Typed");
        editor.cmdCancel->click();
    });
}

// Walks through the three points where OK can stop, in their order: no name, no system group, and
// the question answered No. The size of boxes grows by one with each click, which shows that a
// failed check stops the save before the next box appears.
TEST_F(GroupEditorTest, ValidationKeepsTheDialogOpen) {
    const int32_t result = Run([&](frmServerMainGroup& editor) {
        editor.cmdOK->click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].prompt, "You need to specify the name of the group.");
        EXPECT_EQ(boxes[0].buttons, Globals::MsgBoxStyle::Critical);
        editor.txtName->setText("Bound");
        // With the name now given, switching to a system group without choosing one leads to the
        // second check.
        editor.optGroupNT->click();
        editor.cmdOK->click();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].prompt,
                  "Please select the Windows group to be associated with this Access Tessaly group.");
        EXPECT_EQ(editor.focusWidget(), editor.cmbWindowsGroup);
        // The confirmation, answered No: nothing is written, the dialog stays.
        editor.optGroupQAV->click();
        // The reply is set before the click because the question is asked and answered inside it.
        answers = {Globals::MsgBoxAnswer::No};
        editor.cmdOK->click();
        ASSERT_EQ(boxes.size(), 3u);
        EXPECT_EQ(boxes[2].prompt,
                  "Changes to group membership takes effect immediately.\r\n\r\n"
                  "Are you sure you want to apply these permission changes now?");
        EXPECT_EQ(boxes[2].buttons, Globals::MsgBoxStyle::YesNo | Globals::MsgBoxStyle::Exclamation);
        EXPECT_TRUE(editor.isVisible());
        editor.cmdCancel->click();
    });
    // Cancel after three refused attempts still reports 0, as if OK had not been pressed.
    EXPECT_EQ(result, 0);
    // The one row is the built-in Everyone group, which is there before a test adds its own.
    EXPECT_EQ(CountOf("SELECT count(*) FROM Groups"), 1);
}

TEST_F(GroupEditorTest, ADuplicateNameIsRefusedWithNoRowLeft) {
    AddGroup("Admins");
    const int32_t result = Run([&](frmServerMainGroup& editor) {
        editor.txtName->setText("admins");  // names compare without case
        answers = {Globals::MsgBoxAnswer::Yes};
        editor.cmdOK->click();
        // The first box is the confirmation, so the duplicate is found only after the Yes, during
        // the save itself.
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].prompt, "The group name you specified already exists.");
        EXPECT_EQ(boxes[1].buttons, Globals::MsgBoxStyle::Critical);
        EXPECT_EQ(editor.focusWidget(), editor.txtName);
        // The clash is told to the user as a plain message and is not reported as an error as
        // well.
        EXPECT_TRUE(errors.empty());
        editor.cmdCancel->click();
    });
    EXPECT_EQ(result, 0);
    // Everyone and Admins. A third row would mean that the refused save had left its group behind.
    EXPECT_EQ(CountOf("SELECT count(*) FROM Groups"), 2);
}

TEST_F(GroupEditorTest, SavingStoresNullDescriptionAndReplacesMemberRows) {
    const int32_t anna = AddUser("CORP\\anna", "Anna Smith");
    const int32_t pc = AddWorkstation("PC07", "OFFICE", "192.168.1.7");
    const int32_t group = AddGroup("Sales");
    // An old description is stored so that clearing the field has something to remove.
    Globals::ExecuteSQL("UPDATE Groups SET GroupDescription = 'old' WHERE GroupID = ?", {int64_t{group}});
    AddMembers(group, {anna}, {pc});
    // A row after the group's own: a member row written again gets a row number above it.
    AddMembers(AddGroup("Other"), {anna}, {});
    // Suppose the Sales row has rowid 1 and the Other row 2. Deleting and writing the Sales row
    // again gives it 3, which is above 1. Without the Other row it would get 1 again, and the
    // rewrite could not be told from a row left untouched.
    const int64_t userRowBefore = CountOf("SELECT rowid FROM GroupUsers WHERE GroupID = " + std::to_string(group));
    const int32_t result = Run(
        [&](frmServerMainGroup& editor) {
            EXPECT_EQ(editor.txtDescription->text(), "old");
            QApplication::processEvents();  // the lists ask for their ids once the loop runs
            EXPECT_EQ(editor.arlUsers->SelectedNames().Item(0), "CORP\\anna (Anna Smith)");
            EXPECT_EQ(editor.arlWorkstations->SelectedNames().Item(0), "PC07 (OFFICE, 192.168.1.7)");
            editor.txtDescription->clear();
            answers = {Globals::MsgBoxAnswer::Yes};
            editor.cmdOK->click();
        },
        group);
    // For an existing group the editor returns the same id, so the row was updated and not
    // replaced by a new group.
    EXPECT_EQ(result, group);
    auto row = Globals::OpenRecordset("SELECT GroupDescription FROM Groups WHERE GroupID = ?", {int64_t{group}});
    ASSERT_FALSE(row->IsEOF());
    // The raw field is tested, because turning it into text first could hide the difference
    // between null and an empty description.
    EXPECT_TRUE(Jet::IsNull(row->Field(0)));
    row->Close();
    // Exactly one row: the old member row was removed before the new one was written, and the
    // member was not lost.
    EXPECT_EQ(CountOf("SELECT count(*) FROM GroupUsers WHERE GroupID = " + std::to_string(group)), 1);
    EXPECT_GT(CountOf("SELECT rowid FROM GroupUsers WHERE GroupID = " + std::to_string(group)), userRowBefore)
        << "the member row was not written again";
    // Counted by workstation over all groups, which also shows that the save gave PC07 to no other
    // group.
    EXPECT_EQ(CountOf("SELECT count(*) FROM GroupWorkstations WHERE WorkstationID = " + std::to_string(pc)), 1);
}

TEST_F(GroupEditorTest, ABoundGroupWhoseSystemGroupIsGoneShowsNoneChosen) {
    // The group is stored straight in the table with a name the machine does not list, as when a
    // system group is removed after the binding.
    const int32_t group = AddGroup("Ghosts", "no-such-group-on-this-machine");
    Run(
        [&](frmServerMainGroup& editor) {
            EXPECT_TRUE(editor.optGroupNT->isChecked());
            EXPECT_EQ(editor.cmbWindowsGroup->currentIndex(), -1);
            editor.cmdOK->click();
            // The stored name Ghosts passes the first check, so the only box is the one about the
            // system group. The user has to choose again before the group can be saved.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].prompt,
                      "Please select the Windows group to be associated with this Access Tessaly group.");
            editor.cmdCancel->click();
        },
        group);
}

TEST_F(GroupEditorTest, SavingABoundGroupStoresTheSystemGroup) {
    if (systemGroups.empty()) GTEST_SKIP() << "the machine lists no groups";
    const int32_t result = Run([&](frmServerMainGroup& editor) {
        editor.optGroupNT->click();
        // Choosing also fills the empty name field, so OK passes the name check with nothing
        // typed.
        Choose(editor, systemGroups[0]);
        answers = {Globals::MsgBoxAnswer::Yes};
        editor.cmdOK->click();
    });
    // An assertion, since the query below needs the id of a group that was really stored.
    ASSERT_GT(result, 0);
    EXPECT_EQ(Jet::ToText(Globals::GetSingleValueFromQuery("SELECT WindowsGroupName FROM Groups WHERE GroupID = ?",
                                                           std::string(), {int64_t{result}})),
              systemGroups[0]);
}

// The action clicks neither OK nor Cancel. Run returns only because Escape, pressed inside the
// list, reaches the dialog and closes it.
TEST_F(GroupEditorTest, EscapeInAMemberListSavesNothing) {
    for (bool workstations : {false, true}) {
        const int32_t result = Run([&](frmServerMainGroup& editor) {
            editor.txtName->setText("Never");
            AddRemoveList* list = workstations ? editor.arlWorkstations : editor.arlUsers;
            // The key goes to the grid's inner view, the widget that would receive it from a user
            // and could keep it for itself.
            QTest::keyClick(list->Grid().View(), Qt::Key_Escape);
        });
        EXPECT_EQ(result, 0) << workstations;
    }
    EXPECT_EQ(CountOf("SELECT count(*) FROM Groups WHERE GroupName = 'Never'"), 0);
    // Escape asks no question either, even though a name had been entered.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(GroupEditorTest, F1AsksTheGroupsPage) {
    std::vector<std::string> help;
    Globals::Gui().ShowHelpPage = [&help](const std::string& page, const std::string&) {
        // Only the file name is kept, so the check does not depend on where the help folder lies.
        help.push_back(std::filesystem::path(page).filename().string());
        return true;
    };
    Run([&](frmServerMainGroup& editor) {
        QTest::keyClick(editor.txtName, Qt::Key_F1);
        editor.cmdCancel->click();
    });
    // The hook holds a reference to the local help list, so it must be gone before the test
    // returns.
    Globals::Gui().ShowHelpPage = nullptr;
    EXPECT_EQ(help, std::vector<std::string>{"groups.html"});
}

// The names are built from plain values, so no window or repository is needed here.
TEST(MemberNamesTest, WorkstationsInFourFormsAndUsersWithFullNames) {
    struct Case {
        Jet::Value domain, ip;
        const char* text;
    };
    const Jet::Value null = Jet::Null{};
    // A part with no text is left out together with its comma, and the brackets go when both parts
    // are missing. Domain and address give both in brackets, while one alone stands there without
    // a comma.
    for (const Case& c : {Case{std::string("OFFICE"), std::string("192.168.1.7"), "PC07 (OFFICE, 192.168.1.7)"},
                          Case{std::string("OFFICE"), null, "PC07 (OFFICE)"},
                          Case{std::string(""), std::string("192.168.1.7"), "PC07 (192.168.1.7)"},
                          Case{null, std::string(""), "PC07"}})
        EXPECT_EQ(MemberNames::WorkstationName(std::string("PC07"), c.domain, c.ip), c.text);
    EXPECT_EQ(MemberNames::UserName(std::string("CORP\\anna"), std::string("Anna Smith")), "CORP\\anna (Anna Smith)");
    // A user without a full name is shown by the username alone, with no empty brackets.
    EXPECT_EQ(MemberNames::UserName(std::string("CORP\\anna"), null), "CORP\\anna");
}

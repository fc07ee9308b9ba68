// The close dialog: validation, the requests per running instance, the
// count of those the link took, and the stored message.
#include <QCheckBox>
#include <QComboBox>

#include "HTMLEdit.h"
#include "PanelDialogFixture.h"
#include "ServerMain_ActiveFE.h"
#include "ServerMain_ConnUser.h"
#include "frmServerMainFrontendClose.h"

namespace {
class FrontendCloseDialogTest : public PanelDialogFixture {
protected:
    // Replaces the panel's selection with callbacks that read the fixture's vectors, so a test
    // chooses rows and instances without a grid. The row in Frontends must exist because the
    // dialog loads and stores its message there.
    void SetUp() override {
        PanelDialogFixture::SetUp();
        Run("INSERT INTO Frontends (FrontendID, FrontendName) VALUES (3, 'Orders')");
        access.SelectedFrontendID = [] { return 3; };
        access.SelectedFrontendName = [] { return std::string("Orders"); };
        access.SelectedInstanceRows = [this] { return selectedRows; };
        access.SelectedFrontendOpenInstanceByRow = [this](int32_t row) -> std::shared_ptr<ServerMain_ActiveFE> {
            // Rows count from 1, so row 1 is instances[0]. A row out of range and an instance that
            // was reset both come back as null, which stands for an instance that has ended.
            return row >= 1 && row <= static_cast<int32_t>(instances.size()) ? instances[row - 1] : nullptr;
        };
    }

    // A running instance of frontend 3 on a workstation of its own.
    void AddInstance(int32_t clientID, int32_t childID, int32_t hWnd) {
        // The references form a chain from instance to user to workstation, and the close request
        // gets its client and child numbers along it. The two vectors keep the objects alive for
        // the whole test.
        auto ws = Connect(clientID, clientID, "broadcast:SRV");
        auto user = std::make_shared<ServerMain_ConnUser>();
        user->ChildID = childID;
        user->ParentReference = ws->SelfReference;
        auto fe = std::make_shared<ServerMain_ActiveFE>();
        fe->ParentReference = user->SelfReference;
        fe->FrontendID = 3;
        fe->hWnd = hWnd;
        users.push_back(user);
        instances.push_back(fe);
    }

    std::vector<int32_t> selectedRows;
    std::vector<std::shared_ptr<ServerMain_ConnUser>> users;
    std::vector<std::shared_ptr<ServerMain_ActiveFE>> instances;
};

TEST_F(FrontendCloseDialogTest, ImmediateCloseDisablesCancelBoxButKeepsItsState) {
    frmServerMainFrontendClose dialog(access);
    EXPECT_EQ(dialog.WarningDurationAsSeconds(), 300);
    EXPECT_TRUE(dialog.chkAllowCancel->isEnabled());
    // Entry 0 is the immediate close. With no warning there is nothing to cancel, so the box is
    // disabled, but its tick survives for when a duration is chosen again.
    dialog.cmbWarningDuration->setCurrentIndex(0);
    EXPECT_FALSE(dialog.chkAllowCancel->isEnabled());
    EXPECT_TRUE(dialog.chkAllowCancel->isChecked());
    // Typed text counts as well as the listed entries: "10" leaves the box disabled, while "3
    // mins" enables it.
    dialog.cmbWarningDuration->setCurrentText("10");
    EXPECT_FALSE(dialog.chkAllowCancel->isEnabled());
    dialog.cmbWarningDuration->setCurrentText("3 mins");
    EXPECT_TRUE(dialog.chkAllowCancel->isEnabled());
}

TEST_F(FrontendCloseDialogTest, ValidationTexts) {
    struct Case {
        const char* duration;
        bool allowCancel;
        const char* message;
        const char* refusal;  // nullptr: accepted
    };
    // An empty message is accepted in one combination only, the immediate close without cancel.
    // The same duration with cancel still allowed is refused, so both settings take part in the
    // check.
    const Case cases[] = {{"forever", true, "Bye", "You need to select a warning duration."},
                          {"5 Minutes", true, "", "You need to specify a message to display to the user."},
                          {"None (Immediate Close)", true, "", "You need to specify a message to display to the user."},
                          {"None (Immediate Close)", false, "", nullptr}};
    for (const Case& c : cases) {
        // The fixture collects the boxes of the whole test, so without this boxes[0] would be that
        // of an earlier case.
        boxes.clear();
        frmServerMainFrontendClose dialog(access);
        dialog.cmbWarningDuration->setCurrentText(c.duration);
        dialog.chkAllowCancel->setChecked(c.allowCancel);
        dialog.txtMessage->SetHTMLText(c.message);
        dialog.cmdOK_Click();
        ASSERT_FALSE(boxes.empty()) << c.duration;
        if (c.refusal) {
            EXPECT_EQ(boxes[0].prompt, c.refusal) << c.duration;
            EXPECT_EQ(dialog.result(), 0) << "the dialog stays open";
        } else {
            // No rows are selected, so an accepted dialog still reports its count, which is 0.
            EXPECT_EQ(boxes[0].prompt, "0 frontend instances will be closed immediately.");
        }
    }
}

TEST_F(FrontendCloseDialogTest, CountsOnlyRequestsThatLeft) {
    AddInstance(11, 1, 1001);
    AddInstance(12, 2, 1002);
    AddInstance(13, 3, 1003);
    // The row stays selected but leads to null now, so it must neither send a request nor be
    // counted.
    instances[1].reset();  // ended meanwhile
    selectedRows = {1, 2, 3};
    frmServerMainFrontendClose dialog(access);
    dialog.txtMessage->SetHTMLText("<P>Closing</P>");
    dialog.cmdOK_Click();
    ASSERT_EQ(sent.size(), 2u);
    // After the command come child 1, frontend 3, window 1001, the name, 300 seconds of warning
    // and a flag for cancelling. The flag is 0 while cancelling is allowed, the reverse of the
    // check box. The message is compared as the editor returns it, since that need not be the text
    // set above.
    const std::vector<std::string> first = {"TO_CLIENT", "11", "CLOSE_FRONTEND", "1", "3", "1001", "Orders", "300", "0",
                                            dialog.txtMessage->HTMLText()};
    EXPECT_EQ(sent[0], first);
    EXPECT_EQ(sent[1][1], "13");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].prompt, "2 frontend instances will be closed in 5 minutes.");
}

TEST_F(FrontendCloseDialogTest, RefusedRequestIsNotCountedAndNoCancelIsCarried) {
    AddInstance(11, 1, 1001);
    selectedRows = {1};
    // The link refuses the request, yet the fixture still records it in sent. The count therefore
    // has to come from the link's answer and not from the number of attempts.
    linkTakes = false;
    frmServerMainFrontendClose dialog(access);
    dialog.cmbWarningDuration->setCurrentIndex(0);
    dialog.chkAllowCancel->setChecked(false);
    dialog.cmdOK_Click();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][7], "0");
    // Cancelling is off, so the flag is 1, and the immediate close makes the seconds before it 0.
    EXPECT_EQ(sent[0][8], "1");
    EXPECT_EQ(boxes.at(0).prompt, "0 frontend instances will be closed immediately.");
}

TEST_F(FrontendCloseDialogTest, MessageIsKeptForTheNextOpening) {
    {
        frmServerMainFrontendClose dialog(access);
        dialog.txtMessage->SetHTMLText("<P>Back at noon</P>");
        dialog.cmdOK_Click();  // none selected: nothing sent, the message stored
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(boxes.at(0).prompt, "0 frontend instances will be closed in 5 minutes.");
    }
    const std::string stored = Jet::ToText(
        Globals::GetSingleValueFromQuery("SELECT CloseMessage FROM Frontends WHERE FrontendID = 3", Jet::Null{}));
    EXPECT_NE(stored.find("Back at noon"), std::string::npos);
    {
        // A new dialog on the same row, so the text can only have come from the database.
        frmServerMainFrontendClose dialog(access);
        EXPECT_NE(dialog.txtMessage->HTMLText().find("Back at noon"), std::string::npos);
        // These two settings are needed before the message can be emptied, because any other
        // combination refuses an empty one and would store nothing.
        dialog.cmbWarningDuration->setCurrentIndex(0);
        dialog.chkAllowCancel->setChecked(false);
        dialog.txtMessage->SetHTMLText("");
        dialog.cmdOK_Click();
    }
    // Null, not a zero-length text (the column refuses those).
    EXPECT_EQ(Jet::ToText(Globals::GetSingleValueFromQuery("SELECT CloseMessage FROM Frontends WHERE FrontendID = 3",
                                                           Jet::Value(std::string("(null)")))),
              "(null)");
    frmServerMainFrontendClose fresh(access);
    // The initial message passes through an editor of its own, so both sides of the comparison
    // have had the same changes made to their HTML.
    HTMLEdit initial;
    initial.SetHTMLText(frmServerMainFrontendClose::InitialMessage);
    EXPECT_EQ(fresh.txtMessage->HTMLText(), initial.HTMLText());
}
}  // namespace

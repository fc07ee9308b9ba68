// The workstation details and connection-method dialogs.
#include <QLineEdit>
#include <QRadioButton>

#include "PanelDialogFixture.h"
#include "frmServerMainWorkstation.h"
#include "frmServerMainWorkstationConnMethod.h"

namespace {

// Fills the workstation details dialog and the connection-method dialog from a test repository and
// checks the text they show, the message boxes they raise and the requests they send. A test puts
// rows in with AddWorkstation, makes a workstation live with Connect, then calls Fill or Prepare
// on a dialog and reads its widgets. Clicks on OK are made by calling cmdOK_Click directly. What
// comes out is read from the fixture's shared records: boxes and Prompts() for message boxes, sent
// for requests; replies to questions are queued in answers before the click that asks.
class WorkstationDialogsTest : public PanelDialogFixture {
protected:
    // Domain and last user are passed as Jet::Value so that a case can store Null in them. The
    // UUID is built from the name, so a different name also gives a different UUID.
    void AddWorkstation(int32_t id, const std::string& name, const Jet::Value& domain, const Jet::Value& lastUser,
                        const std::string& versions) {
        Run("INSERT INTO Workstations (WorkstationID, WorkstationUUID, ComputerName, DomainName, LastUserID, "
            "InstalledAccessVersions, OSString) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {Jet::Value(int64_t{id}), Jet::Value("uuid-" + name), Jet::Value(name), domain, lastUser,
             Jet::Value(versions), Jet::Value(std::string("Windows XP Service Pack 2"))});
    }
};

TEST_F(WorkstationDialogsTest, DetailsShowWhatTheRepositoryKnows) {
    // The doubled backslash is C++ escaping only: the stored name is CORP\bob, the text the first
    // case expects.
    Run("INSERT INTO Users (UserID, WindowsUsername) VALUES (5, 'CORP\\bob')");
    struct Case {
        Jet::Value domain;
        Jet::Value lastUser;
        std::string versions;
        bool connected;
        std::string wantDomain, wantUser, wantVersions, wantMethod;
    };
    // Last user 0, Null and 99, which has no row in Users, must all give the same "N/A" text.
    // Versions are translated one by one: "8,12" becomes "Access 97, Unknown (12)", so an unlisted
    // number is shown and not dropped, and an empty list stays empty.
    const Case cases[] = {
        {Jet::Value(std::string("CORP")), Jet::Value(int64_t{5}), "8,9,11", true, "CORP", "CORP\\bob",
         "Access 97, Access 2000, Access 2003", "fixed:SRV2"},
        {Jet::Null{}, Jet::Value(int64_t{0}), "8,12", false, "", "N/A (No Users Have Connected)",
         "Access 97, Unknown (12)", "N/A (Not Connected)"},
        {Jet::Null{}, Jet::Null{}, "", false, "", "N/A (No Users Have Connected)", "", "N/A (Not Connected)"},
        {Jet::Null{}, Jet::Value(int64_t{99}), "2", false, "", "N/A (No Users Have Connected)", "Access 2.0",
         "N/A (Not Connected)"}};
    // Rows of earlier cases stay in the repository, so each case takes a new ID: the first is
    // workstation 1, "PC1", on connection 41.
    int32_t id = 1;
    for (const Case& c : cases) {
        live.clear();
        AddWorkstation(id, "PC" + std::to_string(id), c.domain, c.lastUser, c.versions);
        if (c.connected) Connect(id, 40 + id, "fixed:SRV2");
        frmServerMainWorkstation dialog(access);
        ASSERT_TRUE(dialog.Fill(id));
        EXPECT_EQ(dialog.txtDomainName->text().toStdString(), c.wantDomain) << id;
        EXPECT_EQ(dialog.txtLastUsername->text().toStdString(), c.wantUser) << id;
        EXPECT_EQ(dialog.txtAccessVersions->text().toStdString(), c.wantVersions) << id;
        EXPECT_EQ(dialog.txtConnectionMethod->text().toStdString(), c.wantMethod) << id;
        EXPECT_EQ(dialog.txtOSString->text().toStdString(), "Windows XP Service Pack 2");
        ++id;
    }
    // Missing users, unknown versions and absent connections are shown as text; none of them
    // raises a box.
    EXPECT_TRUE(boxes.empty());
}

// No row has ID 404: Fill returns false and tells the user in a single box.
TEST_F(WorkstationDialogsTest, VanishedWorkstationShowsNoDetails) {
    frmServerMainWorkstation dialog(access);
    EXPECT_FALSE(dialog.Fill(404));
    ASSERT_EQ(Prompts(), std::vector<std::string>{"Unable to show workstation details"});
}

TEST_F(WorkstationDialogsTest, SameServerOrBothAutomaticChangesNothing) {
    Connect(7, 70, "fixed:SRV2");
    frmServerMainWorkstationConnMethod fixed(access);
    fixed.Prepare(7, "PC7", "fixed:SRV2");
    EXPECT_TRUE(fixed.optManual->isChecked());
    EXPECT_EQ(fixed.txtServerName->text(), "SRV2");
    EXPECT_TRUE(fixed.txtServerName->isEnabled());
    // Server names are compared without regard to case: "srv2" is still SRV2, so OK sends nothing
    // and Result stays false.
    fixed.txtServerName->setText("srv2");
    fixed.cmdOK_Click();
    EXPECT_FALSE(fixed.Result());

    frmServerMainWorkstationConnMethod domain(access);
    // A method found through the domain counts as automatic, so leaving the option as it is makes
    // no change.
    domain.Prepare(7, "PC7", "domain:CORP");
    EXPECT_TRUE(domain.optAutomatic->isChecked());
    EXPECT_FALSE(domain.txtServerName->isEnabled());
    domain.cmdOK_Click();
    EXPECT_FALSE(domain.Result());
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(WorkstationDialogsTest, FixedToAutomaticSendsBothRequestsWithoutQuestion) {
    Connect(7, 70, "fixed:SRV2");
    frmServerMainWorkstationConnMethod dialog(access);
    dialog.Prepare(7, "PC7", "fixed:SRV2");
    dialog.optAutomatic->setChecked(true);
    dialog.cmdOK_Click();
    EXPECT_TRUE(dialog.Result());
    EXPECT_TRUE(boxes.empty());
    // The requests go to connection 70, not to workstation 7. The order is part of the check: the
    // fixed server is emptied first, then the client is told to search again.
    const std::vector<std::vector<std::string>> want = {{"TO_CLIENT", "70", "SET_SERVER", ""},
                                                        {"TO_CLIENT", "70", "FIND_SERVER_AGAIN"}};
    EXPECT_EQ(sent, want);
    // The log entry is kept under workstation ID 7, not under the connection's number.
    EXPECT_EQ(Jet::ToText(Globals::GetSingleValueFromQuery(
                  "SELECT LogText FROM ActivityLog WHERE WorkstationID = 7 AND LogEntryTypeID = 0", Jet::Null{})),
              "Changing connection method for workstation to (Automatic)");
}

TEST_F(WorkstationDialogsTest, ManualServerIsAskedAndCancelSendsNothing) {
    Connect(7, 70, "broadcast:SRV1");
    {
        // Not on a fixed server and no name typed: old and new are both empty.
        frmServerMainWorkstationConnMethod automatic(access);
        automatic.Prepare(7, "PC7", "broadcast:SRV1");
        automatic.optManual->setChecked(true);
        automatic.cmdOK_Click();
        EXPECT_TRUE(boxes.empty());
    }
    frmServerMainWorkstationConnMethod dialog(access);
    dialog.Prepare(7, "PC7", "fixed:SRV2");
    // Here the old server is SRV2, so an empty name is a change and is refused with a message.
    dialog.txtServerName->clear();
    dialog.cmdOK_Click();
    ASSERT_EQ(Prompts(), std::vector<std::string>{"You need to specify the server to connect to."});
    dialog.txtServerName->setText("SRV9");
    answers = {Globals::MsgBoxAnswer::Cancel};
    dialog.cmdOK_Click();
    // Boxes accumulate over both clicks: index 0 is the missing-name message, index 1 the
    // question.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].prompt,
              "Are you sure you want to set the server for \"PC7\" to \"SRV9\"?\r\n\r\nIf the new server is not "
              "reachable by the client you cannot remotely change it back.");
    // The second button of OKCancel is Cancel, so pressing Enter without reading does not cut the
    // workstation off.
    EXPECT_EQ(boxes[1].style, Globals::MsgBoxStyle::OKCancel | Globals::MsgBoxStyle::Question |
                                  Globals::MsgBoxStyle::DefaultButton2);
    EXPECT_FALSE(dialog.Result());
    EXPECT_TRUE(sent.empty());
}

TEST_F(WorkstationDialogsTest, GoneWorkstationIsReportedAndNothingSent) {
    // Connect is not called here, so workstation 7 has no live connection. The question is still
    // asked and answered OK; the absence is reported in the second box.
    frmServerMainWorkstationConnMethod dialog(access);
    dialog.Prepare(7, "PC7", "broadcast:SRV1");
    dialog.optManual->setChecked(true);
    dialog.txtServerName->setText("SRV9");
    answers = {Globals::MsgBoxAnswer::OK};
    dialog.cmdOK_Click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].prompt, "Workstation is no longer connected.");
    EXPECT_FALSE(dialog.Result());
    EXPECT_TRUE(sent.empty());
}

TEST_F(WorkstationDialogsTest, NotConnectedDisablesBothOptions) {
    for (const char* method : {"Offline", "N/A"}) {
        frmServerMainWorkstationConnMethod dialog(access);
        dialog.Prepare(7, "PC7", method);
        EXPECT_FALSE(dialog.optAutomatic->isEnabled()) << method;
        EXPECT_FALSE(dialog.optManual->isEnabled()) << method;
        EXPECT_FALSE(dialog.txtServerName->isEnabled()) << method;
        // The slot is called directly, so it must itself do nothing when both options are
        // disabled.
        dialog.cmdOK_Click();
        EXPECT_FALSE(dialog.Result());
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(boxes.empty());
}
}  // namespace

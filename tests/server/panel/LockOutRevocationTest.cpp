// Locking a frontend out and revoking a version from the main window: the
// questions, the single writes, the log entries, the notice to the service
// and the pane items that show the states.
#include <deque>
#include <filesystem>

#include "CommandBarItem.h"
#include "CurrentRow.h"
#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"
#include "GridControl.h"
#include "WindowLinkFixture.h"
#include "platform/jet/Database.h"
#include "platform/jet/Field.h"

namespace {
// Drives the main window's lock and revoke methods directly and checks what they leave in the
// repository, the activity log, the pane items and the service. Message boxes go to a hook that
// records each one and takes its reply from a queue, so a test fills the answers before a call and
// reads the boxes after it. Each test starts from one frontend, 3, with one version, 30, and the
// list's first row current. The versions pane has to be filled by a helper before a revocation can
// find its row.
class LockOutRevocationTest : public WindowLinkFixture {
protected:
    struct Box {
        std::string prompt, title;
    };
    void SetUp() override {
        WindowLinkFixture::SetUp();
        PrepareMachine();
        // The box is recorded before its reply is chosen, so a question that a test did not expect
        // still shows up in the list.
        Globals::Gui().ShowMessageBox = [this](const std::string& prompt, int32_t style, const std::string& title,
                                               bool) {
            boxes.push_back({prompt, title});
            // With no reply queued the style's default is answered: the test does not block, and
            // front() is never called on an empty queue.
            if (answers.empty()) return Globals::DefaultAnswer(style);
            const int32_t answer = answers.front();
            answers.pop_front();
            return answer;
        };
        AddSource();
        // SourcePath and SourceFilename join to the path of the database that AddSource has just
        // made, so the two must change together.
        Globals::ExecuteSQL("INSERT INTO Frontends (FrontendID, FrontendName, IsAvailable, SourcePath, SourceFilename, "
                            "AllowedAccessVersions, CompileFrontend, DestinationLocation, OnDemandUpdate, "
                            "DesktopIconName_Enabled, MenuIconName_Enabled) VALUES (3, 'Orders', 1, '" +
                            std::string(m_root / "dev/") + "', 'Orders.mdb', '9,10,11', 0, 1, 0, 0, 0)");
        Globals::ExecuteSQL("INSERT INTO FrontendVersions (FrontendVersionID, FrontendID, FriendlyVersionNumber, "
                            "Released) VALUES (30, 3, '1.0.1', 1)");
        OpenWindow();
        // ChangeLockedState is given only the new state, so the frontend it acts on has to come
        // from the window's current row.
        CurrentRow::Set(*m_window->grdFrontends, 1);
    }
    void TearDown() override {
        // The hook captures this fixture and must not outlive it.
        Globals::Gui().ShowMessageBox = nullptr;
        WindowLinkFixture::TearDown();
    }

    // The fallback of -1 keeps a query without a value apart from a stored 0 or 1.
    static int64_t Number(const std::string& sql) {
        return Jet::ToLong(Globals::GetSingleValueFromQuery(sql, Jet::Value(int64_t{-1})));
    }
    // The whole text must match, so a version's entry is counted only when its number is given
    // too, as in "Frontend version revoked: 1.0.1".
    static int64_t LogCount(const std::string& text) {
        return Number("SELECT COUNT(*) FROM ActivityLog WHERE LogEntryTypeID = 6 AND FrontendID = 3 AND LogText = '" +
                      text + "'");
    }
    // The frontend's source database, which its record needs to load.
    void AddSource() {
        std::filesystem::create_directories(m_root / "dev");
        auto db = Jet::Database::Create(m_root / "dev/Orders.mdb");
        db->ExecuteScript("CREATE TABLE Orders (ID INTEGER PRIMARY KEY)");
        db->AppendProperty("AccessVersion", Jet::FieldType::Text, std::string("08.50"));
        db->Close();
    }
    // The versions pane showing frontend 3's one version, as the pane fills it.
    void ShowVersion(bool revoked) {
        // The state is stored before the pane is filled, so that the row shown and the table
        // agree.
        Globals::ExecuteSQL(std::string("UPDATE FrontendVersions SET Revoked = ") + (revoked ? "1" : "0") +
                            " WHERE FrontendVersionID = 30");
        m_window->m_UsersFrontendID = 3;
        m_window->ShowFrontendVersions(3);
        CurrentRow::Set(*m_window->grdFrontendVersions, 1);
    }

    std::vector<Box> boxes;
    // Replies are used up from the front, one for each box.
    std::deque<int32_t> answers;
};

TEST_F(LockOutRevocationTest, LockAsksAndStoresOnYesOnly) {
    answers = {Globals::MsgBoxAnswer::No};
    EXPECT_FALSE(m_window->ChangeLockedState(true));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Lock Out Database");
    EXPECT_EQ(boxes[0].prompt,
              "Are you sure you want to lock out new users from this database?\r\n\r\nThis change will take effect "
              "immediately to any new users of this frontend.\r\n\r\nHint: You can use the \"Disconnect User(s)\" "
              "function to disconnect existing connections\r\nafter locking out new connections.");
    EXPECT_EQ(Number("SELECT IsAvailable FROM Frontends WHERE FrontendID = 3"), 1);
    // After a No the item is refreshed from what is stored: IsAvailable is still 1, so it is
    // unticked with the unlocked image.
    m_window->UpdateLock();
    EXPECT_FALSE(m_window->lxpFrontends->Item("KEY_FRONTEND_LOCK").Checked());
    EXPECT_EQ(m_window->lxpFrontends->Item("KEY_FRONTEND_LOCK").ImageKey(), "IMG_UNLOCKED");

    answers = {Globals::MsgBoxAnswer::Yes};
    EXPECT_TRUE(m_window->ChangeLockedState(true));
    // The column holds the opposite of the lock: locking stores 0, unlocking stores 1.
    EXPECT_EQ(Number("SELECT IsAvailable FROM Frontends WHERE FrontendID = 3"), 0);
    EXPECT_EQ(LogCount("Frontend locked"), 1);

    answers = {Globals::MsgBoxAnswer::Yes};
    EXPECT_TRUE(m_window->ChangeLockedState(false));
    EXPECT_EQ(boxes.back().title, "Unlock Database");
    EXPECT_EQ(boxes.back().prompt, "Cancel the lock out and allow new user connections to this frontend?");
    EXPECT_EQ(Number("SELECT IsAvailable FROM Frontends WHERE FrontendID = 3"), 1);
    EXPECT_EQ(LogCount("Frontend unlocked"), 1);
}

TEST_F(LockOutRevocationTest, LockOfAFrontendDeletedMeanwhileWritesNothing) {
    // The row goes behind the window's back while the list still has it current, so the lock meets
    // the missing record only when it is carried out.
    Globals::ExecuteSQL("DELETE FROM Frontends WHERE FrontendID = 3");
    answers = {Globals::MsgBoxAnswer::Yes};
    EXPECT_FALSE(m_window->ChangeLockedState(true));
    EXPECT_EQ(boxes.back().prompt, "Frontend not found");
    EXPECT_EQ(LogCount("Frontend locked"), 0);
}

TEST_F(LockOutRevocationTest, RevokeStoresNotifiesAndLogs) {
    LogIn();
    ShowVersion(false);
    m_window->UpdateRevoke();
    EXPECT_TRUE(m_window->lxpFrontends2->Item("KEY_FRONTEND_VERSION_REVOKE").Enabled());
    answers = {Globals::MsgBoxAnswer::Yes};
    EXPECT_TRUE(m_window->ChangeRevokedState(true));
    EXPECT_EQ(boxes.at(0).title, "Revoke Release?");
    EXPECT_NE(boxes[0].prompt.find("replaced by the lastest non-revoked release."), std::string::npos);
    EXPECT_EQ(Number("SELECT Revoked FROM FrontendVersions WHERE FrontendVersionID = 30"), 1);
    EXPECT_EQ(LogCount("Frontend version revoked: 1.0.1"), 1);
    // The notice crosses the link asynchronously, hence the wait; a second notice arriving with
    // the first would make it fail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_service->Count("FRONTEND_UPDATED") == 1; }, 10000));
    for (const auto& m : m_service->received)
        if (m.command == "FRONTEND_UPDATED") {
            // The notice carries the frontend's number, 3, and not the version's, 30.
            EXPECT_EQ(m.params, std::vector<std::string>{"3"});
        }

    // Revoked is already 1 here; the call refills the pane and makes its row current again for the
    // way back.
    ShowVersion(true);
    answers = {Globals::MsgBoxAnswer::Yes};
    EXPECT_TRUE(m_window->ChangeRevokedState(false));
    EXPECT_EQ(boxes.back().title, "Undo Release Revocation?");
    EXPECT_EQ(boxes.back().prompt,
              "Are you use you want to undo the revocation of this release?\r\n\r\nNote: This change will take "
              "effect immediately.");
    EXPECT_EQ(LogCount("Frontend version unrevoked: 1.0.1"), 1);
    EXPECT_EQ(Number("SELECT Revoked FROM FrontendVersions WHERE FrontendVersionID = 30"), 0);
}

// Version 30 is in the table, but ShowVersion is not called, so no version row is current and the
// method returns false before any question.
TEST_F(LockOutRevocationTest, WithoutVersionRowTheRevokeItemIsDisabledAndNothingIsAsked) {
    m_window->UpdateRevoke();
    EXPECT_FALSE(m_window->lxpFrontends2->Item("KEY_FRONTEND_VERSION_REVOKE").Enabled());
    EXPECT_EQ(m_window->lxpFrontends2->Item("KEY_FRONTEND_VERSION_REVOKE").ImageKey(), "IMG_DELETE");
    EXPECT_FALSE(m_window->ChangeRevokedState(true));
    EXPECT_TRUE(boxes.empty());
}
}  // namespace

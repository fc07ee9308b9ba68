// The lock-out and revocation switches as an administrator reaches them on
// the Frontends page: the list's own "Lock Out" box goes the pane command's
// way (question, write, log entry, messages to the service, the item's tick
// and image); the pane items follow the rows made current and every reload;
// a revocation acts on the version of the selected row, whatever its number
// reads.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QTabWidget>
#include <QTreeView>

#include "CommandBar.h"
#include "CommandBarItem.h"
#include "FrontendsPageFixture.h"
#include "GridView.h"

namespace {
constexpr int32_t LockOutColumn = 7;
const std::string LockQuestion = "Are you sure you want to lock out new users from this database?";
const std::string UnlockQuestion = "Cancel the lock out and allow new user connections to this frontend?";

class LockAndRevokeRoadsTest : public FrontendsPageFixture {
protected:
    void OpenOnFrontendsPage() {
        OpenLoggedIn();
        m_window->tabMain->setCurrentIndex(frmServerMain::TabFrontends);
        QApplication::processEvents();
    }
    GridControl* List() const { return m_window->grdFrontends; }
    GridControl* Versions() const { return m_window->grdFrontendVersions; }
    CommandBarItem& LockItem() const { return m_window->lxpFrontends->Item("KEY_FRONTEND_LOCK"); }
    CommandBarItem& RevokeItem() const { return m_window->lxpFrontends2->Item("KEY_FRONTEND_VERSION_REVOKE"); }

    // A user's click on the list's "Lock Out" box of a frontend's row.
    void ClickListBox(int32_t frontendID) {
        const int32_t row = RowOf(frontendID);
        ASSERT_GT(row, 0);
        QTreeView* view = List()->View();
        const QModelIndex cell = view->model()->index(row - 1, LockOutColumn - 1);
        view->scrollTo(cell);
        const QRect box = static_cast<GridView*>(view)->CheckIndicatorRect(cell);
        ASSERT_FALSE(box.isEmpty());
        ASSERT_TRUE(view->viewport()->rect().contains(box.center()));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
    }
    // A user's click on the pane's " Lock Out " item with the frontend's row current.
    void ClickLockItem(int32_t frontendID) {
        Select(frontendID);
        QWidget* button = m_window->lxpFrontends->ItemWidget(LockItem());
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    static bool StoredLocked(int32_t frontendID) {
        return Jet::ToLong(Globals::GetSingleValueFromQuery(
                   "SELECT IsAvailable FROM Frontends WHERE FrontendID = " + std::to_string(frontendID), 1)) == 0;
    }
    static int64_t LogCount(int32_t frontendID, const std::string& text) {
        return Jet::ToLong(Globals::GetSingleValueFromQuery(
            "SELECT COUNT(*) FROM ActivityLog WHERE LogEntryTypeID = 6 AND FrontendID = ? AND LogText = ?", 0,
            {int64_t{frontendID}, text}));
    }
    bool CellLocked(int32_t frontendID) const { return List()->Value(RowOf(frontendID), LockOutColumn).ToBool(); }

    // The commands the service end received from the window since `from`,
    // up to a marker notice the window sends now: everything the window sent
    // before the marker has arrived once the marker has. Only a marker that
    // arrived after `from` counts: an earlier one may still be the last.
    std::vector<std::string> CommandsSince(size_t from) {
        LongVector marker;
        marker.Add(MarkerID);
        m_window->FrontendsUpdated(marker);
        const auto isMarker = [](const auto& message) {
            return message.command == "FRONTEND_UPDATED" &&
                   message.params == std::vector<std::string>{std::to_string(MarkerID)};
        };
        size_t markerAt = 0;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (size_t i = from; i < m_service->received.size(); ++i)
                    if (isMarker(m_service->received[i])) return (markerAt = i), true;
                return false;
            },
            10000));
        std::vector<std::string> commands;
        for (size_t i = from; i < markerAt; ++i)
            commands.push_back(m_service->received[i].command + " " +
                               (m_service->received[i].params.empty() ? "" : m_service->received[i].params[0]));
        return commands;
    }
    static constexpr int32_t MarkerID = 999;
};

// What one click left behind, to be compared between the two roads.
struct Outcome {
    std::vector<std::string> questions;
    bool stored = false;
    bool cell = false;
    bool itemTicked = false;
    std::string itemImage;
    int64_t lockedEntries = 0, unlockedEntries = 0;
    std::vector<std::string> sent;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "{questions " << o.questions.size() << ", stored " << o.stored << ", cell " << o.cell << ", item "
        << o.itemTicked << " " << o.itemImage << ", entries " << o.lockedEntries << "/" << o.unlockedEntries
        << ", sent " << o.sent.size() << "}";
}

TEST_F(LockAndRevokeRoadsTest, TheListsBoxGoesTheLockCommandsWay) {
    const int32_t byPane = AddFrontend("ByPane");
    const int32_t byBox = AddFrontend("ByBox");
    OpenOnFrontendsPage();

    struct Step {
        const char* name;
        int32_t answer;
        bool lockedAfter;
        std::string question;
    };
    const Step steps[] = {
        {"lock, No", Globals::MsgBoxAnswer::No, false, LockQuestion},
        {"lock, Yes", Globals::MsgBoxAnswer::Yes, true, LockQuestion},
        {"unlock, No", Globals::MsgBoxAnswer::No, true, UnlockQuestion},
        {"unlock, Yes", Globals::MsgBoxAnswer::Yes, false, UnlockQuestion},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        auto runRoad = [&](int32_t id, bool byTheBox) {
            const size_t boxesBefore = boxes.size();
            const size_t receivedBefore = m_service->received.size();
            answers = {step.answer};
            if (byTheBox) ClickListBox(id);
            else ClickLockItem(id);
            EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.size() > boxesBefore; }, 10000));
            QApplication::processEvents();
            Outcome o;
            for (size_t i = boxesBefore; i < boxes.size(); ++i) o.questions.push_back(boxes[i].prompt);
            o.stored = StoredLocked(id);
            o.cell = CellLocked(id);
            o.itemTicked = LockItem().Checked();
            o.itemImage = LockItem().ImageKey();
            o.lockedEntries = LogCount(id, "Frontend locked");
            o.unlockedEntries = LogCount(id, "Frontend unlocked");
            o.sent = CommandsSince(receivedBefore);
            return o;
        };
        const Outcome pane = runRoad(byPane, false);
        const Outcome box = runRoad(byBox, true);
        EXPECT_EQ(box, pane);
        ASSERT_EQ(box.questions.size(), 1u);
        EXPECT_EQ(box.questions[0].substr(0, step.question.size()), step.question);
        EXPECT_EQ(box.stored, step.lockedAfter);
        // The box shows what is stored, after a No too.
        EXPECT_EQ(box.cell, step.lockedAfter);
        EXPECT_EQ(box.itemTicked, step.lockedAfter);
        EXPECT_EQ(box.itemImage, step.lockedAfter ? "IMG_LOCKED" : "IMG_UNLOCKED");
        EXPECT_EQ(CurrentRow::Of(*List()), RowOf(byBox));
    }
    EXPECT_EQ(LogCount(byBox, "Frontend locked"), 1);
    EXPECT_EQ(LogCount(byBox, "Frontend unlocked"), 1);
}

TEST_F(LockAndRevokeRoadsTest, TheBoxOfAnotherRowLocksThatRowsFrontend) {
    const int32_t first = AddFrontend("First");
    const int32_t second = AddFrontend("Second");
    OpenOnFrontendsPage();
    Select(first);
    answers = {Globals::MsgBoxAnswer::Yes};
    ClickListBox(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return StoredLocked(second); }, 10000));
    EXPECT_FALSE(StoredLocked(first));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(CurrentRow::Of(*List()), RowOf(second));
    EXPECT_EQ(m_window->m_UsersFrontendID, second);
    EXPECT_TRUE(LockItem().Checked());
}

TEST_F(LockAndRevokeRoadsTest, ThePaneItemsFollowTheCurrentRowsAndEveryReload) {
    const int32_t locked = AddFrontend("Locked");
    const int32_t open = AddFrontend("Open");
    const int32_t bare = AddFrontend("Bare");
    Globals::ExecuteSQL("UPDATE Frontends SET IsAvailable = 0 WHERE FrontendID = ?", {int64_t{locked}});
    AddVersion(open, {"1.0", true, true});
    AddVersion(open, {"1.1"});
    OpenOnFrontendsPage();

    struct Case {
        const char* name;
        int32_t frontendID;
        bool ticked;
        std::string image;
    };
    const Case cases[] = {
        {"a locked frontend", locked, true, "IMG_LOCKED"},
        {"an open frontend", open, false, "IMG_UNLOCKED"},
        {"the locked one again", locked, true, "IMG_LOCKED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Select(c.frontendID);
        EXPECT_TRUE(LockItem().Enabled());
        EXPECT_EQ(LockItem().Checked(), c.ticked);
        EXPECT_EQ(LockItem().ImageKey(), c.image);
    }

    // Another panel locks the open frontend; the reload shows it on the item.
    Select(open);
    Globals::ExecuteSQL("UPDATE Frontends SET IsAvailable = 0 WHERE FrontendID = ?", {int64_t{open}});
    m_window->UpdateFrontends(0);
    EXPECT_TRUE(LockItem().Checked());
    EXPECT_EQ(LockItem().ImageKey(), "IMG_LOCKED");

    // The revoke item follows the versions pane's rows: 1.0 revoked, 1.1 not.
    for (int32_t row : {1, 2, 1}) {
        SCOPED_TRACE(row);
        CurrentRow::Set(*Versions(), row);
        EXPECT_TRUE(RevokeItem().Enabled());
        EXPECT_EQ(RevokeItem().Checked(), row == 1);
    }
    // A frontend without versions leaves no version row to revoke.
    Select(bare);
    EXPECT_FALSE(RevokeItem().Enabled());
    EXPECT_FALSE(RevokeItem().Checked());
}

// Two versions may read alike: the selected row's own version is revoked.
TEST_F(LockAndRevokeRoadsTest, RevokingActsOnTheSelectedRowsVersion) {
    const int32_t id = AddFrontend("Orders");
    const int32_t first = AddVersion(id, {"1.0"});
    const int32_t second = AddVersion(id, {"1.0"});
    const int32_t third = AddVersion(id, {"1.1"});
    OpenOnFrontendsPage();
    Select(id);
    ASSERT_EQ(Versions()->ItemCount(), 3);
    CurrentRow::Set(*Versions(), 2);
    ASSERT_EQ(m_window->SelectedFrontendVersionID(), second);

    answers = {Globals::MsgBoxAnswer::Yes};
    EXPECT_TRUE(m_window->ChangeRevokedState(true));
    auto revoked = [](int32_t versionID) {
        return Jet::ToLong(Globals::GetSingleValueFromQuery(
                   "SELECT Revoked FROM FrontendVersions WHERE FrontendVersionID = " + std::to_string(versionID),
                   0)) != 0;
    };
    EXPECT_FALSE(revoked(first));
    EXPECT_TRUE(revoked(second));
    EXPECT_FALSE(revoked(third));
    EXPECT_EQ(LogCount(id, "Frontend version revoked: 1.0"), 1);
    // The row stays selected and the item shows its state.
    EXPECT_EQ(m_window->SelectedFrontendVersionID(), second);
    EXPECT_TRUE(RevokeItem().Checked());
}
}  // namespace

// Permissions granted through an editor's add picker on the real road: the
// real QAVServer service on a machine root of its own, a scripted workstation
// logged in to it, and the panel's window in process on the same root. The
// administrator opens an editor, presses "Add" under a member list, ticks one
// row in the picker, adds it and saves; the logged-in workstation hears
// "FRONTEND_UPDATED" from the service.
//
// Every dialog is answered from the loop of the dialog above it, and a
// deadline ends any dialog still open, so that a step that cannot answer its
// dialog fails the test instead of holding it.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AddRemoveList.h"
#include "CurrentRow.h"
#include "GridControl.h"
#include "LongVectorList.h"
#include "RealServiceWindowFixture.h"
#include "clsServerMainFrontend.h"
#include "frmAddRemoveList_Add.h"
#include "frmServerMainFrontend.h"
#include "frmServerMainGroup.h"
#include "support/LoadableFrontend.h"

namespace {
// Runs the steps, one per modal window in the order they open, each from the
// loop of the window it answers. When the deadline passes, every modal window
// still open is rejected (its name kept), so that the nested loops end.
class ModalSteps {
public:
    using Step = std::function<void(QWidget*)>;
    ModalSteps(std::vector<Step> steps, int deadlineMs) : m_steps(std::move(steps)) {
        m_poll.setInterval(20);
        QObject::connect(&m_poll, &QTimer::timeout, [this] { Poll(); });
        m_poll.start();
        m_deadline.setSingleShot(true);
        QObject::connect(&m_deadline, &QTimer::timeout, [this] { CloseEverything(); });
        m_deadline.start(deadlineMs);
    }
    size_t Done() const { return m_next; }
    const std::vector<std::string>& LeftOpen() const { return m_leftOpen; }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || m_next >= m_steps.size()) return;
        if (std::find(m_answered.begin(), m_answered.end(), modal) != m_answered.end()) return;
        m_answered.push_back(modal);
        // Run from a timer of its own: the step may open the next window, and
        // a timer whose slot is still running is not fired again by the
        // nested loop, so the poll must have returned by then.
        QTimer::singleShot(0, modal, [step = m_steps[m_next++], modal] { step(modal); });
    }
    void CloseEverything() {
        m_poll.stop();
        for (int guard = 0; guard < 10; ++guard) {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) return;
            m_leftOpen.push_back(modal->metaObject()->className());
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
            else modal->close();
        }
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
    std::vector<QWidget*> m_answered;
    std::vector<std::string> m_leftOpen;
    QTimer m_poll, m_deadline;
};

// Ticks the row of id in the picker as the user does, then adds it with Enter.
void PickAndAdd(QWidget* modal, int32_t id) {
    auto* picker = qobject_cast<frmAddRemoveList_Add*>(modal);
    ASSERT_NE(picker, nullptr) << modal->metaObject()->className();
    LongVectorList& list = picker->List();
    int32_t row = -1;
    for (int32_t i = 0; i < list.ItemCount(); ++i)
        if (list.Item(i) == id) row = i;
    ASSERT_GE(row, 0) << "the picker does not offer " << id;
    ASSERT_TRUE(list.Grid().SetCheck(row + 1, 2, true));
    ASSERT_TRUE(picker->OKButton().isEnabled());
    QTest::keyClick(list.Grid().View(), Qt::Key_Return);
}

class PermissionPickerRoadTest : public RealServiceWindowFixture {
protected:
    static int32_t IdOf(const std::string& sql) {
        return static_cast<int32_t>(Jet::ToLong(Globals::GetSingleValueFromQuery(sql, int64_t{0})));
    }

    // A frontend whose record loads in the editor (a readable source of its own).
    int32_t AddLoadableFrontend(const std::string& name) {
        clsServerMainFrontend record = LoadableFrontend(m_root / "dev/", name);
        auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = 0");
        return record.SaveToRecordset(*rs, true);
    }

    // The scripted workstation logs in; answers its WorkstationID.
    int32_t LogInRoadWorkstation() {
        LogInWorkstation("WS-ROAD");
        if (HasFatalFailure()) return 0;
        int32_t workstation = 0;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                Globals::ForceDBRefresh();
                workstation = IdOf("SELECT WorkstationID FROM Workstations WHERE ComputerName = 'WS-ROAD'");
                return workstation > 0;
            },
            15000))
            << m_server.Log();
        return workstation;
    }

    void OpenWindowAndDropItsNotices() {
        ASSERT_NO_FATAL_FAILURE(OpenLoggedInWindow());
        // What the window's start-up made the service send is not the change under test.
        while (m_ws.ReceiveCommand("FRONTEND_UPDATED", 50)) {
        }
    }

    // The fields of the first "FRONTEND_UPDATED" the workstation hears, the
    // window's loop running meanwhile.
    std::optional<std::vector<std::string>> HeardUpdate() {
        std::optional<Probe::Message> notice;
        if (!QTest::qWaitFor(
                [&] {
                    notice = m_ws.ReceiveCommand("FRONTEND_UPDATED", 50);
                    return notice.has_value();
                },
                15000))
            return std::nullopt;
        return notice->Fields();
    }
};

constexpr int DialogDeadlineMs = 30000;

TEST_F(PermissionPickerRoadTest, AWorkstationAddedToAGroupHearsOfItsFrontends) {
    Globals::ExecuteSQL("INSERT INTO Frontends (FrontendName) VALUES ('Orders')");
    Globals::ExecuteSQL("INSERT INTO Frontends (FrontendName) VALUES ('Stock')");
    Globals::ExecuteSQL("INSERT INTO Groups (GroupName) VALUES ('Road')");
    const int32_t group = IdOf("SELECT GroupID FROM Groups WHERE GroupName = 'Road'");
    Globals::ExecuteSQL("INSERT INTO FrontendGroups (FrontendID, GroupID) SELECT FrontendID, ? FROM Frontends",
                        {int64_t{group}});
    const int32_t workstation = LogInRoadWorkstation();
    ASSERT_GT(workstation, 0);
    ASSERT_NO_FATAL_FAILURE(OpenWindowAndDropItsNotices());
    m_window->tabMain->setCurrentIndex(frmServerMain::TabGroups);
    m_window->UpdateGroups(group);
    ASSERT_EQ(m_window->grdGroups->Value(CurrentRow::Of(*m_window->grdGroups), 1).ToLong(), group);

    ModalSteps steps({[](QWidget* modal) {
                          auto* editor = qobject_cast<frmServerMainGroup*>(modal);
                          ASSERT_NE(editor, nullptr) << modal->metaObject()->className();
                          editor->arlWorkstations->AddButton().click();  // the picker's step runs in its loop
                          editor->cmdOK->click();
                      },
                      [&](QWidget* modal) { PickAndAdd(modal, workstation); }},
                     DialogDeadlineMs);
    m_window->EditGroup();

    EXPECT_EQ(steps.Done(), 2u);
    EXPECT_TRUE(steps.LeftOpen().empty()) << ::testing::PrintToString(steps.LeftOpen());
    EXPECT_EQ(IdOf("SELECT count(*) FROM GroupWorkstations WHERE GroupID = " + std::to_string(group) +
                   " AND WorkstationID = " + std::to_string(workstation)),
              1);
    // Two frontends granted to the group: one notice for all of them.
    EXPECT_EQ(HeardUpdate(), std::vector<std::string>{"0"}) << m_server.Log() << LogText();
}

TEST_F(PermissionPickerRoadTest, AUserGrantedAFrontendInItsEditorIsAnnouncedToTheWorkstation) {
    const int32_t frontend = AddLoadableFrontend("Orders");
    ASSERT_GT(frontend, 0);
    Globals::ExecuteSQL("INSERT INTO Users (WindowsUsername, FullName) VALUES ('CORP\\anna', 'Anna Smith')");
    const int32_t user = IdOf("SELECT UserID FROM Users WHERE WindowsUsername = 'CORP\\anna'");
    ASSERT_GT(user, 0);
    ASSERT_GT(LogInRoadWorkstation(), 0);
    ASSERT_NO_FATAL_FAILURE(OpenWindowAndDropItsNotices());
    m_window->tabMain->setCurrentIndex(frmServerMain::TabFrontends);
    m_window->UpdateFrontends(frontend);
    ASSERT_EQ(m_window->grdFrontends->Value(CurrentRow::Of(*m_window->grdFrontends), 1).ToLong(), frontend);

    ModalSteps steps({[](QWidget* modal) {
                          auto* editor = qobject_cast<frmServerMainFrontend*>(modal);
                          ASSERT_NE(editor, nullptr) << modal->metaObject()->className();
                          editor->tabMain->setCurrentIndex(2);
                          editor->arlUsers->AddButton().click();
                          editor->cmdOK->click();
                      },
                      [&](QWidget* modal) { PickAndAdd(modal, user); }},
                     DialogDeadlineMs);
    m_window->EditFrontend();

    EXPECT_EQ(steps.Done(), 2u);
    EXPECT_TRUE(steps.LeftOpen().empty()) << ::testing::PrintToString(steps.LeftOpen());
    EXPECT_EQ(m_boxes.boxes.size(), 1u) << "the permissions question";
    EXPECT_EQ(IdOf("SELECT count(*) FROM FrontendUsers WHERE FrontendID = " + std::to_string(frontend) +
                   " AND UserID = " + std::to_string(user)),
              1);
    EXPECT_EQ(HeardUpdate(), std::vector<std::string>{std::to_string(frontend)}) << m_server.Log() << LogText();
}
}  // namespace

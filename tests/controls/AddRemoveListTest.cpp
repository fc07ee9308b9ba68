// The add/remove list and its picker, driven as a user would through a host
// form that answers the lookups.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QVBoxLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <map>
#include <string>
#include <vector>

#include "AddRemoveList.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "GridControl.h"
#include "IdLists.h"
#include "LongVectorList.h"
#include "common/widgets/ModalHelper.h"
#include "frmAddRemoveList_Add.h"

namespace {

// A host form: the list above a text box (the control after it), all and
// chosen identifiers, names from a table.
struct Host {
    // The form comes first among the members, so it is built before the controls that take it as
    // their parent. It owns all three, which is why the class holds plain pointers and its
    // destructor deletes none of them.
    QWidget form;
    QLineEdit* before = new QLineEdit(&form);
    AddRemoveList* list;
    QLineEdit* after = new QLineEdit(&form);
    std::vector<int32_t> all;
    std::vector<int32_t> chosen;
    std::map<int32_t, std::string> names = {{1, "Ann"}, {2, "Bob"}, {3, "Cid"}, {4, "Dee"}};
    std::vector<std::string> errors;

    // By the time the constructor returns, the list has asked for its identifiers once and shows
    // them. Anything that has to be in place for that first lookup, such as a log file path, must
    // be set before a Host is made. Icon type 1 is the one whose captions say "User".
    Host(std::vector<int32_t> allIds, std::vector<int32_t> chosenIds, int32_t iconType = 1)
        : list(new AddRemoveList(&form)), all(std::move(allIds)), chosen(std::move(chosenIds)) {
        // The chain before, list, after is set explicitly because the Tab tests enter the list
        // from the control behind it.
        QWidget::setTabOrder(before, list);
        QWidget::setTabOrder(list, after);
        list->setGeometry(0, 30, 300, 200);
        after->move(0, 240);
        list->IconType(iconType);
        // The first argument receives the chosen identifiers and the second all of them. Nothing
        // writes back into the host's vectors, so after an add or a remove the tests read
        // SelectedIDs() from the list, not chosen.
        list->LookupIDs = [this](LongVector& selected, LongVector& every) {
            selected = Ids(chosen);
            every = Ids(all);
        };
        // The count() check keeps names[id] from inserting an entry for an unknown identifier.
        // Such an identifier, like the 9 used further down, gets an empty name.
        list->LookupName = [this](int32_t id, std::string& name) { name = names.count(id) ? names[id] : ""; };
        // Errors land in a vector instead of a dialog, which would otherwise wait for a user.
        Globals::ErrorDisplayHooks().ShowErrorDialog = [this](int32_t, const std::string&, const std::string& text,
                                                              const std::string&) { errors.push_back(text); };
        form.resize(320, 280);
        form.show();
        QApplication::processEvents();  // the list's first Refresh
    }
    // The hook is global and its lambda holds this host's address, so it must be reset before the
    // host goes. Left in place, an error in a later test would write into a destroyed object.
    ~Host() { Globals::ErrorDisplayHooks() = Globals::ErrorDisplay{}; }

    GridControl& grid() { return list->Grid(); }
    std::vector<std::string> ShownNames() {
        std::vector<std::string> shown;
        // Grid rows count from 1 up to and including RowCount(), and column 1 holds the name.
        for (int32_t row = 1; row <= grid().RowCount(); ++row) shown.push_back(grid().Value(row, 1).ToString());
        return shown;
    }
    // Clicks "Add"; while the picker is open, act does what the user does.
    void Add(std::function<void(frmAddRemoveList_Add&)> act) {
        // The handler is armed before the click because the click is what opens the picker.
        OnNextModal([act](QWidget* modal) {
            auto* picker = qobject_cast<frmAddRemoveList_Add*>(modal);
            ASSERT_NE(nullptr, picker);
            act(*picker);
            // An act that neither accepts nor cancels leaves the picker open; rejecting it here
            // ends the dialog as a cancel, so such an act adds nothing.
            if (picker->isVisible()) picker->reject();
        });
        list->AddButton().click();
    }
    // Focus checks need an active window: without one, hasFocus() is false for each control in the
    // form, whatever setFocus() asked for.
    void Activate() {
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
};

// Ticks a picker row as the user does (through the list's one toggle path).
void Tick(frmAddRemoveList_Add& picker, int32_t index) {
    // The index counts from 0 as the picker's items do, while grid rows count from 1, so index 1
    // ticks row 2. Column 2 holds the check box.
    ASSERT_TRUE(picker.List().Grid().SetCheck(index + 1, 2, true));
}

}  // namespace

// With 3 and 1 chosen out of 1 to 4, the picker offers 2 and 4, and index 1 of that offer is 4,
// "Dee". Adding it also reorders the list: it starts in the host's order 3, 1 and ends as 1, 3, 4.
TEST(AddRemoveList, ShowsTheChosenInTheHostsOrderAndAddsFromThePicker) {
    Host h({1, 2, 3, 4}, {3, 1});
    EXPECT_EQ((std::vector<std::string>{"Cid", "Ann"}), h.ShownNames());
    QSignalSpy changed(h.list, &AddRemoveList::Changed);
    std::vector<std::string> offered;
    std::string caption;
    h.Add([&](frmAddRemoveList_Add& picker) {
        caption = picker.windowTitle().toStdString();
        for (int32_t i = 0; i < picker.List().ItemCount(); ++i) {
            offered.push_back(picker.List().Grid().Value(i + 1, 1).ToString());
        }
        // The OK button follows the ticks: disabled with none, enabled as soon as one row has one.
        EXPECT_FALSE(picker.OKButton().isEnabled());
        Tick(picker, 1);
        EXPECT_TRUE(picker.OKButton().isEnabled());
        picker.OKButton().click();
    });
    EXPECT_EQ("Add User(s)", caption);
    EXPECT_EQ((std::vector<std::string>{"Bob", "Dee"}), offered);
    EXPECT_EQ((std::vector<int32_t>{1, 3, 4}), Values(h.list->SelectedIDs()));
    EXPECT_EQ((std::vector<std::string>{"Ann", "Cid", "Dee"}), h.ShownNames());
    // The added row, now row 3, becomes both the selection and the current row. That selection is
    // what enables "Remove" below.
    EXPECT_EQ((std::vector<int32_t>{3}), h.grid().SelectedRows());
    EXPECT_EQ(3, h.grid().Row());
    EXPECT_TRUE(h.list->RemoveButton().isEnabled());
    // The list lets go of its picker once the dialog is over, so the picker is only reachable from
    // inside the act callback.
    EXPECT_EQ(nullptr, h.list->Picker());
}

// The type name is built into the caption as "Add " + name + "(s)". Type 0 has an empty name,
// giving "Add (s)", and it is also the one case whose rows carry no icon.
TEST(AddRemoveList, CaptionsFollowTheIconType) {
    struct Case {
        int32_t iconType;
        const char* caption;
        const char* typeName;
    } cases[] = {{1, "Add User(s)", "User"}, {2, "Add Workstation(s)", "Workstation"}, {3, "Add Group(s)", "Group"},
                 {0, "Add (s)", ""}};
    for (const Case& c : cases) {
        Host h({1, 2}, {}, c.iconType);
        EXPECT_EQ(c.typeName, h.list->TypeName());
        std::string caption;
        bool iconShown = false;
        // Nothing is chosen, so both identifiers are offered and the picker has a first row to
        // read the icon from. The Qt model counts from 0, so its row 0 is grid row 1. The values
        // are copied out because they are compared after the picker has closed.
        h.Add([&](frmAddRemoveList_Add& picker) {
            caption = picker.windowTitle().toStdString();
            iconShown = picker.List().Grid().View()->model()->index(0, 0).data(Qt::DecorationRole).isValid();
        });
        EXPECT_EQ(c.caption, caption);
        EXPECT_EQ(c.iconType != 0, iconShown);
    }
}

// Three ways out are tried: the Cancel button and Escape, each with a row ticked, and the close
// box with none. The order 3, 1 must survive too, since a completed add would have put 1 before 3.
TEST(AddRemoveList, CancelOrNothingTickedChangesNothing) {
    Host h({1, 2, 3, 4}, {3, 1});
    h.grid().ClearSelection();
    // The spy is attached after the host's first refresh, so it counts only signals that the three
    // cancelled pickers cause.
    QSignalSpy changed(h.list, &AddRemoveList::Changed);
    h.Add([](frmAddRemoveList_Add& picker) {
        Tick(picker, 0);
        picker.CancelButton().click();
    });
    h.Add([](frmAddRemoveList_Add& picker) { picker.close(); });  // the close box, nothing ticked
    h.Add([](frmAddRemoveList_Add& picker) {
        Tick(picker, 0);
        QTest::keyClick(picker.List().Grid().View(), Qt::Key_Escape);
    });
    EXPECT_EQ((std::vector<int32_t>{3, 1}), Values(h.list->SelectedIDs()));
    EXPECT_TRUE(h.grid().SelectedRows().empty());
    EXPECT_EQ(0, changed.count());
}

TEST(AddRemoveList, EverythingChosenGivesAnEmptyPickerThatCannotAdd) {
    Host h({1, 2}, {1, 2});
    // Both start values are the opposite of what is expected, so the test fails if the picker
    // never opens and the callback does not run.
    int32_t rows = -1;
    bool canAdd = true;
    h.Add([&](frmAddRemoveList_Add& picker) {
        rows = picker.List().ItemCount();
        // Space would tick a row and Return would accept the dialog. With no rows there is nothing
        // to tick, so Return must leave the picker open, which the visibility check confirms.
        QTest::keyClick(picker.List().Grid().View(), Qt::Key_Space);
        QTest::keyClick(picker.List().Grid().View(), Qt::Key_Return);
        canAdd = picker.OKButton().isEnabled();
        EXPECT_TRUE(picker.isVisible());
    });
    EXPECT_EQ(0, rows);
    EXPECT_FALSE(canAdd);
    EXPECT_EQ((std::vector<int32_t>{1, 2}), Values(h.list->SelectedIDs()));
}

TEST(AddRemoveList, PickerKeepsItsOpeningSizeAndAddsOnEnter) {
    Host h({1, 2, 3}, {});
    QSize opening, shrunk;
    h.Add([&](frmAddRemoveList_Add& picker) {
        opening = picker.size();
        // Half of 297 x 229 is below the opening size, which acts as the minimum, so the picker
        // stays as it was. Growing by 50 x 40 is then taken exactly.
        picker.resize(opening.width() / 2, opening.height() / 2);
        shrunk = picker.size();
        picker.resize(opening.width() + 50, opening.height() + 40);
        EXPECT_EQ(opening + QSize(50, 40), picker.size());
        // Nothing is chosen, so index 2 is identifier 3. Return pressed in the grid then accepts,
        // as a click on OK would.
        Tick(picker, 2);
        QTest::keyClick(picker.List().Grid().View(), Qt::Key_Return);
    });
    // A twip is 1/1440 inch, so at 96 dots per inch 15 twips make a pixel: 4455 / 15 = 297 and
    // 3435 / 15 = 229.
    EXPECT_EQ(QSize(297, 229), opening);  // 4455 x 3435 twips
    EXPECT_EQ(opening, shrunk);
    EXPECT_EQ((std::vector<int32_t>{3}), Values(h.list->SelectedIDs()));
}

TEST(AddRemoveList, TabInThePickerGoesToAddOnlyWhenARowIsTicked) {
    Host h({1, 2, 3}, {});
    std::vector<std::string> focused;
    h.Add([&](frmAddRemoveList_Add& picker) {
        // The focus widget is only meaningful once the picker is the active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&picker));
        QTreeView* view = picker.List().Grid().View();
        // Each press starts from the grid again, so the three results do not depend on where the
        // previous one left the focus.
        const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
            view->setFocus();
            QTest::keyClick(view, key, modifiers);
            QWidget* now = QApplication::focusWidget();
            focused.push_back(now == &picker.OKButton() ? "Add" : now == &picker.CancelButton() ? "Cancel" : "other");
        };
        // Nothing is ticked yet, so the add button is disabled, cannot take the focus and is
        // passed over in favour of Cancel. After the tick the same key stops at the add button,
        // while Shift+Tab goes to Cancel even then.
        press(Qt::Key_Tab, Qt::NoModifier);
        Tick(picker, 0);
        press(Qt::Key_Tab, Qt::NoModifier);
        press(Qt::Key_Backtab, Qt::ShiftModifier);
    });
    EXPECT_EQ((std::vector<std::string>{"Cancel", "Add", "Cancel"}), focused);
}

// The chosen identifiers are 1 to 4 in order, so row n holds identifier n. Rows 1 and 3 check that
// removing one row does not shift the next target: taking row 1 and then the new row 3 would
// remove 4 and leave 2, 3 instead of 2, 4. The other cases are neighbours, the last row and the
// whole list.
TEST(AddRemoveList, RemovesTheSelectedRows) {
    struct Case {
        std::vector<int32_t> selectedRows;
        std::vector<int32_t> left;
    } cases[] = {{{1, 3}, {2, 4}}, {{2, 3}, {1, 4}}, {{4}, {1, 2, 3}}, {{1, 2, 3, 4}, {}}};
    for (const Case& c : cases) {
        Host h({1, 2, 3, 4}, {1, 2, 3, 4});
        // Clearing first makes the case's rows the whole selection, whatever the list selected
        // when it was filled.
        h.grid().ClearSelection();
        h.grid().SelectRows(c.selectedRows);
        ASSERT_TRUE(h.list->RemoveButton().isEnabled());
        QSignalSpy changed(h.list, &AddRemoveList::Changed);
        h.list->RemoveButton().click();
        EXPECT_EQ(c.left, Values(h.list->SelectedIDs()));
        EXPECT_EQ(static_cast<int32_t>(c.left.size()), h.grid().RowCount());
        // Only at least one signal is required; how many a removal of several rows sends is left
        // open.
        EXPECT_GE(changed.count(), 1);
        // No row stays selected after a removal, so "Remove" goes grey until the user selects
        // again.
        EXPECT_FALSE(h.list->RemoveButton().isEnabled());
    }
}

TEST(AddRemoveList, TabLeavesForwardToAddAndBackwardThroughTheHost) {
    Host h({1, 2, 3}, {1, 2});
    h.Activate();
    // On Shift+Tab the list only emits FocusPrevious and leaves the move to its host. No one acts
    // on the signal here, so the view must still have the focus afterwards.
    QSignalSpy previous(h.list, &AddRemoveList::FocusPrevious);
    QTreeView* view = h.grid().View();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(1, previous.count());
    EXPECT_TRUE(view->hasFocus());
    std::vector<std::pair<int, int>> keys;
    // A key sent with a modifier also brings a press of the modifier itself. Codes 16 to 18 are
    // skipped so that only the two keys under test are compared: Ctrl+Tab as 9 with shift 2, and A
    // as 65 with shift 0.
    QObject::connect(h.list, &AddRemoveList::KeyDown, [&](int code, int shift) {
        if (code < 16 || code > 18) keys.emplace_back(code, shift);
    });
    QTest::keyClick(view, Qt::Key_Tab, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_A);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{9, 2}, {65, 0}}), keys);  // Tab and Shift+Tab are the list's own
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_TRUE(h.list->AddButton().hasFocus());

    // Shift+Tab from the control after the list comes in on "Remove" when it is
    // enabled, else on "Add".
    for (bool withSelection : {false, true}) {
        h.grid().ClearSelection();
        if (withSelection) h.grid().SelectRows({1});
        ASSERT_EQ(withSelection, h.list->RemoveButton().isEnabled());
        h.after->setFocus();
        QTest::keyClick(h.after, Qt::Key_Backtab, Qt::ShiftModifier);
        // Focus changes still waiting in the event queue are carried out before the focus is read.
        QApplication::processEvents();
        EXPECT_TRUE((withSelection ? h.list->RemoveButton() : h.list->AddButton()).hasFocus()) << withSelection;
    }
}

TEST(AddRemoveList, DisabledGreysTheListAndBothButtons) {
    Host h({1, 2}, {1, 2});
    // A row is selected so that "Remove" would be enabled; finding it grey below is then due to
    // Enabled(false) and not to an empty selection.
    h.grid().SelectRows({1});
    h.list->Enabled(false);
    EXPECT_FALSE(h.list->Enabled());
    EXPECT_FALSE(h.grid().isEnabled());
    EXPECT_FALSE(h.list->AddButton().isEnabled());
    EXPECT_FALSE(h.list->RemoveButton().isEnabled());
    EXPECT_EQ(QApplication::palette().color(QPalette::Button), h.grid().BackColor());
    // The selection is dropped while the list is disabled. Enabling must work out the state of
    // "Remove" from the present selection, not bring back the state from before.
    h.grid().ClearSelection();
    h.list->Enabled(true);
    EXPECT_TRUE(h.list->AddButton().isEnabled());
    EXPECT_FALSE(h.list->RemoveButton().isEnabled());
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), h.grid().BackColor());
}

TEST(AddRemoveList, ChosenIdentifierMissingFromAllIsReportedAndStillShown) {
    TempDir folder;
    // The path is set before the host is built because the check runs in the list's first refresh,
    // inside the constructor.
    Globals::SetLogFilePath(folder / "test.log");
    Host h({1, 2}, {1, 9});
    Globals::SetLogFilePath("");
    ASSERT_EQ(1u, h.errors.size());
    const std::string logged = ReadFileText(folder / "test.log");
    EXPECT_NE(std::string::npos, logged.find("from Util.ErrAssert"));
    EXPECT_NE(std::string::npos, logged.find("Assert failed: Items are selected set that do not exist in all set"));
    EXPECT_EQ("Assert failed: Items are selected set that do not exist in all set", h.errors[0]);
    // Identifier 9 keeps its row, although the host's lookup gives it an empty name.
    EXPECT_EQ(2, h.grid().RowCount());
}

TEST(AddRemoveList, SelectedNamesAndIcons) {
    Host h({1, 2, 3, 4}, {4, 2}, 2);
    StringVector names = h.list->SelectedNames();
    // The names follow the shown order 4, 2, not the order of all identifiers.
    EXPECT_EQ("Dee|Bob", names.ToString("|"));
    // Equal cache keys mean the rows share the grid's image 2, the one that belongs to icon type
    // 2, rather than merely similar pictures.
    const qint64 workstation = h.grid().Image(2)->cacheKey();
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(workstation,
                  h.grid().View()->model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey());
    }
    // SelectedIDs() hands out a copy, so adding 7 to it leaves the list at two. Callers cannot
    // change the choice this way.
    LongVector copy = h.list->SelectedIDs();
    copy.Add(7);
    EXPECT_EQ(2, h.list->SelectedIDs().Count());
}

// The frontend editor puts three lists on one tab: each keeps its list and
// both buttons, whether the layout sizes the tab or the tab is made small.
TEST(AddRemoveList, TakesItsRoomInALayout) {
    QWidget tab;
    auto* layout = new QVBoxLayout(&tab);
    std::vector<AddRemoveList*> lists;
    for (int i = 0; i < 3; ++i) {
        // The lists are made without a parent; adding them to the layout makes them children of
        // the tab, which then deletes them.
        lists.push_back(new AddRemoveList);
        layout->addWidget(lists.back());
    }
    layout->addWidget(new QLineEdit);
    for (AddRemoveList* list : lists) {
        EXPECT_TRUE(list->sizeHint().isValid());
        // The minimum height must cover the button row and leave more than 20 pixels for the grid.
        EXPECT_GT(list->minimumSizeHint().height(), list->AddButton().height() + 20);
        EXPECT_GE(list->sizeHint().height(), list->minimumSizeHint().height());
    }
    tab.show();
    // The invalid QSize() stands for the first pass, in which the layout alone sizes the tab. The
    // second asks for 100 x 100, too little for three lists, and the layout's minimum has to hold
    // against it.
    for (const QSize& size : {QSize(), QSize(100, 100)}) {
        if (size.isValid()) tab.resize(size);
        QApplication::processEvents();
        for (AddRemoveList* list : lists) {
            EXPECT_GE(list->height(), list->minimumSizeHint().height());
            EXPECT_GE(list->Grid().height(), 20);
            for (QPushButton* button : {&list->AddButton(), &list->RemoveButton()}) {
                // A button's geometry is relative to its parent, so the comparison with the list's
                // own rectangle shows that no button is cut off at an edge.
                EXPECT_TRUE(list->rect().contains(button->geometry())) << button->text().toStdString();
                EXPECT_GE(button->width(), button->minimumSizeHint().width()) << button->text().toStdString();
            }
        }
    }
}

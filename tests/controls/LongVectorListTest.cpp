// The identifier check list: loading, ticking by the user and by the host,
// the modification rule for disabled rows, keys, icons and styles.
#include <gtest/gtest.h>

#include <QFont>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <string>
#include <vector>

#include "GridControl.h"
#include "IdLists.h"
#include "GridView.h"
#include "ListImages.h"
#include "LongVectorList.h"
#include "PropertyBag.h"

namespace {

// A host form with the list: names "#<id>", a record of the CanModify
// questions, and an optional answer of its own.
struct Host {
    // Must stay before the spy: members are initialised in the order of declaration, and the spy
    // connects to the list when it is made.
    LongVectorList list;
    std::vector<std::pair<int32_t, bool>> asked;  // (Index, the list's answer)
    // While this is empty the list's own answer stands; a value overrides it for every row.
    std::optional<bool> answer;
    QSignalSpy changed{&list, &LongVectorList::Changed};

    // The lookups are set before Load, so the names can be had when the rows are first read. They
    // hold this, so a Host must stay where it was made.
    explicit Host(std::initializer_list<int32_t> ids) {
        list.LookupName = [](int32_t, int32_t id, std::string& name) { name = "#" + std::to_string(id); };
        list.CanModify = [this](int32_t index, bool& can) {
            // Recorded before the host's answer is put in, so asked shows what the list itself
            // would have decided.
            asked.emplace_back(index, can);
            if (answer) can = *answer;
        };
        list.resize(240, 160);
        list.show();
        list.Load(Ids(ids));
    }

    QTreeView* view() { return list.Grid().View(); }
    // Column 0 carries name, icon and font, column 1 the check box. The index is zero-based like
    // the list's rows.
    QModelIndex Cell(int32_t index, int column) { return view()->model()->index(index, column); }
    // What the grid shows, as against ItemChecked, which is what the list holds. Tests check both,
    // because one could change without the other.
    bool ShownTicked(int32_t index) { return Cell(index, 1).data(Qt::CheckStateRole).toInt() == Qt::Checked; }

    void ClickCheckBox(int32_t index) {
        const QRect box = static_cast<GridView*>(view())->CheckIndicatorRect(Cell(index, 1));
        // An empty rectangle would send the click to a meaningless point. The ASSERT leaves only
        // this helper, and the calling test runs on.
        ASSERT_FALSE(box.isEmpty());
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, box.center());
    }
    void DoubleClickText(int32_t index) {
        const QPoint at = view()->visualRect(Cell(index, 0)).center();
        // A user's double click reaches the view as a plain click first, so both are sent.
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, at);
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(view(), key, modifiers); }
};

}  // namespace

TEST(LongVectorList, RepeatedIdentifiersAreRowsOfTheirOwn) {
    Host h({5, 7, 5});
    EXPECT_EQ(3, h.list.ItemCount());
    EXPECT_EQ("#7", h.Cell(1, 0).data().toString().toStdString());
    // Row 2 is the second 5. The result has one 5, for the one ticked row.
    h.ClickCheckBox(2);
    EXPECT_TRUE(h.list.ItemChecked(2));
    EXPECT_EQ((std::vector<int32_t>{5}), Values(h.list.SelectedItemValues()));
    EXPECT_GE(h.changed.count(), 1);

    // Set by identifier, a 5 ticks only the first row that has it. The user's tick on row 2 goes,
    // because the new selection replaces the old one.
    h.list.SelectedItemValues(Ids({5}));
    EXPECT_EQ((std::vector<bool>{true, false, false}),
              (std::vector<bool>{h.list.ItemChecked(0), h.list.ItemChecked(1), h.list.ItemChecked(2)}));
    h.list.SelectedItemValues(Ids({7, 99}));  // 99 is not in the list
    EXPECT_EQ((std::vector<int32_t>{7}), Values(h.list.SelectedItemValues()));
    EXPECT_TRUE(h.ShownTicked(1));
    EXPECT_FALSE(h.ShownTicked(0));
}

TEST(LongVectorList, DisabledUntickedRowRefusesEveryToggle) {
    Host h({1, 2, 3});
    h.list.ItemEnabled(1, false);
    // Space acts on the current row, so it must be the disabled one.
    h.list.Row(1);
    h.ClickCheckBox(1);
    h.DoubleClickText(1);
    h.list.Row(1);
    h.Key(Qt::Key_Space);
    EXPECT_FALSE(h.list.ItemChecked(1));
    EXPECT_FALSE(h.ShownTicked(1));
    // Check box, double click and space must each ask the host. A double click may ask more than
    // once, hence at least three.
    ASSERT_GE(h.asked.size(), 3u);
    for (const auto& [index, can] : h.asked) {
        EXPECT_EQ(1, index);
        EXPECT_FALSE(can);
    }

    // The host's answer has the last word: the same key on the same row now ticks it.
    h.answer = true;  // the host allows it after all
    h.Key(Qt::Key_Space);
    EXPECT_TRUE(h.list.ItemChecked(1));
    EXPECT_TRUE(h.ShownTicked(1));
}

TEST(LongVectorList, DisabledTickedRowCanBeUntickedOnceWhenAllowed) {
    Host h({1, 2});
    h.list.AllowUncheckingDisabled = true;
    h.list.ItemChecked(0, true);
    h.list.ItemEnabled(0, false);
    h.list.Row(0);
    // The first space may untick the disabled row. From then on it is disabled and unticked, so
    // neither key nor click can tick it again.
    h.Key(Qt::Key_Space);
    EXPECT_FALSE(h.list.ItemChecked(0));
    h.Key(Qt::Key_Space);
    h.ClickCheckBox(0);
    EXPECT_FALSE(h.list.ItemChecked(0));
}

TEST(LongVectorList, UncheckDisabledItemsShowsTheNewTicksAtOnce) {
    Host h({1, 2, 3});
    h.list.SelectedItemValues(Ids({1, 2, 3}));
    h.list.ItemEnabled(0, false);
    h.list.ItemEnabled(2, false);
    // The ticks must be on screen beforehand, or their absence below would prove nothing.
    ASSERT_TRUE(h.ShownTicked(0));
    // Only rows 0 and 2 are disabled, so identifier 2 in row 1 keeps its tick.
    h.list.UncheckDisabledItems();
    EXPECT_EQ((std::vector<int32_t>{2}), Values(h.list.SelectedItemValues()));
    // Read from the model with no event run in between, so the grid must know the new state by the
    // time the call returns.
    EXPECT_FALSE(h.ShownTicked(0));
    EXPECT_FALSE(h.ShownTicked(2));
    EXPECT_TRUE(h.ShownTicked(1));
}

TEST(LongVectorList, HostWritesShowAtOnceWithoutChanged) {
    Host h({1, 2});
    h.list.ItemChecked(1, true);
    EXPECT_TRUE(h.ShownTicked(1));
    h.list.ItemEnabled(0, false);
    const QFont font = h.Cell(0, 0).data(Qt::FontRole).value<QFont>();
    EXPECT_TRUE(font.strikeOut());
    EXPECT_EQ(QColor(0x80, 0x80, 0x80), h.Cell(0, 0).data(Qt::ForegroundRole).value<QColor>());
    EXPECT_FALSE(h.Cell(1, 0).data(Qt::FontRole).value<QFont>().strikeOut());
    // Changed tells of the user's ticks, not of the host's own writes. The spy has listened since
    // before Load, so loading is silent as well.
    EXPECT_EQ(0, h.changed.count());
}

// A disabled row that stays ticked (a file every version carries) is fixed,
// not left out: grey without the strike, whichever order the two writes come in.
TEST(LongVectorList, ADisabledTickedRowIsGreyButNotStruckThrough) {
    Host h({1, 2, 3});
    // Row 0 is ticked and then disabled, row 1 the other way round, row 2 only disabled. The
    // strike must follow from the final state, so rows 0 and 1 have to look alike. Ticking row 1
    // also shows that the host may tick a disabled row.
    h.list.ItemChecked(0, true);
    h.list.ItemEnabled(0, false);
    h.list.ItemEnabled(1, false);
    h.list.ItemChecked(1, true);
    h.list.ItemEnabled(2, false);
    const struct {
        int row;
        bool struck;
    } rows[] = {{0, false}, {1, false}, {2, true}};
    for (const auto& r : rows) {
        EXPECT_EQ(h.Cell(r.row, 0).data(Qt::FontRole).value<QFont>().strikeOut(), r.struck) << r.row;
        EXPECT_EQ(QColor(0x80, 0x80, 0x80), h.Cell(r.row, 0).data(Qt::ForegroundRole).value<QColor>()) << r.row;
    }
}

TEST(LongVectorList, DisabledModeChangesOnlyTheColours) {
    Host h({1, 2});
    h.list.DisabledMode(true);
    EXPECT_TRUE(h.list.DisabledMode());
    EXPECT_EQ(QApplication::palette().color(QPalette::Button), h.list.Grid().BackColor());
    h.list.Row(0);
    // The mode greys the background but takes no input away: space still ticks.
    h.Key(Qt::Key_Space);
    EXPECT_TRUE(h.list.ItemChecked(0));
    h.list.DisabledMode(false);
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), h.list.Grid().BackColor());
}

TEST(LongVectorList, KeysReachKeyDownAndOnlyPlainSpaceToggles) {
    QWidget form;
    auto* list = new LongVectorList(&form);
    // A second field gives the focus somewhere to go, should the view let Tab through.
    auto* next = new QLineEdit(&form);
    next->move(0, 170);
    list->resize(240, 160);
    list->Load(Ids({1, 2}));
    form.show();
    form.activateWindow();
    // Only a widget in the active window can have the focus, which is checked further down.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTreeView* view = list->Grid().View();
    view->setFocus();
    std::vector<std::pair<int, int>> keys;
    std::vector<bool> moves;
    QObject::connect(list, &LongVectorList::KeyDown, [&](int code, int shift) {
        if (code < 16 || code > 18) keys.emplace_back(code, shift);  // not the modifier keys themselves
    });
    QObject::connect(list, &LongVectorList::MoveFocus, [&](bool backwards) { moves.push_back(backwards); });
    list->Row(0);
    // Shift+Space is reported through KeyDown but must leave the tick alone.
    QTest::keyClick(view, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_FALSE(list->ItemChecked(0));
    // With Ctrl held, Tab is no request to move the focus.
    QTest::keyClick(view, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(moves.empty());
    QTest::keyClick(view, Qt::Key_Tab);
    QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ((std::vector<bool>{false, true}), moves);
    // Each pair is the key code and the modifiers, 1 for Shift and 2 for Ctrl. Qt sends Shift+Tab
    // as a key of its own, Key_Backtab, but it is reported as 9 with Shift, like a Tab.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{32, 1}, {9, 2}, {9, 0}, {9, 1}}), keys);
    EXPECT_TRUE(view->hasFocus());  // the list moved no focus itself
    // Keys that the list does not treat itself still work in the grid: Down goes from row 0 to 1.
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(1, list->Row());
}

TEST(LongVectorList, EmptyListIgnoresDoubleClickAndSpace) {
    Host h({});
    h.view()->setFocus();
    QTest::mouseDClick(h.view()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    h.Key(Qt::Key_Space);
    // Without a row there is nothing to decide, so the host must not be asked with an index that
    // does not exist.
    EXPECT_TRUE(h.asked.empty());
    EXPECT_EQ(-1, h.list.Row());
}

TEST(LongVectorList, RowIsZeroBased) {
    Host h({4, 5, 6});
    h.list.Row(2);
    EXPECT_EQ(2, h.list.Row());
    // The grid counts its rows from 1, so the list's row 2 is the grid's row 3.
    EXPECT_EQ(3, h.list.Grid().Row());
    h.list.Row(-1);
    EXPECT_EQ(-1, h.list.Row());
}

TEST(LongVectorList, IconsComeFromIconTypeAndTheHost) {
    Host h({1, 2});
    const auto shownIcon = [&](int32_t index) {
        // Copies of one QIcon share its cache key, so equal keys mean the same picture without
        // comparing pixels.
        return h.Cell(index, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey();
    };
    // For row 0 the icon is left as it came in, so IconType stands there; row 1 gets the host's
    // choice.
    h.list.LookupIcon = [](int32_t index, int32_t, int32_t& icon) {
        if (index == 1) icon = ListImages::DatabaseFile;
    };
    h.list.IconType(ListImages::File);
    EXPECT_EQ(h.list.Grid().Image(ListImages::File)->cacheKey(), shownIcon(0));
    EXPECT_EQ(h.list.Grid().Image(ListImages::DatabaseFile)->cacheKey(), shownIcon(1));
    h.list.IconType(0);
    // Type 0 means no icon at all. Only row 0 is asked, since the host still names one for row 1.
    EXPECT_FALSE(h.Cell(0, 0).data(Qt::DecorationRole).isValid());
}

TEST(LongVectorList, PropertyBagRoundTrip) {
    LongVectorList source;
    // All three values differ from what a new list has, so a property lost on the way would show
    // in the copy.
    source.IconType(3);
    source.AllowUncheckingDisabled = true;
    source.DisabledMode(true);
    PropertyBag bag;
    source.WriteProperties(bag);
    EXPECT_EQ((std::vector<std::string>{"IconType", "AllowUncheckingDisabled", "DisabledMode"}), bag.Names());
    LongVectorList copy;
    copy.ReadProperties(bag);
    EXPECT_EQ(3, copy.IconType());
    EXPECT_TRUE(copy.AllowUncheckingDisabled);
    EXPECT_TRUE(copy.DisabledMode());
}

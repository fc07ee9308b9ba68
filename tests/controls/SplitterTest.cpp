// The splitter: its positions in the three resize modes, the limits and the
// refusals, the layout of its two panes and dragging the bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

#include "PropertyBag.h"
#include "Splitter.h"
#include "support/RaisedError.h"

namespace {

// A splitter of the given size with two panes, shown (offscreen).
struct Split {
    // The panes are created before the splitter is shown, because a child added to a visible
    // widget stays hidden until it is shown itself. The second pane is placed at x = 500 in both
    // branches, so only the order of creation differs.
    explicit Split(int width, int height = 100, bool secondPlacedFirst = false) {
        splitter = std::make_unique<Splitter>();
        splitter->resize(width, height);
        // The host's order of the panes does not decide which comes first.
        if (secondPlacedFirst) {
            second = new QWidget(splitter.get());
            second->move(500, 0);
            first = new QWidget(splitter.get());
        } else {
            first = new QWidget(splitter.get());
            second = new QWidget(splitter.get());
            second->move(500, 0);
        }
        splitter->show();
    }
    // The bar's place along the split: its y when the panes are stacked, its x when they are side
    // by side.
    int Bar() const { return splitter->VerticalMode() ? splitter->Bar()->y() : splitter->Bar()->x(); }
    std::unique_ptr<Splitter> splitter;
    // Not owned here: the panes are children of the splitter, and Qt deletes them together with
    // it.
    QWidget* first = nullptr;
    QWidget* second = nullptr;
};

TEST(Splitter, NewSplitterKeepsTheProportionInModeTwo) {
    Split s(400);
    EXPECT_EQ(2, s.splitter->ResizeMode());
    EXPECT_FLOAT_EQ(0.5f, s.splitter->PositionVirtual());
    EXPECT_EQ(-1, s.splitter->MinChildSizeFirst());
    EXPECT_FALSE(s.splitter->VerticalMode());
    // Half of 400 is 200. The bar takes 4 pixels from there, so the second pane starts at 204 and
    // has 196 left.
    EXPECT_EQ(200, s.Bar());
    EXPECT_EQ(QRect(0, 0, 200, 100), s.first->geometry());
    EXPECT_EQ(QRect(200, 0, Splitter::BarWidth, 100), s.splitter->Bar()->geometry());
    EXPECT_EQ(QRect(204, 0, 196, 100), s.second->geometry());
    s.splitter->resize(600, 100);
    // The stored fraction stays 0.5, so the bar follows the new width: 0.5 x 600 = 300.
    EXPECT_EQ(300, s.Bar());
    EXPECT_FLOAT_EQ(300.0f, s.splitter->PositionPhysical());
}

TEST(Splitter, ModesZeroAndOneKeepTheirPane) {
    struct Case {
        int32_t mode;
        int firstWidthAfter;   // after growing from 400 to 600
        int secondWidthAfter;
    };
    // Mode 0 keeps the first pane at 150, which leaves 600 - 150 - 4 = 446. Mode 1 keeps the bar
    // 250 from the far end, so it moves to 350 and the second pane stays at 246.
    const Case cases[] = {{0, 150, 446}, {1, 350, 246}};
    for (const Case& c : cases) {
        Split s(400);
        // The position is written while the splitter is still in mode 2, so the change of mode has
        // to convert it without moving the bar.
        s.splitter->PositionPhysical(150);
        s.splitter->ResizeMode(c.mode);
        EXPECT_EQ(150, s.Bar()) << c.mode;
        // The unit depends on the mode: distance from the start in mode 0 (150), distance from the
        // far end in mode 1 (400 - 150 = 250).
        EXPECT_FLOAT_EQ(c.mode == 0 ? 150.0f : 250.0f, s.splitter->PositionVirtual()) << c.mode;
        s.splitter->resize(600, 100);
        EXPECT_EQ(c.firstWidthAfter, s.first->width()) << c.mode;
        EXPECT_EQ(c.secondWidthAfter, s.second->width()) << c.mode;
    }
}

TEST(Splitter, ChangingTheModeKeepsTheBar) {
    Split s(400);
    s.splitter->ResizeMode(0);
    EXPECT_EQ(200, s.Bar());
    EXPECT_FLOAT_EQ(200.0f, s.splitter->PositionVirtual());  // a distance now, no longer a fraction
    s.splitter->ResizeMode(2);
    // Back from a distance to a fraction: 200 / 400 = 0.5.
    EXPECT_FLOAT_EQ(0.5f, s.splitter->PositionVirtual());
}

TEST(Splitter, PositionWritesAndTheirLimits) {
    Split s(400);
    QSignalSpy changed(s.splitter.get(), &Splitter::LayoutChanged);
    // A write that does not move the bar: no check, no event.
    s.splitter->PositionVirtual(0.5f);
    EXPECT_EQ(0, changed.count());
    // Outside the range: error 380, the old value stays.
    EXPECT_EQ(380, ErrorNumberOf([&] { s.splitter->PositionVirtual(0.01f); }));
    // At width 400 the default minimum of 62 and the bar's 4 allow places from 62 to 334. The
    // fraction 0.01 would be 4 and 0.99 would be 396, so both are refused.
    EXPECT_EQ(380, ErrorNumberOf([&] { s.splitter->PositionVirtual(0.99f); }));
    EXPECT_FLOAT_EQ(0.5f, s.splitter->PositionVirtual());
    // Both ends of the range are accepted.
    const float farLimit = 400.0f - Splitter::DefaultMinimum - Splitter::BarWidth;
    // PositionPhysical differs from PositionVirtual beyond the limits: it moves to the nearest
    // end, where the other raises error 380.
    EXPECT_EQ(0, ErrorNumberOf([&] { s.splitter->PositionPhysical(farLimit); }));
    EXPECT_EQ(static_cast<int>(farLimit), s.Bar());
    EXPECT_EQ(0, ErrorNumberOf([&] { s.splitter->PositionPhysical(0); }));  // clamped to the first minimum
    EXPECT_EQ(Splitter::DefaultMinimum, s.Bar());
    EXPECT_EQ(0, ErrorNumberOf([&] { s.splitter->PositionPhysical(5000); }));  // clamped to the far end
    EXPECT_EQ(static_cast<int>(farLimit), s.Bar());
    // Only the presence of events is checked, not how many a move raises.
    EXPECT_GT(changed.count(), 0);
}

TEST(Splitter, MinimumsRefuseValuesBelowOneExceptTheDefault) {
    Split s(400);
    struct Case {
        int32_t value;
        int32_t error;
    };
    const Case cases[] = {{0, 380}, {-2, 380}, {-1, 0}, {1, 0}, {100, 0}};
    for (const Case& c : cases) {
        // Set to 40 before each case, so that a refused value can be seen to leave the old one in
        // place.
        s.splitter->MinChildSizeFirst(40);
        EXPECT_EQ(c.error, ErrorNumberOf([&] { s.splitter->MinChildSizeFirst(c.value); })) << c.value;
        // The default is read back as the -1 that was written, not as the 62 pixels it stands for.
        EXPECT_EQ(c.error ? 40 : c.value, s.splitter->MinChildSizeFirst()) << c.value;
        EXPECT_EQ(c.error, ErrorNumberOf([&] { s.splitter->MinChildSizeSecond(c.value); })) << c.value;
    }
    // A larger minimum pulls the bar inside the new limit.
    s.splitter->MinChildSizeFirst(300);
    // The second minimum is still 100 from the last case, and 300 + 4 + 100 does not fit into 400.
    // The first minimum wins, and the second pane is left with 96.
    EXPECT_EQ(300, s.Bar());
    // With -1 the default minimum applies again, so a write of 0 stops at 62 and no longer at 300.
    s.splitter->MinChildSizeFirst(-1);
    s.splitter->PositionPhysical(0);
    EXPECT_EQ(Splitter::DefaultMinimum, s.Bar());
}

TEST(Splitter, TooNarrowStillLeavesTheSecondPaneAPixel) {
    // Two default minimums and the bar need 62 + 4 + 62 = 128 pixels, so none of these widths can
    // satisfy both panes.
    for (const int width : {100, 60, 10}) {
        Split s(width);
        EXPECT_GE(s.second->width(), 1) << width;
        EXPECT_GE(s.first->width(), 0) << width;
    }
}

TEST(Splitter, PanesInEitherOrderAndStacked) {
    for (const bool reversed : {false, true}) {
        Split s(400, 300, reversed);
        EXPECT_EQ(0, s.first->x()) << reversed;
        EXPECT_EQ(204, s.second->x()) << reversed;
    }
    Split s(200, 400);
    // Side by side, both panes were laid out with y = 0. Moving the second one down first gives
    // the stacked layout a clear order by y.
    s.second->move(0, 500);
    s.splitter->VerticalMode(true);
    EXPECT_EQ(QRect(0, 0, 200, 200), s.first->geometry());
    // The same sums as side by side, on the height: the bar is at 200, and the second pane runs
    // from 204 for 196 pixels.
    EXPECT_EQ(QRect(0, 204, 200, 196), s.second->geometry());
    EXPECT_EQ(Qt::SizeVerCursor, s.splitter->Bar()->cursor().shape());
}

TEST(Splitter, ModeTwoWithoutLengthIgnoresPhysicalWrites) {
    Splitter splitter;
    // With length 0 there is no fraction to be made from 120 pixels, so the write must leave the
    // stored 0.5 alone.
    splitter.resize(0, 0);
    splitter.PositionPhysical(120);
    EXPECT_FLOAT_EQ(0.5f, splitter.PositionVirtual());
}

TEST(Splitter, DraggingKeepsTheGrabbedPointAndStopsAtTheEnds) {
    Split s(400);
    QWidget* bar = s.splitter->Bar();
    // The bar is grabbed 2 pixels from its left edge. That offset has to be kept while dragging,
    // or the bar would jump to the mouse.
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(2, 10));
    // Coordinates are relative to the bar: 50 pixels left of the grabbed point takes it from 200
    // to 150. The event names no changed button but reports the left one as held, as Qt does for a
    // move during a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(2 - 50, 10), bar->mapToGlobal(QPointF(2 - 50, 10)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so the bar can be checked at once.
    QApplication::sendEvent(bar, &move);
    EXPECT_EQ(150, s.Bar());
    // Past the far end: the bar stops at the far limit (not at its last place).
    QMouseEvent far(QEvent::MouseMove, QPointF(1000, 10), bar->mapToGlobal(QPointF(1000, 10)), Qt::NoButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &far);
    // 400 - 62 - 4 = 334. The bar was at 150 before, so a drag that ignored places out of range
    // would show here.
    EXPECT_EQ(400 - Splitter::DefaultMinimum - Splitter::BarWidth, s.Bar());
    // Below the first minimum: snapped to it.
    QMouseEvent near(QEvent::MouseMove, QPointF(-1000, 10), bar->mapToGlobal(QPointF(-1000, 10)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &near);
    EXPECT_EQ(Splitter::DefaultMinimum, s.Bar());
}

TEST(Splitter, ClampVirtualGivesTheNearestAcceptedPosition) {
    Split s(400);
    EXPECT_FLOAT_EQ(0.5f, s.splitter->ClampVirtual(0.5f));
    // The limits as fractions of the width: 62 is the default minimum, and 334 in the next line is
    // 400 - 62 - 4.
    EXPECT_FLOAT_EQ(62.0f / 400.0f, s.splitter->ClampVirtual(0.0f));
    EXPECT_FLOAT_EQ(334.0f / 400.0f, s.splitter->ClampVirtual(3.0f));
    // PositionVirtual would refuse 3.0 itself. The clamped value must pass the same range check,
    // without rounding pushing it over the end.
    EXPECT_EQ(0, ErrorNumberOf([&] { s.splitter->PositionVirtual(s.splitter->ClampVirtual(3.0f)); }));
}

TEST(Splitter, PropertiesRoundTripInTheirOrder) {
    Splitter splitter;
    // Mode, second minimum and direction all differ from those of a new splitter, so the one that
    // reads the bag cannot pass with its defaults.
    splitter.ResizeMode(1);
    splitter.MinChildSizeSecond(80);
    splitter.VerticalMode(true);
    PropertyBag bag;
    splitter.WriteProperties(bag);
    // The mode stands before the position, whose meaning depends on it: a distance in modes 0 and
    // 1, a fraction in mode 2.
    EXPECT_EQ((std::vector<std::string>{"ResizeMode", "PositionVirtual", "MinChildSizeFirst", "MinChildSizeSecond",
                                        "VerticalMode"}),
              bag.Names());
    Splitter read;
    read.ReadProperties(bag);
    EXPECT_EQ(1, read.ResizeMode());
    EXPECT_EQ(80, read.MinChildSizeSecond());
    EXPECT_TRUE(read.VerticalMode());
    EXPECT_FLOAT_EQ(splitter.PositionVirtual(), read.PositionVirtual());
}

}  // namespace

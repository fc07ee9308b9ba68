// The minimum window size and the nested wait pointer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <memory>

#include "HourglassCursor.h"
#include "MinSize.h"
#include "UtilForms.h"

namespace {
// Qt returns null from overrideCursor() when no override is set, so the pointer is tested before
// its shape is read. Comparing the shape keeps some other override from passing as the wait
// pointer.
bool WaitPointerShown() {
    return QApplication::overrideCursor() != nullptr && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
}
}  // namespace

TEST(MinSize, WatchedWindowCannotShrinkBelowTheMinimum) {
    QWidget window;
    // A minimum of its own that is not zero: after the release, getting 50 x 40 back can be told
    // apart from a mere reset to 0 x 0.
    window.setMinimumSize(50, 40);
    window.resize(600, 500);
    {
        // The inner block ends minSize while the window lives on, so the checks after it see what
        // its destructor leaves behind.
        MinSize minSize;
        minSize.MinWidth(400);
        minSize.MinHeight(300);
        minSize.hWnd(&window);
        minSize.hWnd(&window);  // the same window again: still one watch
        window.show();
        // 100 is below both limits, so each side is raised on its own: to 400 and to 300.
        window.resize(100, 100);
        EXPECT_EQ(QSize(400, 300), window.size());
        EXPECT_EQ(QWIDGETSIZE_MAX, window.maximumWidth());

        minSize.MinWidth(450);  // takes effect without writing hWnd again
        window.resize(100, 100);
        EXPECT_EQ(QSize(450, 300), window.size());
        window.resize(800, 700);
        EXPECT_EQ(QSize(800, 700), window.size());
    }
    // Released: the window's own minimum again.
    EXPECT_EQ(QSize(50, 40), window.minimumSize());
    // 60 x 45 lies above the window's own 50 x 40 but far below 450 x 300, so it can only hold if
    // the watch's minimum is really gone.
    window.resize(60, 45);
    EXPECT_EQ(QSize(60, 45), window.size());
}

TEST(MinSize, MovingTheWatchGivesTheFirstWindowItsMinimumBack) {
    QWidget first;
    QWidget second;
    // Declared after both windows and therefore destroyed before them.
    MinSize minSize;
    minSize.MinWidth(300);
    minSize.MinHeight(200);
    minSize.hWnd(&first);
    EXPECT_EQ(QSize(300, 200), first.minimumSize());
    minSize.hWnd(&second);
    // The first window never had a minimum set, so what it gets back is Qt's default of 0 x 0.
    EXPECT_EQ(QSize(0, 0), first.minimumSize());
    EXPECT_EQ(QSize(300, 200), second.minimumSize());
    minSize.hWnd(nullptr);
    EXPECT_EQ(QSize(0, 0), second.minimumSize());
    EXPECT_EQ(nullptr, minSize.hWnd());
}

TEST(HourglassCursor, OverlappingHoldersKeepTheWaitPointerUntilTheLastGoes) {
    // Both orders of release are run: a holder that restored the pointer whenever the earlier or
    // the later one went would fail in one of the rounds.
    for (bool firstGoesFirst : {true, false}) {
        auto first = std::make_unique<HourglassCursor>();
        EXPECT_TRUE(WaitPointerShown());
        auto second = std::make_unique<HourglassCursor>();
        EXPECT_EQ(2, HourglassCursor::Count());
        (firstGoesFirst ? first : second).reset();
        EXPECT_TRUE(WaitPointerShown());
        (firstGoesFirst ? second : first).reset();
        EXPECT_EQ(nullptr, QApplication::overrideCursor());
        EXPECT_EQ(0, HourglassCursor::Count());
    }
}

TEST(HourglassCursor, SharesThePointerWithTheFoundationsCount) {
    // Two kinds of claim overlap here, once with SetHourglass released first and once with the
    // holder released first. The pointer may go only with the last claim of either kind.
    Util::SetHourglass(true);
    {
        HourglassCursor holder;
        Util::SetHourglass(false);
        EXPECT_TRUE(WaitPointerShown());  // the holder still lives
    }
    EXPECT_EQ(nullptr, QApplication::overrideCursor());
    {
        HourglassCursor holder;
        Util::SetHourglass(true);
    }
    EXPECT_TRUE(WaitPointerShown());  // SetHourglass's count is still 1
    // This also leaves the application without an override, which the next test in the same
    // process relies on.
    Util::SetHourglass(false);
    EXPECT_EQ(nullptr, QApplication::overrideCursor());
}

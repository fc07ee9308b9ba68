// The main window's placement kept per user, its layout at several sizes
// (computed in twips, placed in pixels: one pixel of tolerance), and the
// command strip that follows the bar between the versions and the users.
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QToolButton>

#include <cmath>

#include "CommandBar.h"
#include "GridControl.h"
#include "MainWindowFixture.h"
#include "RegistryKeys.h"
#include "Splitter.h"
#include "Twips.h"
#include "cRegistry.h"

namespace {
// A control's rectangle in pixels of the tab strip.
QRect OnTab(const frmServerMain& window, const QWidget* control) {
    return QRect(control->mapTo(window.tabMain, QPoint(0, 0)), control->size());
}

int Px(int32_t twips) { return Twips::Pixels(twips); }

void ExpectNear(int actual, int expected, const std::string& what) {
    EXPECT_LE(std::abs(actual - expected), 1) << what << ": " << actual << " against " << expected;
}

void WriteStoredPlacement(const char* name, const std::string& value) {
    cRegistry reg;
    reg.ClassKey(cRegistry::HKEY_CURRENT_USER);
    reg.SectionKey(std::string(RegistryKeys::UserSettings) + frmServerMain::PlacementKey);
    reg.ValueKey(name);
    reg.ValueType(Reg::REG_SZ);
    reg.Value(value);
}

// Centred on the screen; a window is centred before it is shown, when its
// frame is not known yet, so the frame may shift it by its own width.
void ExpectCentred(const QWidget& window) {
    const QPoint offset = window.geometry().center() - QGuiApplication::primaryScreen()->geometry().center();
    EXPECT_LE(std::abs(offset.x()), 3) << offset.x();
    EXPECT_LE(std::abs(offset.y()), 3) << offset.y();
}
}  // namespace

class MainWindowLayoutTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        PrepareRepository();
    }
    void Settle() {
        QApplication::processEvents();
        QApplication::processEvents();
    }
};

TEST_F(MainWindowLayoutTest, FirstStartIsCentredAtItsSizeAndKeepsItsLeastSize) {
    ASSERT_NE(OpenWindow(), nullptr);
    // The design's size, wider where the machine's font for the panel needs it.
    EXPECT_EQ(window->height(), 570);
    EXPECT_GE(window->width(), 770);
    ExpectCentred(*window);
    window->resize(100, 100);
    EXPECT_GE(window->width(), 400);
    EXPECT_GE(window->height(), 300);
}

TEST_F(MainWindowLayoutTest, ASecondWindowRestoresPlacementMaximizingAndBothBars) {
    ASSERT_NE(OpenWindow(), nullptr);
    window->setGeometry(30, 40, 700, 520);
    Settle();
    window->splFrontends->PositionVirtual(0.6f);
    window->splFrontendsBottom->PositionVirtual(0.55f);
    const QRect placed = window->geometry();
    const float upper = window->splFrontends->PositionVirtual();
    const float lower = window->splFrontendsBottom->PositionVirtual();
    CloseWindow();

    ASSERT_NE(OpenWindow(), nullptr);
    EXPECT_EQ(window->geometry(), placed);
    EXPECT_NEAR(window->splFrontends->PositionVirtual(), upper, 0.01);
    EXPECT_NEAR(window->splFrontendsBottom->PositionVirtual(), lower, 0.01);
    window->showMaximized();
    Settle();
    CloseWindow();

    ASSERT_NE(OpenWindow(), nullptr);
    EXPECT_TRUE(window->isMaximized());
    window->showNormal();
    Settle();
    EXPECT_EQ(window->geometry(), placed);
}

TEST_F(MainWindowLayoutTest, AStoredValueThatIsNoNumberCentresTheWindow) {
    WriteStoredPlacement("Left", "12");
    WriteStoredPlacement("Top", "twelve");
    WriteStoredPlacement("Width", "600");
    WriteStoredPlacement("Height", "450");
    ASSERT_NE(OpenWindow(), nullptr);
    ExpectCentred(*window);
}

TEST_F(MainWindowLayoutTest, EveryPageKeepsItsMarginsAtThreeSizes) {
    ASSERT_NE(OpenWindow(), nullptr);
    for (const QSize size : {QSize(770, 570), QSize(1000, 720), QSize(420, 310)}) {
        window->resize(size);
        Settle();
        const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
        const int32_t TW = Twips::FromPixels(window->tabMain->width());
        const int32_t TH = Twips::FromPixels(window->tabMain->height());
        ExpectNear(window->tabMain->width(), window->centralWidget()->width() - Px(120), at + " tab width");
        ExpectNear(window->tabMain->geometry().bottom() + 1, window->centralWidget()->height() - Px(60),
                   at + " tab bottom");
        ExpectNear(window->lxpStatus->width(), window->centralWidget()->width() - Px(240), at + " status width");
        GridControl* lists[] = {nullptr, window->grdGroups, window->grdUsers, window->grdWorkstations, window->grdLog};
        CommandBar* stretched[] = {window->lxpFrontends, nullptr, nullptr, window->lxpWorkstations, nullptr};
        for (int tab = 0; tab < frmServerMain::TabCount; ++tab) {
            window->tabMain->setCurrentIndex(tab);
            Settle();
            const std::string where = at + " tab " + std::to_string(tab);
            const QRect helpButton = OnTab(*window, window->cmdHelp[static_cast<size_t>(tab)]);
            ExpectNear(helpButton.left(), Px(TW - 120 - 375), where + " help left");
            ExpectNear(helpButton.top(), Px(390), where + " help top");
            if (stretched[tab]) {
                const QRect pane = OnTab(*window, stretched[tab]);
                ExpectNear(pane.left(), Px(180), where + " pane left");
                // The pane ends 20 twips before the help button.
                ExpectNear(pane.left() + pane.width(), Px(TW - 120 - 375 - 20), where + " pane end");
            }
            QWidget* list = tab == frmServerMain::TabFrontends ? static_cast<QWidget*>(window->splFrontends) : lists[tab];
            const QRect grid = OnTab(*window, list);
            ExpectNear(grid.left(), Px(120), where + " list left");
            ExpectNear(grid.top(), Px(840), where + " list top");
            ExpectNear(grid.left() + grid.width(), Px(TW - 120), where + " list right");
            ExpectNear(grid.top() + grid.height(), Px(TH - 120), where + " list bottom");
            if (tab == frmServerMain::TabActivityLog) {
                const QRect clear = OnTab(*window, window->cmdClearLog);
                ExpectNear(clear.left() + clear.width(), Px(TW - 120 - 375 - 60), where + " Clear Log end");
            }
        }
    }
}

TEST_F(MainWindowLayoutTest, MinimizedNothingMoves) {
    ASSERT_NE(OpenWindow(), nullptr);
    Settle();
    const QRect tab = window->tabMain->geometry();
    const QRect list = window->splFrontends->geometry();
    window->showMinimized();
    window->Form_Resize();
    Settle();
    EXPECT_EQ(window->tabMain->geometry(), tab);
    EXPECT_EQ(window->splFrontends->geometry(), list);
    window->showNormal();
    Settle();
    EXPECT_EQ(window->tabMain->geometry(), tab);
}

// "Current Users:" starts over the right list wherever the bar is; the left
// list is never narrower than its commands plus 2 pixels.
TEST_F(MainWindowLayoutTest, TheCommandStripFollowsTheBottomBar) {
    ASSERT_NE(OpenWindow(), nullptr);
    // Wide enough for the bar at a fifth of the width right of the commands.
    window->resize(1800, 720);
    Settle();
    CommandBar* strip = window->lxpFrontends2;
    Splitter* bar = window->splFrontendsBottom;
    CommandBarItem* currentUsers = nullptr;
    for (int32_t i = 1; i <= strip->ItemCount(); ++i)
        if (strip->Item(i).Caption() == "Current Users:") currentUsers = &strip->Item(i);
    ASSERT_NE(currentUsers, nullptr);
    for (float at : {0.2f, 0.5f, 0.8f}) {
        bar->PositionVirtual(at);
        Settle();
        QWidget* label = strip->ItemWidget(*currentUsers);
        ASSERT_NE(label, nullptr);
        const int labelLeft = label->mapTo(window->picFrontendUsers, QPoint(0, 0)).x();
        const int rightList = window->grdFrontendUsers->mapTo(window->picFrontendUsers, QPoint(0, 0)).x();
        EXPECT_GE(labelLeft, rightList) << at;
        EXPECT_LE(labelLeft, rightList + 4) << at;
    }

    int32_t commands = 0;  // "Releases:", "Modify Release", the spacer and "Revoke Release"
    for (int32_t i = 1; strip->Item(i).Key() != "KEY_SEPARATOR"; ++i) commands += strip->Item(i).Width();
    const int least = Px(commands) + 2;
    EXPECT_EQ(bar->MinChildSizeFirst(), least);
    bar->PositionPhysical(0);
    Settle();
    EXPECT_EQ(static_cast<int>(bar->PositionPhysical()), least);
    EXPECT_EQ(strip->Item("KEY_SEPARATOR").Width(), Twips::PerPixel);
}

// The first size shows the task panes' captions whole (none cut in its
// middle, "Edit De…ettings", none without its blanks) whatever narrow sans the
// machine has for the panel's font, unless that takes more than the screen.
TEST_F(MainWindowLayoutTest, TheFirstSizeShowsTheTaskPanesCaptionsWholeOrTakesTheScreensWidth) {
    ASSERT_NE(OpenWindow(), nullptr);
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    for (const int tab : {frmServerMain::TabFrontends, frmServerMain::TabWorkstations}) {
        window->tabMain->setCurrentIndex(tab);
        Settle();
        if (window->width() >= screenWidth) continue;  // as wide as it may be
        CommandBar* pane = tab == frmServerMain::TabFrontends ? window->lxpFrontends : window->lxpWorkstations;
        for (int32_t i = 1; i <= pane->ItemCount(); ++i) {
            const CommandBarItem& item = pane->Item(i);
            const auto* button = qobject_cast<const QToolButton*>(pane->ItemWidget(item));
            if (!button || !button->isVisible()) continue;
            EXPECT_EQ(button->text().toStdString(), item.Text()) << "at " << window->width() << " of " << screenWidth;
            EXPECT_GE(button->width(), button->sizeHint().width()) << item.Text();
        }
    }
}

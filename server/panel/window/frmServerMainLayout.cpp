// The window's layout on every resize and tab change, its keys and its help
// buttons. Lengths are computed in twips and placed in pixels; a position on a
// page is relative to the tab strip's top-left corner, tab headers included.
#include "frmServerMain.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QTabWidget>
#include <QToolButton>
#include <QPushButton>
#include <QCheckBox>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "CommandBar.h"
#include "CommandBarItem.h"
#include "GlobalsErrors.h"
#include "GridControl.h"
#include "HTMLHelpModule.h"
#include "Splitter.h"
#include "Twips.h"
#include "UtilForms.h"
#include "UtilKeys.h"

namespace {
// Design geometry that the layout keeps (twips).
constexpr int32_t MenuLeft = 60;
constexpr int32_t MenuHeight = 315;
constexpr int32_t StatusLeft = 120;
constexpr int32_t StatusTop = 420;
constexpr int32_t StatusHeight = 390;
constexpr int32_t TabLeft = 60;
constexpr int32_t TabTop = 900;
constexpr int32_t HelpTop = 390;
constexpr int32_t HelpSize = 375;
constexpr int32_t PaneLeft = 180;
constexpr int32_t PaneTop = 420;
constexpr int32_t PaneHeight = 375;
constexpr int32_t GroupsPaneWidth = 4815;
constexpr int32_t UsersPaneWidth = 4455;
constexpr int32_t ListLeft = 120;
constexpr int32_t ListTop = 840;
constexpr int32_t ListMargin = 120;
constexpr int32_t ClearLogWidth = 1275;
constexpr int32_t ClearLogGap = 60;
constexpr int32_t LimitLeft = 240;
constexpr int32_t LimitTop = 480;
constexpr int32_t LimitWidth = 1995;
constexpr int32_t LimitHeight = 255;
// The task pane ends 20 twips before the help button: 120 + 20 + the pane's left.
constexpr int32_t PaneRightGap = 320;
// The versions and users lists start below the strip of their commands.
constexpr int32_t BottomSplitterTop = 420;

// A layout step that fails (a length that would be negative in a very small
// window) is left out and the next one runs.
void Step(const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
    }
}

void Place(QWidget* control, int32_t left, int32_t top, int32_t width, int32_t height) {
    if (width < 0 || height < 0) throw std::range_error("negative size");
    control->setGeometry(Twips::Pixels(left), Twips::Pixels(top), Twips::Pixels(width), Twips::Pixels(height));
}

int32_t TwipsOf(int pixels) { return Twips::FromPixels(pixels); }
}  // namespace

std::string frmServerMain::HelpTopic(int tab) {
    switch (tab) {
    case TabFrontends: return "frontends.html";
    case TabGroups: return "groups.html";
    case TabUsers: return "users.html";
    case TabWorkstations: return "workstations.html";
    case TabActivityLog: return "activity_log.html";
    default: return {};
    }
}

// The design's width, or the width at which the task panes that follow the
// window's width show every caption whole (a font larger than the design's
// needs more), within the screen.
int frmServerMain::FirstWidth() const {
    const int panes = std::max(lxpFrontends->WholeWidth(), lxpWorkstations->WholeWidth());
    const int needed = panes + Twips::Pixels(PaneRightGap + HelpSize + 2 * TabLeft);
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().width() : needed;
    return std::max(StartWidth, std::min(needed, room));
}

void frmServerMain::Form_Resize() {
    if (isMinimized()) return;
    QWidget* client = centralWidget();
    const int32_t W = TwipsOf(client->width());
    const int32_t H = TwipsOf(client->height());
    const int tab = tabMain->currentIndex();
    Step([&] { Place(lxpMenu, MenuLeft, 0, W - MenuLeft, MenuHeight); });
    Step([&] { Place(tabMain, TabLeft, TabTop, W - 2 * TabLeft, H - TabTop - TabLeft); });
    Step([&] { Place(lxpStatus, StatusLeft, StatusTop, W - 2 * StatusLeft, StatusHeight); });
    Step([&] { UpdateStatus(); });
    Step([&] {
        lxpFrontends->setVisible(tab == TabFrontends);
        lxpGroups->setVisible(tab == TabGroups);
        lxpUsers->setVisible(tab == TabUsers);
        lxpWorkstations->setVisible(tab == TabWorkstations);
    });
    Step([&] {
        const bool groups = tab == TabGroups;
        for (const char* key : {"KEY_FRONTEND_DEPLOY", "KEY_FRONTEND_SEP1", "KEY_FRONTEND_NEW", "KEY_FRONTEND_EDIT",
                                "KEY_FRONTEND_DELETE"})
            lxpMenu->Item(key).Visible(!groups);
        for (const char* key : {"KEY_GROUP_NEW", "KEY_GROUP_EDIT", "KEY_GROUP_DELETE"}) lxpMenu->Item(key).Visible(groups);
    });
    Step([&] { UpdateEnabled(); });
    LayoutPage(tab);
}

void frmServerMain::PlaceOnTab(QWidget* control, int32_t left, int32_t top, int32_t width, int32_t height) const {
    if (width < 0 || height < 0) throw std::range_error("negative size");
    // The page (or the control's container on it) starts below the tab headers.
    const QPoint origin = control->parentWidget()->mapTo(tabMain, QPoint(0, 0));
    control->setGeometry(Twips::Pixels(left) - origin.x(), Twips::Pixels(top) - origin.y(), Twips::Pixels(width),
                         Twips::Pixels(height));
}

// Only the current page: the others are laid out when they become current.
void frmServerMain::LayoutPage(int tab) {
    if (tab < 0 || tab >= TabCount) return;
    const int32_t TW = TwipsOf(tabMain->width());
    const int32_t TH = TwipsOf(tabMain->height());
    QToolButton* help = cmdHelp[static_cast<size_t>(tab)];
    const int32_t B = HelpSize;
    const int32_t helpLeft = TW - ListMargin - B;
    const auto placeHelp = [&] { Step([&] { PlaceOnTab(help, helpLeft, HelpTop, B, HelpSize); }); };
    const auto placeList = [&](QWidget* list) {
        Step([&] { PlaceOnTab(list, ListLeft, ListTop, TW - 2 * ListMargin, TH - ListTop - ListMargin); });
    };
    switch (tab) {
    case TabFrontends:
        Step([&] { PlaceOnTab(lxpFrontends, PaneLeft, PaneTop, TW - PaneRightGap - B, PaneHeight); });
        placeList(splFrontends);
        placeHelp();
        break;
    case TabGroups:
        Step([&] { PlaceOnTab(lxpGroups, PaneLeft, PaneTop, GroupsPaneWidth, PaneHeight); });
        placeList(grdGroups);
        placeHelp();
        break;
    case TabUsers:
        Step([&] { PlaceOnTab(lxpUsers, PaneLeft, PaneTop, UsersPaneWidth, PaneHeight); });
        placeList(grdUsers);
        placeHelp();
        break;
    case TabWorkstations:
        placeList(grdWorkstations);
        Step([&] { PlaceOnTab(lxpWorkstations, PaneLeft, PaneTop, TW - PaneRightGap - B, PaneHeight); });
        placeHelp();
        break;
    case TabActivityLog:
        placeHelp();
        Step([&] { PlaceOnTab(cmdClearLog, helpLeft - ClearLogWidth - ClearLogGap, HelpTop, ClearLogWidth, HelpSize); });
        Step([&] { PlaceOnTab(chkLimitLogEntries, LimitLeft, LimitTop, LimitWidth, LimitHeight); });
        placeList(grdLog);
        break;
    }
}

// The lower panel of the Frontends page: the command strip on top, the two
// lists below it, both as wide as the panel.
void frmServerMain::picFrontendUsers_Resize() {
    const int32_t width = TwipsOf(picFrontendUsers->width());
    const int32_t height = TwipsOf(picFrontendUsers->height());
    Step([&] { Place(lxpFrontends2, 0, 0, width, PaneHeight); });
    Step([&] { Place(splFrontendsBottom, 0, BottomSplitterTop, width, height - BottomSplitterTop); });
}

// Keeps "Current Users:" over the right list wherever the bar is, and the
// left list at least as wide as its commands plus 2 pixels. Writing the least
// width lays the splitter out again and brings us back here; that inner run
// finds the same value and writes nothing.
void frmServerMain::splFrontendsBottom_LayoutChanged() {
    constexpr int32_t px = Twips::PerPixel;
    int32_t P = static_cast<int32_t>(std::lround(splFrontendsBottom->PositionPhysical() * px));
    int32_t S = 2 * px;
    int32_t separator = 0;
    for (int32_t i = 1; i <= lxpFrontends2->ItemCount(); ++i)
        if (lxpFrontends2->Item(i).Key() == "KEY_SEPARATOR") separator = i;
    if (separator == 0) return;
    for (int32_t i = separator - 1; i >= 1; --i) {
        const CommandBarItem& item = lxpFrontends2->Item(i);
        if (!item.Visible()) continue;
        P -= item.Width();
        S += item.Width();
    }
    P = std::max(P, 2 * px);
    lxpFrontends2->Item(separator).Width(P - px);
    const int32_t leastPixels = (S + px - 1) / px;
    if (splFrontendsBottom->MinChildSizeFirst() != leastPixels) splFrontendsBottom->MinChildSizeFirst(leastPixels);
}

void frmServerMain::tabMain_Click(int /*PreviousTab*/) {
    Util::UpdateTabStops(this);
    for (QWidget* bar : {static_cast<QWidget*>(lxpFrontends), static_cast<QWidget*>(lxpStatus),
                         static_cast<QWidget*>(lxpMenu)})
        bar->setFocusPolicy(static_cast<Qt::FocusPolicy>(bar->focusPolicy() & ~Qt::TabFocus));
    Form_Resize();
}

bool frmServerMain::Form_KeyDown(QKeyEvent& event) {
    try {
        const int32_t shift = Util::ShiftStateOf(event);
        if (event.key() == Qt::Key_Escape && shift == 0) {
            Unload();
            return true;
        }
        int32_t keyCode = Util::VirtualKeyOf(event);
        if (SSTabKeyDown(tabMain, keyCode, shift, true)) return true;
        if (event.key() == Qt::Key_N && shift == Util::CtrlMask) return NewFrontendKey();
        if (event.key() == Qt::Key_F1 && shift == 0) {
            const int tab = tabMain->currentIndex();
            if (tab >= 0 && tab < TabCount) {
                cmdHelp[static_cast<size_t>(tab)]->setFocus(Qt::OtherFocusReason);
                cmdHelp_Click(tab);
            }
            return true;
        }
    } catch (...) {
        Globals::HandleError("frmServerMain.Form_KeyDown");
    }
    return false;
}

// The File menu shows Ctrl+N beside "New Frontend...", and the Groups page
// offers it for a new group: the key works wherever the focus is, for the
// one of the two commands that is shown and enabled.
bool frmServerMain::NewFrontendKey() {
    for (const char* key : {"KEY_FRONTEND_NEW", "KEY_GROUP_NEW"}) {
        const CommandBarItem& item = lxpMenu->Item(key);
        if (!item.Visible() || !item.Enabled()) continue;
        lxpMenu_Click(key);
        break;
    }
    return true;
}

// The topic follows the current tab, whichever button was pressed.
void frmServerMain::cmdHelp_Click(int /*Index*/) {
    try {
        const std::string topic = HelpTopic(tabMain->currentIndex());
        if (!topic.empty()) HTMLHelpModule::ShowHelpContents(topic);
    } catch (...) {
        Globals::HandleError("frmServerMain.cmdHelp_Click");
    }
}

bool frmServerMain::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Keys of this window, before the control they are meant for. A key
        // that the control passes on to its parents comes by again and finds
        // nothing more to do.
        if (widget && widget->window() == this && isEnabled()) return Form_KeyDown(*static_cast<QKeyEvent*>(event));
        break;
    }
    case QEvent::Resize:
    case QEvent::Move:
        if (watched == centralWidget() && event->type() == QEvent::Resize) Form_Resize();
        if (watched == picFrontendUsers && event->type() == QEvent::Resize) picFrontendUsers_Resize();
        // The tab strip places its pages only once it is shown; the page's
        // controls follow where it puts the current one.
        if (watched == tabMain->currentWidget()) LayoutPage(tabMain->currentIndex());
        break;
    case QEvent::WindowStateChange:
        // Restored from minimized: laid out again for the size it has.
        if (watched == this && !isMinimized()) Form_Resize();
        break;
    default: break;
    }
    return QMainWindow::eventFilter(watched, event);
}

/*
 * Handles tab pages, tab stops, focus, the busy pointer and window centring for forms. Focusing
 * runs from FocusControl through GetTabContainer to SelectControlTab, which turns pages one by one
 * and asks IsControlOnShownTab after each turn. The busy pointer rests on two file-level counters:
 * the wait pointer shows while either is at least 1, so both setters recompute it from the pair.
 * Functions with a catch block report to Globals::HandleError and then return a neutral value.
 */
#include "UtilForms.h"

#include <QApplication>
#include <QGuiApplication>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QVariant>

#include "GlobalsErrors.h"
#include "UtilKeys.h"
#include "UtilMinMax.h"
#include "Win32Display.h"

namespace {
// Dynamic property that keeps a control's own focus policy, because UpdateTabStops overwrites the
// live one.
constexpr const char* kOriginalPolicy = "tessalyOriginalFocusPolicy";
int32_t g_hourglass = 0;
// Living holders of the busy pointer besides SetHourglass's count (the
// controls' HourglassCursor objects).
int32_t g_otherBusyHolders = 0;

// The wait pointer over every window of the program, or the normal pointer.
void ShowBusyPointer(bool busy) {
    // Qt stacks override cursors. Going busy changes the top entry when there is one instead of
    // pushing another, and going idle empties the whole stack, including overrides set elsewhere.
    if (busy) {
        if (QApplication::overrideCursor() == nullptr)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::changeOverrideCursor(Qt::WaitCursor);
    } else {
        while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
    }
}
}  // namespace

bool SSTabKeyDown(QTabWidget* tab, int32_t& keyCode, int32_t shift, bool setFocus) {
    try {
        // Backtab counts as "previous" even when the Shift bit is missing from shift. Without the
        // Control bit the key is left unconsumed and keyCode keeps its value.
        const bool isTab = keyCode == Util::KeyTab || keyCode == Qt::Key_Tab || keyCode == Qt::Key_Backtab;
        if (!isTab || (shift & Util::CtrlMask) == 0 || tab == nullptr) return false;
        const int count = tab->count();
        if (count > 0) {
            // With three pages, forward from page 2 wraps to 0 and backward from page 0 wraps to
            // 2.
            const int page = tab->currentIndex();
            if ((shift & Util::ShiftMask) != 0 || keyCode == Qt::Key_Backtab)
                tab->setCurrentIndex(page <= 0 ? count - 1 : page - 1);
            else
                tab->setCurrentIndex(page >= count - 1 ? 0 : page + 1);
        }
        // Reached with an empty tab control too, so the key is consumed even when there was no
        // page to turn.
        keyCode = 0;
        if (setFocus) tab->setFocus();
        return true;
    } catch (...) {
        Globals::HandleError("Globals.SSTabKeyDown");
        return false;
    }
}

namespace Util {
// The result is a snapshot: it must run again after a page is turned, a control is shown or
// hidden, or another option is selected.
void UpdateTabStops(QWidget* form) {
    if (form == nullptr) return;
    for (QWidget* control : form->findChildren<QWidget*>()) {
        // Only controls that can be tab stops at all are touched; the first
        // visit remembers what that policy was.
        QVariant original = control->property(kOriginalPolicy);
        // On later visits the live policy may already lack its tab bit, so it can't tell whether
        // the control was ever a tab stop.
        if (!original.isValid()) {
            original = static_cast<int>(control->focusPolicy());
            control->setProperty(kOriginalPolicy, original);
        }
        const auto policy = static_cast<Qt::FocusPolicy>(original.toInt());
        if ((policy & Qt::TabFocus) == 0) continue;

        bool ok = control->objectName() != "cmdHelp";
        // isHidden reports an explicit hide, so this also works before the form itself is shown.
        // The form's own state is not looked at.
        for (QWidget* object = control; ok && object != form; object = object->parentWidget()) {
            if (object == nullptr) {
                ok = false;
                break;
            }
            ok = !object->isHidden();
        }
        // An option button is a tab stop only while selected, so Tab stops once in a group instead
        // of at each button.
        if (auto* option = qobject_cast<QRadioButton*>(control)) ok = ok && option->isChecked();
        // Just the tab bit is removed: StrongFocus (11) becomes 10, and the control still takes
        // the focus by a click.
        control->setFocusPolicy(ok ? policy : static_cast<Qt::FocusPolicy>(policy & ~Qt::TabFocus));
    }
}

// The search starts at the parent, so passing a tab control finds the one around it, if there is
// one.
QTabWidget* GetTabContainer(QWidget* control) {
    for (QWidget* container = control ? control->parentWidget() : nullptr; container != nullptr;
         container = container->parentWidget()) {
        if (auto* tab = qobject_cast<QTabWidget*>(container)) return tab;
    }
    return nullptr;
}

// Climbs until it meets a hidden widget (false), a tab control (true) or the top of the tree. The
// tab control's own visibility is not tested.
bool IsControlOnShownTab(QWidget* control) {
    if (control == nullptr) return false;
    const bool shown = !control->isHidden();
    QWidget* container = control->parentWidget();
    if (container == nullptr || !shown) return shown;
    if (qobject_cast<QTabWidget*>(container) != nullptr) return true;
    return IsControlOnShownTab(container);
}

void SelectControlTab(QTabWidget* tab, QWidget* control) {
    try {
        if (tab == nullptr) return;
        // Pages are tried with drawing switched off, so that none flickers.
        tab->setUpdatesEnabled(false);
        // Each trial really turns the page, so currentChanged handlers run along the way. This
        // page comes back when no trial shows the control, for instance because the control itself
        // is hidden.
        const int remembered = tab->currentIndex();
        for (int page = 0; page < tab->count(); ++page) {
            tab->setCurrentIndex(page);
            if (IsControlOnShownTab(control)) {
                tab->setUpdatesEnabled(true);
                RedrawWindowNow(tab);
                return;
            }
        }
        tab->setCurrentIndex(remembered);
        tab->setUpdatesEnabled(true);
        RedrawWindowNow(tab);
    } catch (...) {
        Globals::HandleError("Util.SelectControlTab");
    }
}

void FocusControl(QWidget* control) {
    try {
        if (control == nullptr) return;
        // The page must be turned first, since a control on a hidden page can't take the focus at
        // once. Only the nearest tab control is turned.
        if (QTabWidget* tab = GetTabContainer(control)) SelectControlTab(tab, control);
        control->setFocus(Qt::OtherFocusReason);
    } catch (...) {
        Globals::HandleError("Util.FocusControl");
    }
}

void RedrawWindowNow(QWidget* window) {
    if (window != nullptr && window->isVisible()) window->repaint();
}

int32_t GetCheckedOption(const std::vector<QRadioButton*>& group) {
    try {
        // Null entries are skipped but keep their place: for {null, unchecked, checked} the answer
        // is 2.
        for (size_t i = 0; i < group.size(); ++i)
            if (group[i] != nullptr && group[i]->isChecked()) return static_cast<int32_t>(i);
        return 0;
    } catch (...) {
        Globals::HandleError("Util.GetCheckedOption");
        return 0;
    }
}

bool IsKeyDown(int32_t virtualKey) {
    try {
        // Asks the window system for the present state, not for the state at the last event
        // handled.
        const Qt::KeyboardModifiers modifiers = QGuiApplication::queryKeyboardModifiers();
        switch (virtualKey) {
            case 16: return modifiers.testFlag(Qt::ShiftModifier);
            case 17: return modifiers.testFlag(Qt::ControlModifier);
            case 18: return modifiers.testFlag(Qt::AltModifier);
            default: return false;
        }
    } catch (...) {
        Globals::HandleError("Util.IsKeyDown");
        return false;
    }
}

void SetHourglass(bool busy) {
    // Calls nest: true, true, false leaves 1, and the wait pointer stays.
    g_hourglass += busy ? 1 : -1;
    ShowBusyPointer(g_hourglass >= 1 || g_otherBusyHolders >= 1);
}

void SetOtherBusyHolders(int32_t count) {
    // Replaces the count instead of adding to it, so the caller passes its full total.
    g_otherBusyHolders = count;
    ShowBusyPointer(g_hourglass >= 1 || g_otherBusyHolders >= 1);
}

int32_t HourglassCount() { return g_hourglass; }

void CenterFormOnScreen(QWidget* form) {
    if (form == nullptr) return;
    QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    // The screen's left and top matter on a second monitor: at left 1920 and width 1920, an 800
    // wide form lands at 1920 + 560 = 2480.
    const QRect area = screen->geometry();
    const QSize size = form->frameGeometry().size();
    form->move(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2);
}

void CenterFormOnParent(QWidget* form, QWidget* parent) {
    try {
        ErrAssert(form != nullptr, "frmThis Is Nothing");
        ErrAssert(parent != nullptr, "frmParent Is Nothing");
        if (form == nullptr || parent == nullptr) return;
        const QRect parentFrame = parent->frameGeometry();
        const QSize size = form->frameGeometry().size();
        int x = parentFrame.left() + parentFrame.width() / 2 - size.width() / 2;
        int y = parentFrame.top() + parentFrame.height() / 2 - size.height() / 2;
        const Win32::Rect area = Win32::DisplayWorkArea();
        // The right and bottom limits come first so that left and top win for a form larger than
        // the work area. At width 1200 in an area from 0 to 1000, x becomes at most -200 and then
        // 0, which keeps the title bar reachable.
        x = Min(x, area.Right - size.width());
        y = Min(y, area.Bottom - size.height());
        x = Max(x, area.Left);
        y = Max(y, area.Top);
        form->move(x, y);
    } catch (...) {
        Globals::HandleError("Util.CenterFormOnParent");
    }
}
}  // namespace Util

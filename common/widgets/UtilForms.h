#pragma once
// Forms and controls helpers over Qt Widgets: paging through tab controls
// with the keyboard, tab stops limited to the visible page, bringing a
// control's page to the front before focusing it, the nested busy pointer,
// centring forms, the selected button of an option group.
//
// Positions and sizes are in pixels (Qt's unit). A page of a QTabWidget that
// is not shown is a hidden widget; "on a shown page" means the control and
// every container up to its tab control are not hidden.

#include <QPoint>

#include <cstdint>
#include <vector>

class QRadioButton;
class QTabWidget;
class QWidget;

// Control+Tab shows the next page, Control+Shift+Tab the previous one (both
// wrap). keyCode is a Windows key code (9 for Tab) or Qt's Key_Tab/Key_Backtab;
// shift holds the bits 1 Shift and 2 Control. A consumed key is set to 0.
bool SSTabKeyDown(QTabWidget* tab, int32_t& keyCode, int32_t shift, bool setFocus);

namespace Util {
void UpdateTabStops(QWidget* form);
QTabWidget* GetTabContainer(QWidget* control);
bool IsControlOnShownTab(QWidget* control);
void SelectControlTab(QTabWidget* tab, QWidget* control);
void FocusControl(QWidget* control);
void RedrawWindowNow(QWidget* window);
// The index of the first selected button; 0 when none is selected.
int32_t GetCheckedOption(const std::vector<QRadioButton*>& group);
// Qt knows the state of the modifier keys only: Shift (16), Control (17) and
// Alt (18) are answered, every other key reads as up.
bool IsKeyDown(int32_t virtualKey);
// Nested busy pointer: the normal pointer returns after as many false calls as true calls.
void SetHourglass(bool busy);
int32_t HourglassCount();
// The wait pointer also shows while count (the living HourglassCursor objects,
// which keep their own count) is above 0.
void SetOtherBusyHolders(int32_t count);
void CenterFormOnScreen(QWidget* form);
// Centred on the parent, kept inside the display's work area.
void CenterFormOnParent(QWidget* form, QWidget* parent);
}  // namespace Util

#pragma once
// Shows and edits a set of chosen identifiers (users, workstations or groups
// of an editor): one row per chosen identifier with an icon and a name, and
// "Add" and "Remove" buttons below. The host supplies the chosen and all
// identifiers (LookupIDs) and every name (LookupName); "Add" opens the picker
// with the identifiers not yet chosen, "Remove" drops the selected rows. The
// host reads SelectedIDs or SelectedNames.
//
// A new list asks the host for its identifiers once the event loop runs (so
// the host's form has finished loading); afterwards the host calls Refresh
// when its sets change. Every chosen identifier must be among all identifiers.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "LongVector.h"
#include "StringVector.h"

class GridControl;
class PropertyBag;
class QKeyEvent;
class QPushButton;
class frmAddRemoveList_Add;

class AddRemoveList : public QWidget {
    Q_OBJECT
public:
    // The host's answers; each fills its reference arguments.
    std::function<void(int32_t id, std::string& DisplayName)> LookupName;
    // Both vectors are empty on entry.
    std::function<void(LongVector& SelectedIDs, LongVector& AllIDs)> LookupIDs;

    explicit AddRemoveList(QWidget* parent = nullptr);

    // "IconType" (default 1) and "Enabled" (default true), applied through the properties.
    void ReadProperties(const PropertyBag& bag);
    void WriteProperties(PropertyBag& bag) const;

    // "User", "Workstation" or "Group" for IconType 1, 2, 3; "" otherwise.
    std::string TypeName() const;
    int32_t IconType() const { return m_IconType; }
    void IconType(int32_t iconType);
    // A copy of the chosen identifiers in row order.
    LongVector SelectedIDs() const;
    // Their names, asked through LookupName.
    StringVector SelectedNames();
    void Refresh();
    bool Enabled() const { return isEnabled(); }
    void Enabled(bool enabled);

    // The list's own hints with the buttons' row below it, so that a layout
    // gives the list room (three of them share a tab of the frontend editor).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    GridControl& Grid() const { return *m_grid; }
    QPushButton& AddButton() const { return *cmdAdd; }
    QPushButton& RemoveButton() const { return *cmdRemove; }
    // The picker while "Add" shows it; nullptr otherwise.
    frmAddRemoveList_Add* Picker() const { return m_frmAdd; }

signals:
    // Shift+Tab in the list: the host moves the focus to the control before this one.
    void FocusPrevious();
    // The selection changed, or rows were removed.
    void Changed();
    // Keys of the list other than Tab and Shift+Tab without Ctrl.
    void KeyDown(int KeyCode, int Shift);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void cmdAdd_Click();
    void cmdRemove_Click();
    void SelectionChange();
    void UpdateEnabled();
    void SelectAdded(const LongVector& chosen);
    bool HandleKey(QKeyEvent& event);
    int ButtonBand() const;

    GridControl* m_grid;
    QPushButton* cmdAdd;
    QPushButton* cmdRemove;
    LongVector m_SelectedIDs;
    LongVector m_AllIDs;
    int32_t m_IconType = 1;
    frmAddRemoveList_Add* m_frmAdd = nullptr;
    // Shift+Tab from one of the buttons into the list: the focus stays inside.
    bool m_backtabFromButton = false;
};

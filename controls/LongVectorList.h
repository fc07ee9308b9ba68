#pragma once
// A check list of 32-bit identifiers (of users, workstations, groups, files,
// Access versions): one row per identifier with a check box, an icon and a
// text. The list knows nothing of what the identifiers mean: the host gives
// each row's text (LookupName) and, if it wants, its icon (LookupIcon), and
// decides which rows may change (CanModify). Each row is ticked or not and
// enabled or not; disabled rows are drawn grey and struck through and cannot
// change, unless they are ticked and AllowUncheckingDisabled is set, or the
// host's CanModify says otherwise. Indexes are 0-based row numbers.
//
// Usual order for a host: IconType (or the stored one), Load, then
// ItemEnabled and ItemChecked or SelectedItemValues; on Changed or when
// saving, read SelectedItemValues or ItemChecked. Writes by the host raise no
// Changed.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LongVector.h"
#include "Variant.h"

class GridControl;
class PropertyBag;
class QKeyEvent;

class LongVectorList : public QWidget {
    Q_OBJECT
public:
    // The host's answers; each may change its reference argument.
    std::function<void(int32_t Index, int32_t id, std::string& DisplayName)> LookupName;
    // Icon is the list's IconType on entry.
    std::function<void(int32_t Index, int32_t id, int32_t& Icon)> LookupIcon;
    // CanModify is the list's own answer on entry.
    std::function<void(int32_t Index, bool& CanModify)> CanModify;

    // A new list: IconType 1, no rows.
    explicit LongVectorList(QWidget* parent = nullptr);

    // "IconType" (default 1), "AllowUncheckingDisabled" (false), "DisabledMode" (false).
    void ReadProperties(const PropertyBag& bag);
    void WriteProperties(PropertyBag& bag) const;

    // Image number of the rows' icons (1 user, 2 workstation, 3 group, 4 file,
    // 5 database file); 0 shows none.
    int32_t IconType() const { return m_IconType; }
    void IconType(int32_t iconType);
    // Replaces the rows: one per identifier (repeats allowed), unticked and enabled.
    void Load(const LongVector& vecList);
    int32_t ItemCount() const;
    int32_t Item(int32_t Index) const;
    bool ItemChecked(int32_t Index) const;
    void ItemChecked(int32_t Index, bool checked);
    bool ItemEnabled(int32_t Index) const;
    void ItemEnabled(int32_t Index, bool enabled);
    // The identifiers of the ticked rows, in row order.
    LongVector SelectedItemValues() const;
    // Ticks the first row of each identifier and no other; unknown identifiers are ignored.
    void SelectedItemValues(const LongVector& vecNew);
    void UncheckDisabledItems();
    // The current row; -1 for none.
    int32_t Row() const;
    void Row(int32_t row);
    // The list drawn on the button face colour; input is not affected.
    bool DisabledMode() const { return m_disabledMode; }
    void DisabledMode(bool disabled);

    bool AllowUncheckingDisabled = false;

    GridControl& Grid() const { return *m_grid; }

signals:
    // A tick changed by the user, and every click on the list.
    void Changed();
    // Tab without Ctrl; Backwards with Shift. The list moves no focus itself.
    void MoveFocus(bool Backwards);
    // Every key pressed in the list (Windows key code; Shift bits 1 Shift, 2 Ctrl, 4 Alt).
    void KeyDown(int KeyCode, int Shift);

private:
    static constexpr int32_t TextColumn = 1;
    static constexpr int32_t CheckColumn = 2;

    static bool ReadFlag(const LongVector& flags, int32_t Index, const char* source);
    void WriteFlag(LongVector& flags, int32_t Index, bool value, const char* source);
    void ReadRow(int32_t item, std::vector<Variant>& values);
    int32_t RowIcon(int32_t item);
    bool ModificationAllowed(int32_t Index);
    void ToggleCurrentRow();
    bool HandleKey(QKeyEvent& event);

    GridControl* m_grid;
    LongVector m_Values;
    LongVector m_Checked;
    LongVector m_Enabled;
    int32_t m_IconType = 1;
    bool m_disabledMode = false;
};

/*
 * Shows a list of identifiers in a grid with a check box on each row. Three vectors of equal
 * length hold the values, the ticks and the enabled flags, and the grid asks for its rows through
 * callbacks set in the constructor, so code that changes a vector must also make the grid fetch
 * again. The vectors count from 0 and the grid's rows from 1, and the conversion happens wherever
 * the two meet. User edits pass ModificationAllowed before UpdateRow stores them. Names, icons and
 * the final say on edits come from optional functions of the host.
 */
#include "LongVectorList.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTreeView>
#include <QVBoxLayout>

#include <unordered_map>

#include "GlobalsErrors.h"
#include "GridControl.h"
#include "ListImages.h"
#include "PropertyBag.h"
#include "Twips.h"
#include "UtilKeys.h"

namespace {
constexpr int kCheckColumnPixels = 22;
const char* const kDisabledRow = "DisabledRow";
const char* const kFixedRow = "FixedRow";
}  // namespace

LongVectorList::LongVectorList(QWidget* parent) : QWidget(parent), m_grid(new GridControl(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid);
    // Focus given to this control goes to the grid, whose keys come back through the KeyDown
    // callback.
    setFocusProxy(m_grid);
    QFont font = m_grid->font();
    font.setFamily(QStringLiteral("Tahoma"));
    m_grid->setFont(font);

    GridColumn& text = m_grid->AddColumn("Text");
    text.ColumnType(GridColumn::TextWithIcon);
    GridColumn& check = m_grid->AddColumn("Checkbox");
    check.CheckBox(true);
    check.Editable(true);
    check.Position(1);
    check.Width(Twips::FromPixels(kCheckColumnPixels));
    check.Resizable(false);
    m_grid->ColumnHeaders(false);
    m_grid->ColumnAutoResize(true);
    m_grid->GridLines(true);
    m_grid->MultiSelect(true);
    m_grid->Images(ListImages::All());
    // A disabled row that is ticked is fixed in the list (a file every
    // version carries): grey only. Struck through reads as "left out", which
    // only an unticked disabled row is.
    GridStyle fixed;
    fixed.ForeColor = QColor(0x80, 0x80, 0x80);
    m_grid->AddRowStyle(kFixedRow, fixed);
    // Starts as a copy, so the two styles share the grey and differ only in the strike-through.
    GridStyle disabled = fixed;
    disabled.StrikeThrough = true;
    m_grid->AddRowStyle(kDisabledRow, disabled);

    GridControl::Callbacks& on = m_grid->On();
    on.ReadRow = [this](int32_t item, std::vector<Variant>& values) { ReadRow(item, values); };
    on.RowIcon = [this](int32_t item) { return RowIcon(item); };
    on.RowStyle = [this](int32_t item) {
        // An enabled row looks normal whether it is ticked or not.
        if (m_Enabled.Item(item - 1) != 0) return std::string("Normal");
        return std::string(m_Checked.Item(item - 1) != 0 ? kFixedRow : kDisabledRow);
    };
    on.BeforeEdit = [this](int32_t row, int32_t column, bool& cancel) {
        // Cancel is only ever raised here, so a refusal already made stands.
        if (column == CheckColumn && !ModificationAllowed(row - 1)) cancel = true;
    };
    // Only the check box is ever stored.
    on.UpdateRow = [this](int32_t item, const std::vector<Variant>& values) {
        // Columns are numbered from 1 and values from 0, hence the minus one.
        m_Checked.SetItem(item - 1, values[CheckColumn - 1].ToBool() ? 1 : 0);
    };
    on.KeyDown = [this](QKeyEvent& event) { return HandleKey(event); };
    connect(m_grid, &GridControl::CheckChanged, this, [this] { emit Changed(); });
    // A click emits Changed even when no tick has changed, so receivers must not take the signal
    // as proof of a new state.
    connect(m_grid, &GridControl::Click, this, [this] { emit Changed(); });
    connect(m_grid, &GridControl::DblClick, this, [this] { ToggleCurrentRow(); });
    // An empty load brings the vectors and the grid's row count into step from the start.
    Load(LongVector());
}

void LongVectorList::ReadProperties(const PropertyBag& bag) {
    try {
        m_IconType = bag.ReadProperty("IconType", 1).ToLong();
        AllowUncheckingDisabled = bag.ReadProperty("AllowUncheckingDisabled", false).ToBool();
        // Goes through the setter because the background colour has to follow the flag.
        DisabledMode(bag.ReadProperty("DisabledMode", false).ToBool());
        m_grid->Refetch();
    } catch (...) {
        Globals::HandleError("LongVectorList.UserControl_ReadProperties", false);
    }
}

// Each default given here equals the one ReadProperties uses for the same name; keep the pairs
// equal when changing either.
void LongVectorList::WriteProperties(PropertyBag& bag) const {
    bag.WriteProperty("IconType", m_IconType, 1);
    bag.WriteProperty("AllowUncheckingDisabled", AllowUncheckingDisabled, false);
    bag.WriteProperty("DisabledMode", m_disabledMode, false);
}

// 0 makes the column text only. Any other number becomes the icon of each row for which the host's
// LookupIcon sets no other.
void LongVectorList::IconType(int32_t iconType) {
    try {
        m_IconType = iconType;
        m_grid->Column(TextColumn).ColumnType(iconType == 0 ? GridColumn::TextOnly : GridColumn::TextWithIcon);
        m_grid->Refetch();
    } catch (...) {
        Globals::HandleError("LongVectorList.IconType", false);
    }
}

void LongVectorList::Load(const LongVector& vecList) {
    try {
        m_Values = vecList.Clone();
        const int32_t count = m_Values.Count();
        m_Checked = LongVector();
        m_Enabled = LongVector();
        // Rows start unticked and enabled, so ticks and flags from before a load are gone and have
        // to be set after it.
        for (int32_t i = 0; i < count; ++i) {
            m_Checked.Add(0);
            m_Enabled.Add(1);
        }
        // Set last, when the three vectors are filled, so that a grid reading rows at once finds
        // an entry for each.
        m_grid->ItemCount(count);
    } catch (...) {
        Globals::HandleError("LongVectorList.Load", false);
    }
}

int32_t LongVectorList::ItemCount() const { return m_Values.Count(); }

// A failed read is reported and gives 0.
int32_t LongVectorList::Item(int32_t Index) const {
    try {
        return m_Values.Item(Index);
    } catch (...) {
        Globals::HandleError("LongVectorList.Item", false);
        return 0;
    }
}

bool LongVectorList::ItemChecked(int32_t Index) const { return ReadFlag(m_Checked, Index, "LongVectorList.ItemChecked"); }

// Sets the tick without asking ModificationAllowed, so the host can tick a disabled row that the
// user could not.
void LongVectorList::ItemChecked(int32_t Index, bool checked) {
    WriteFlag(m_Checked, Index, checked, "LongVectorList.ItemChecked");
}

bool LongVectorList::ItemEnabled(int32_t Index) const { return ReadFlag(m_Enabled, Index, "LongVectorList.ItemEnabled"); }

void LongVectorList::ItemEnabled(int32_t Index, bool enabled) {
    WriteFlag(m_Enabled, Index, enabled, "LongVectorList.ItemEnabled");
}

// Serves both the tick and the enabled getters; source names the caller in the error report. After
// a failure the row counts as unticked or disabled.
bool LongVectorList::ReadFlag(const LongVector& flags, int32_t Index, const char* source) {
    try {
        return flags.Item(Index) != 0;
    } catch (...) {
        Globals::HandleError(source, false);
        return false;
    }
}

// The grid reads the row again, which shows the tick and applies the row style.
void LongVectorList::WriteFlag(LongVector& flags, int32_t Index, bool value, const char* source) {
    try {
        flags.SetItem(Index, value ? 1 : 0);
        m_grid->RefetchRow(Index + 1);
    } catch (...) {
        Globals::HandleError(source, false);
    }
}

// The selection is the ticks, not the rows highlighted in the grid. Values come in list order,
// disabled rows included, and after an error the result holds what was gathered until then.
LongVector LongVectorList::SelectedItemValues() const {
    LongVector result;
    try {
        for (int32_t i = 0; i < m_Values.Count(); ++i) {
            if (m_Checked.Item(i) != 0) result.Add(m_Values.Item(i));
        }
    } catch (...) {
        Globals::HandleError("LongVectorList.SelectedItemValues", false);
    }
    return result;
}

// Each identifier ticks its first row; the first rows are looked up in a
// table built once rather than searched once per identifier.
void LongVectorList::SelectedItemValues(const LongVector& vecNew) {
    try {
        std::unordered_map<int32_t, int32_t> firstRow;
        for (int32_t i = 0; i < m_Values.Count(); ++i) {
            m_Checked.SetItem(i, 0);
            // emplace keeps the first entry of a repeated value. With the values 7, 9, 7 the table
            // maps 7 to row 0 and 9 to row 1, so asking for 7 ticks row 0 alone.
            firstRow.emplace(m_Values.Item(i), i);
        }
        for (int32_t n = 0; n < vecNew.Count(); ++n) {
            const auto found = firstRow.find(vecNew.Item(n));
            // An identifier that is not in the list is passed over, and one given twice ticks the
            // same row again.
            if (found != firstRow.end()) m_Checked.SetItem(found->second, 1);
        }
        m_grid->Refetch();
    } catch (...) {
        Globals::HandleError("LongVectorList.SelectedItemValues", false);
    }
}

// The view shows the new ticks at once, so that no one sees a tick the list
// no longer holds.
void LongVectorList::UncheckDisabledItems() {
    try {
        for (int32_t i = 0; i < m_Values.Count(); ++i) {
            // Writes the vector directly, so the ticks go even when AllowUncheckingDisabled is
            // off, and the host is not asked.
            if (m_Enabled.Item(i) == 0) m_Checked.SetItem(i, 0);
        }
        m_grid->Refetch();
    } catch (...) {
        Globals::HandleError("LongVectorList.UncheckDisabledItems", false);
    }
}

int32_t LongVectorList::Row() const {
    try {
        const int32_t row = m_grid->Row();
        // Without a current row the result is -1, which cannot be mistaken for the first index.
        return row >= 1 ? row - 1 : -1;
    } catch (...) {
        Globals::HandleError("LongVectorList.Row", false);
        return -1;
    }
}

void LongVectorList::Row(int32_t row) {
    try {
        // Passing -1 gives grid row 0, the counterpart of what the getter returns.
        m_grid->Row(row + 1);
    } catch (...) {
        Globals::HandleError("LongVectorList.Row", false);
    }
}

// Changes the flag and the background only. ModificationAllowed does not look at the flag, so it
// does not stop ticks by itself.
void LongVectorList::DisabledMode(bool disabled) {
    m_disabledMode = disabled;
    m_grid->BackColor(QApplication::palette().color(disabled ? QPalette::Button : QPalette::Base));
}

void LongVectorList::ReadRow(int32_t item, std::vector<Variant>& values) {
    try {
        const int32_t index = item - 1;
        std::string name;
        // Without a LookupName the row's text stays empty.
        if (LookupName) LookupName(index, m_Values.Item(index), name);
        values[TextColumn - 1] = name;
        values[CheckColumn - 1] = m_Checked.Item(index);
    } catch (...) {
        Globals::HandleError("LongVectorList.grdList_UnboundReadData", false);
    }
}

int32_t LongVectorList::RowIcon(int32_t item) {
    // The list's own icon is the starting value, and it stands when there is no LookupIcon or when
    // the lookup leaves it alone.
    int32_t icon = m_IconType;
    try {
        if (LookupIcon) LookupIcon(item - 1, m_Values.Item(item - 1), icon);
    } catch (...) {
        Globals::HandleError("LongVectorList.grdList_FetchIcon", false);
    }
    return icon;
}

// An enabled row may always change, a disabled one only when it is ticked and
// unticking disabled rows is allowed; the host has the last word.
bool LongVectorList::ModificationAllowed(int32_t Index) {
    try {
        // Grid row 0 arrives here as -1 and is refused before a vector is read.
        if (Index < 0) return false;
        // With AllowUncheckingDisabled on, a ticked disabled row passes; once unticked it fails
        // both tests, so the user cannot tick it again unless the host allows it.
        bool allowed = (AllowUncheckingDisabled && m_Checked.Item(Index) != 0) || m_Enabled.Item(Index) != 0;
        // The host gets the result by reference and may turn it either way.
        if (CanModify) CanModify(Index, allowed);
        return allowed;
    } catch (...) {
        Globals::HandleError("LongVectorList.CanModify", false);
        return false;
    }
}

// Double click and space: the current row's tick flips when the rule allows it
// (the grid asks the rule through its edit start).
void LongVectorList::ToggleCurrentRow() {
    try {
        const int32_t row = m_grid->Row();
        if (row < 1) return;
        // The opposite of the stored tick goes to the grid and not straight into m_Checked, which
        // would skip the rule.
        m_grid->SetCheck(row, CheckColumn, m_Checked.Item(row - 1) == 0);
    } catch (...) {
        Globals::HandleError("LongVectorList.grdList_DblClick", false);
    }
}

// Tab and space are the list's own; Enter and Escape belong to the host (a
// dialog's buttons), which sees them in KeyDown. Every key reaches KeyDown.
bool LongVectorList::HandleKey(QKeyEvent& event) {
    const int32_t key = Util::VirtualKeyOf(event);
    const int32_t shift = Util::ShiftStateOf(event);
    // Ctrl+Tab does not move the focus; the signal's argument tells whether Shift was held.
    if (key == Util::KeyTab && (shift & Util::CtrlMask) == 0) emit MoveFocus((shift & Util::ShiftMask) != 0);
    if (key == Util::KeySpace && shift == 0) ToggleCurrentRow();
    // Emitted after the toggle, so the host already sees the new tick when it handles the space
    // key.
    emit KeyDown(key, shift);
    // Depends on the key alone, so Ctrl+Tab and Shift+Space return true as well, although they do
    // nothing above but emit KeyDown.
    return key == Util::KeyTab || key == Util::KeySpace || key == Util::KeyReturn || key == Util::KeyEscape;
}

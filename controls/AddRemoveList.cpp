/*
 * Edits a set of identifiers held in m_SelectedIDs, with a grid as its view: row n shows element n
 * - 1, and its name is asked of the host when the grid reads the row, not stored here. Refresh
 * replaces the set from the host, cmdAdd_Click appends and sorts, and removal runs through the
 * grid, which calls back to drop the element. After the set changes the grid has to learn the new
 * row count before rows are selected, and UpdateEnabled has to follow, because "Remove" depends on
 * the selection.
 */
#include "AddRemoveList.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

#include "GlobalsErrors.h"
#include "GridControl.h"
#include "ListImages.h"
#include "PropertyBag.h"
#include "Twips.h"
#include "UtilKeys.h"
#include "frmAddRemoveList_Add.h"

namespace {
// Grid columns and rows count from 1, the vectors behind them from 0; hence the "- 1" in the
// callbacks below.
constexpr int32_t kNameColumn = 1;
}  // namespace

AddRemoveList::AddRemoveList(QWidget* parent)
    : QWidget(parent),
      m_grid(new GridControl(this)),
      cmdAdd(new QPushButton(tr("Add"), this)),
      cmdRemove(new QPushButton(tr("Remove"), this)) {
    QFont tahoma = font();
    tahoma.setFamily(QStringLiteral("Tahoma"));
    setFont(tahoma);
    for (QPushButton* button : {cmdAdd, cmdRemove})
        button->resize(Twips::Pixels(Twips::ButtonWidth), Twips::Pixels(Twips::ButtonHeight));
    setTabOrder(m_grid, cmdAdd);
    setTabOrder(cmdAdd, cmdRemove);
    // Giving the focus to the control as a whole gives it to the list.
    setFocusProxy(m_grid);

    m_grid->AddColumn("Name").ColumnType(GridColumn::TextWithIcon);
    m_grid->ColumnHeaders(false);
    m_grid->ColumnAutoResize(true);
    m_grid->MultiSelect(true);
    m_grid->AllowDelete(true);
    m_grid->Images(ListImages::All());
    GridControl::Callbacks& on = m_grid->On();
    // Row 1 reads m_SelectedIDs.Item(0). Without a LookupName the row shows an empty name.
    on.ReadRow = [this](int32_t item, std::vector<Variant>& values) {
        try {
            std::string name;
            if (LookupName) LookupName(m_SelectedIDs.Item(item - 1), name);
            values[kNameColumn - 1] = name;
        } catch (...) {
            Globals::HandleError("AddRemoveList.grdList_UnboundReadData", false);
        }
    };
    on.RowIcon = [this](int32_t) { return m_IconType; };
    // The element goes by position, so item must be the row's number at the moment of the call:
    // row 3 drops element 2.
    on.DeleteRow = [this](int32_t item) { m_SelectedIDs.Remove(item - 1); };
    on.KeyDown = [this](QKeyEvent& event) { return HandleKey(event); };
    // Deleting rows can leave nothing selected, so both signals lead to the handler that sets the
    // state of "Remove".
    connect(m_grid, &GridControl::SelectionChange, this, &AddRemoveList::SelectionChange);
    connect(m_grid, &GridControl::RowsDeleted, this, &AddRemoveList::SelectionChange);
    connect(cmdAdd, &QPushButton::clicked, this, &AddRemoveList::cmdAdd_Click);
    connect(cmdRemove, &QPushButton::clicked, this, &AddRemoveList::cmdRemove_Click);
    m_grid->View()->installEventFilter(this);
    cmdAdd->installEventFilter(this);
    cmdRemove->installEventFilter(this);

    // The setters run once the callbacks are in place, since IconType makes the grid fetch its
    // rows again. They bring the column type and the buttons in line with the defaults.
    IconType(1);
    Enabled(true);
    // The first question to the host waits until its form has finished loading.
    QTimer::singleShot(0, this, &AddRemoveList::Refresh);
}

void AddRemoveList::ReadProperties(const PropertyBag& bag) {
    try {
        IconType(bag.ReadProperty("IconType", 1).ToLong());
        Enabled(bag.ReadProperty("Enabled", true).ToBool());
    } catch (...) {
        Globals::HandleError("AddRemoveList.UserControl_ReadProperties", false);
    }
}

void AddRemoveList::WriteProperties(PropertyBag& bag) const {
    bag.WriteProperty("IconType", m_IconType, 1);
    bag.WriteProperty("Enabled", Enabled(), true);
}

std::string AddRemoveList::TypeName() const {
    switch (m_IconType) {
        case 1: return "User";
        case 2: return "Workstation";
        case 3: return "Group";
        default: return {};
    }
}

void AddRemoveList::IconType(int32_t iconType) {
    try {
        m_IconType = iconType;
        // Type 0 shows names alone. Any other number keeps the icon column, and the RowIcon
        // callback passes the number on to the grid.
        m_grid->Column(kNameColumn).ColumnType(iconType == 0 ? GridColumn::TextOnly : GridColumn::TextWithIcon);
        m_grid->Refetch();
    } catch (...) {
        Globals::HandleError("AddRemoveList.IconType", false);
    }
}

LongVector AddRemoveList::SelectedIDs() const { return m_SelectedIDs.Clone(); }

StringVector AddRemoveList::SelectedNames() {
    StringVector names;
    try {
        for (int32_t i = 0; i < m_SelectedIDs.Count(); ++i) {
            // A new string for each identifier: a lookup that leaves it untouched yields an empty
            // name, not the name of the identifier before.
            std::string name;
            if (LookupName) LookupName(m_SelectedIDs.Item(i), name);
            names.Add(name, true);
        }
    } catch (...) {
        Globals::HandleError("AddRemoveList.SelectedNames", false);
    }
    return names;
}

void AddRemoveList::Refresh() {
    try {
        // Both start empty, so nothing from an earlier call mixes with the host's answer. With no
        // LookupIDs the list simply becomes empty.
        m_SelectedIDs = LongVector();
        m_AllIDs = LongVector();
        if (LookupIDs) LookupIDs(m_SelectedIDs, m_AllIDs);
        // The counts agree when every chosen identifier is also among all of them. Chosen {2, 5}
        // with all {1, 2, 3} share just {2}, so 1 is compared with 2 and the assertion fails.
        Util::ErrAssert(m_SelectedIDs.Intersection(m_AllIDs).Count() == m_SelectedIDs.Count(),
                        "Items are selected set that do not exist in all set");
        m_grid->ItemCount(m_SelectedIDs.Count());
        UpdateEnabled();
    } catch (...) {
        Globals::HandleError("AddRemoveList.Refresh", false);
    }
}

void AddRemoveList::Enabled(bool enabled) {
    try {
        setEnabled(enabled);
        // Qt sends EnabledChange only when the state really changes; the direct call brings the
        // children in line also when the same value is set again.
        UpdateEnabled();
    } catch (...) {
        Globals::HandleError("AddRemoveList.Enabled", false);
    }
}

void AddRemoveList::cmdAdd_Click() {
    try {
        frmAddRemoveList_Add picker;
        // The picker lives on the stack. The pointer must be cleared on both ways out, here after
        // ShowModal and in the catch block, or Picker() would hand out a destroyed form.
        m_frmAdd = &picker;
        picker.LookupName = [this](int32_t id, std::string& DisplayName) {
            if (LookupName) LookupName(id, DisplayName);
        };
        // With all {1, 2, 3, 5} and chosen {2, 5} the picker offers {1, 3}. Picking 3 gives {2, 3,
        // 5} after the sort, and SelectAdded then selects row 2.
        const LongVector candidates = m_AllIDs.Subtract(m_SelectedIDs);
        const LongVector chosen = picker.ShowModal(candidates, m_IconType, "Add " + TypeName() + "(s)");
        m_frmAdd = nullptr;
        // Nothing picked: the set, the selection and the focus stay as they were.
        if (chosen.Count() == 0) return;
        for (int32_t i = 0; i < chosen.Count(); ++i) m_SelectedIDs.Add(chosen.Item(i));
        m_SelectedIDs.Sort();
        // The new count goes to the grid before SelectAdded, whose row numbers refer to the
        // enlarged list.
        m_grid->ItemCount(m_SelectedIDs.Count());
        m_grid->setFocus();
        SelectAdded(chosen);
    } catch (...) {
        m_frmAdd = nullptr;
        Globals::HandleError("AddRemoveList.cmdAdd_Click", false);
    }
}

// The rows just added become the selection, the first of them the current row.
void AddRemoveList::SelectAdded(const LongVector& chosen) {
    m_grid->ClearSelection();
    std::vector<int32_t> rows;
    for (int32_t i = 0; i < m_SelectedIDs.Count(); ++i) {
        if (chosen.Contains(m_SelectedIDs.Item(i))) rows.push_back(i + 1);
    }
    m_grid->SelectRows(rows);
    // Read back from the grid, so that no row is made current when it has selected none.
    const std::vector<int32_t> selected = m_grid->SelectedRows();
    if (!selected.empty()) m_grid->Row(selected.front());
}

void AddRemoveList::cmdRemove_Click() {
    try {
        // The focus leaves the button first, because the deletion can disable "Remove" and Qt
        // would then move the focus elsewhere by itself.
        m_grid->setFocus();
        // The grid deletes its selected rows and reports them through DeleteRow, which is where
        // m_SelectedIDs shrinks.
        m_grid->Delete();
    } catch (...) {
        Globals::HandleError("AddRemoveList.cmdRemove_Click", false);
    }
}

void AddRemoveList::SelectionChange() {
    try {
        UpdateEnabled();
        emit Changed();
    } catch (...) {
        Globals::HandleError("AddRemoveList.grdList_SelectionChange", false);
    }
}

// The children are switched explicitly, so after a disabling they stay off until this runs again,
// even when the control itself is enabled. That is why changeEvent calls it too.
void AddRemoveList::UpdateEnabled() {
    const bool enabled = isEnabled();
    m_grid->setEnabled(enabled);
    m_grid->BackColor(QApplication::palette().color(enabled ? QPalette::Base : QPalette::Button));
    cmdAdd->setEnabled(enabled);
    cmdRemove->setEnabled(enabled && !m_grid->SelectedRows().empty());
}

// Returns true for a Tab it has dealt with and false for a key it merely reports. Ctrl+Tab counts
// as a reported key.
bool AddRemoveList::HandleKey(QKeyEvent& event) {
    const int32_t key = Util::VirtualKeyOf(event);
    const int32_t shift = Util::ShiftStateOf(event);
    if (key == Util::KeyTab && (shift & Util::CtrlMask) == 0) {
        if ((shift & Util::ShiftMask) == 0) {
            cmdAdd->setFocus(Qt::TabFocusReason);
        } else {
            emit FocusPrevious();
        }
        return true;
    }
    emit KeyDown(key, shift);
    return false;
}

// Shift+Tab into the control from outside lands on "Remove" when it is
// enabled, else on "Add"; from the buttons it reaches the list as usual.
bool AddRemoveList::eventFilter(QObject* watched, QEvent* event) {
    // Qt delivers FocusOut to the old widget before FocusIn to the new one, so the reason noted
    // here tells the list's FocusIn below whether Shift+Tab came from a button.
    if ((watched == cmdAdd || watched == cmdRemove) && event->type() == QEvent::FocusOut) {
        m_backtabFromButton = static_cast<QFocusEvent*>(event)->reason() == Qt::BacktabFocusReason;
    } else if (watched == m_grid->View() && event->type() == QEvent::FocusIn) {
        const bool fromOutside = !m_backtabFromButton;
        // The note is good for one arrival; left set, it would make a later Shift+Tab from outside
        // look like one from a button.
        m_backtabFromButton = false;
        if (static_cast<QFocusEvent*>(event)->reason() == Qt::BacktabFocusReason && fromOutside) {
            QPushButton* target = cmdRemove->isEnabled() ? cmdRemove : (cmdAdd->isEnabled() ? cmdAdd : nullptr);
            // The list is still receiving the focus at this point, so moving it on waits for the
            // event loop. With target as the context object, the call is dropped if the button is
            // destroyed first.
            if (target != nullptr) QTimer::singleShot(0, target, [target] { target->setFocus(Qt::BacktabFocusReason); });
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The band below the list: the gap and the buttons' height.
int AddRemoveList::ButtonBand() const { return Twips::Pixels(120) + cmdAdd->height(); }

QSize AddRemoveList::sizeHint() const {
    const QSize list = m_grid->sizeHint();
    const int buttons = 2 * Twips::Pixels(Twips::ButtonWidth) + Twips::Pixels(120);
    return {std::max(list.width(), buttons), list.height() + ButtonBand()};
}

// Both buttons keep their captions readable, and the list shows a few rows.
QSize AddRemoveList::minimumSizeHint() const {
    const QSize list = m_grid->minimumSizeHint();
    const int button = std::max(cmdAdd->minimumSizeHint().width(), cmdRemove->minimumSizeHint().width());
    return {std::max(list.width(), 2 * button + Twips::Pixels(120)), list.height() + ButtonBand()};
}

void AddRemoveList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    using Twips::Pixels;
    const int32_t w = Twips::FromPixels(width());
    const int32_t h = Twips::FromPixels(height());
    // The buttons share the width, less a gap of 120 twips around the middle. At w = 2520 each
    // gets at most 1200: "Add" then starts at 1260 - 60 - 1200 = 0, and "Remove" runs from 1320 to
    // 2520.
    const int32_t buttonWidth = std::min(Twips::ButtonWidth, (w - 120) / 2);
    const int32_t buttonHeight = Twips::FromPixels(cmdAdd->height());
    m_grid->setGeometry(0, 0, Pixels(w), Pixels(h - 120 - buttonHeight));
    for (QPushButton* button : {cmdAdd, cmdRemove}) button->resize(Pixels(buttonWidth), button->height());
    cmdAdd->move(Pixels(w / 2 - 60 - buttonWidth), Pixels(h - buttonHeight));
    cmdRemove->move(Pixels(w / 2 + 60), Pixels(h - buttonHeight));
}

void AddRemoveList::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // This also catches a state inherited from a parent widget. UpdateEnabled changes children
    // only, so it does not bring this event back.
    if (event->type() == QEvent::EnabledChange) UpdateEnabled();
}

/*
 * Runs a modal check list and hands back the ticked identifiers. ShowModal loads the rows, blocks
 * in exec and then reads the list, with m_OK telling whether "Add" closed the dialog. The list's
 * signals keep "Add" enabled only while something is ticked and carry Enter, Escape and Tab over
 * to the buttons. The dialog can be shown repeatedly, so ShowModal resets its state on each call.
 */
#include "frmAddRemoveList_Add.h"

#include <QPushButton>

#include "LongVectorList.h"
#include "Twips.h"
#include "UtilKeys.h"
#include "Win32Display.h"

namespace {
// Design size of the inner area in twips.
constexpr int32_t kFormWidth = 4455;
constexpr int32_t kFormHeight = 3435;
}  // namespace

using Twips::Pixels;

frmAddRemoveList_Add::frmAddRemoveList_Add(QWidget* parent)
    : QDialog(parent),
      lstList(new LongVectorList(this)),
      cmdOK(new QPushButton(tr("Add"), this)),
      cmdCancel(new QPushButton(tr("Cancel"), this)) {
    cmdOK->setEnabled(false);
    cmdOK->setDefault(true);
    cmdOK->setAutoDefault(false);
    // An auto-default button in a QDialog becomes the default when it gets the focus; with this
    // off, "Add" stays the default.
    cmdCancel->setAutoDefault(false);
    for (QPushButton* button : {cmdOK, cmdCancel})
        button->resize(Pixels(Twips::ButtonWidth), Pixels(Twips::ButtonHeight));
    setTabOrder(lstList, cmdOK);
    setTabOrder(cmdOK, cmdCancel);
    resize(Pixels(kFormWidth), Pixels(kFormHeight));

    // The dialog's own LookupName is read at each call, so it may be assigned after construction;
    // without one the name stays as it came.
    lstList->LookupName = [this](int32_t, int32_t id, std::string& DisplayName) {
        if (LookupName) LookupName(id, DisplayName);
    };
    connect(lstList, &LongVectorList::Changed, this, &frmAddRemoveList_Add::lstList_Changed);
    connect(lstList, &LongVectorList::KeyDown, this, &frmAddRemoveList_Add::lstList_KeyDown);
    connect(lstList, &LongVectorList::MoveFocus, this, &frmAddRemoveList_Add::lstList_MoveFocus);
    connect(cmdOK, &QPushButton::clicked, this, [this] {
        m_OK = true;
        accept();
    });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

LongVector frmAddRemoveList_Add::ShowModal(const LongVector& vecList, int32_t IconType, const std::string& Caption) {
    setWindowTitle(QString::fromStdString(Caption));
    lstList->IconType(IconType);
    lstList->Load(vecList);
    m_OK = false;
    cmdOK->setEnabled(false);
    exec();
    // showEvent returns early while a window is set, so clearing it lets the next opening record
    // its own minimum size.
    m_minSize.hWnd(nullptr);
    return m_OK ? lstList->SelectedItemValues() : LongVector();
}

// The size at opening is the smallest the user can make it.
void frmAddRemoveList_Add::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_minSize.hWnd() != nullptr) return;
    m_minSize.MinWidth(width());
    m_minSize.MinHeight(height());
    m_minSize.hWnd(this);
    lstList->setFocus();
}

void frmAddRemoveList_Add::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int32_t w = Twips::FromPixels(width());
    const int32_t h = Twips::FromPixels(height());
    const int32_t buttonWidth = Twips::FromPixels(cmdOK->width());
    const int32_t buttonHeight = Twips::FromPixels(cmdOK->height());
    // The 320 twips are 120 above the list, 80 between list and buttons and 120 below the buttons.
    lstList->setGeometry(Pixels(120), Pixels(120), Pixels(w - 240), Pixels(h - 320 - buttonHeight));
    // Each button stands 60 twips from the middle, which leaves a gap of 120.
    cmdOK->move(Pixels(w / 2 - 60 - buttonWidth), Pixels(h - 120 - buttonHeight));
    cmdCancel->move(Pixels(w / 2 + 60), Pixels(h - 120 - buttonHeight));
    Win32::MakeWindowSizable(this);
}

void frmAddRemoveList_Add::lstList_Changed() {
    bool anyTicked = false;
    for (int32_t i = 0; i < lstList->ItemCount() && !anyTicked; ++i) anyTicked = lstList->ItemChecked(i);
    cmdOK->setEnabled(anyTicked);
}

void frmAddRemoveList_Add::lstList_KeyDown(int KeyCode, int Shift) {
    if (Shift != 0) return;
    if (KeyCode == Util::KeyReturn && cmdOK->isEnabled()) cmdOK->click();
    if (KeyCode == Util::KeyEscape) cmdCancel->click();
}

void frmAddRemoveList_Add::lstList_MoveFocus(bool Backwards) {
    // A disabled button cannot take the focus, so Tab skips to "Cancel" while nothing is ticked;
    // going backwards enters the buttons from their far end.
    if (Backwards || !cmdOK->isEnabled())
        cmdCancel->setFocus(Backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    else
        cmdOK->setFocus(Qt::TabFocusReason);
}

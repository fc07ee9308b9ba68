/*
 * Builds a fixed row of six buttons from one table and keeps them in step with a bound HTMLEdit. A
 * click travels from the QAction through its object name to the table's command and on to the
 * editor's ExecCommand. In the other direction the editor's UpdateUI starts a short timer, whose
 * timeout reads selection, clipboard and caret formats back into the buttons. Binding an editor
 * refreshes at once, without the timer. m_refreshing is shared by both directions: while a refresh
 * runs, a second refresh and clicks are ignored.
 */
#include "HTMLEditToolbar.h"

#include <QAction>
#include <QPainter>
#include <QScopedValueRollback>

#include "GlobalsErrors.h"
#include "HTMLEdit.h"
#include "RuntimeError.h"

namespace {

constexpr int kIconSize = 16;
constexpr QSize kButtonSize(23, 22);

// The key picks the picture, becomes the action's object name, and finds the action again in Item
// and OnItemClicked.
struct ItemSpec {
    const char* key;
    const char* toolTip;
    bool checkable;
    HTMLEdit::Command command;
};

// The order here is the order on the toolbar. The constructor puts its separator before Bold, so
// the clipboard rows have to stay ahead of it.
const ItemSpec kItems[] = {
    {"KEY_CUT", "Cut (Ctrl+X)", false, HTMLEdit::Command::Cut},
    {"KEY_COPY", "Copy (Ctrl+C)", false, HTMLEdit::Command::Copy},
    {"KEY_PASTE", "Paste (Ctrl+V)", false, HTMLEdit::Command::Paste},
    {"KEY_BOLD", "Bold (Ctrl+B)", true, HTMLEdit::Command::Bold},
    {"KEY_ITALIC", "Italic (Ctrl+I)", true, HTMLEdit::Command::Italic},
    {"KEY_UNDERLINE", "Underline (Ctrl+U)", true, HTMLEdit::Command::Underline},
};

void DrawPage(QPainter& p, const QRectF& r)
{
    p.setBrush(Qt::white);
    p.drawRect(r);
    p.setPen(QPen(QColor(120, 120, 120), 1));
    for (double y = r.top() + 3; y < r.bottom() - 1; y += 2.5) p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
    // Puts the outline pen back, as KEY_COPY draws a second page straight after the first and its
    // edge would otherwise be light grey.
    p.setPen(QPen(QColor(60, 60, 60), 1));
}

// The toolbar's pictures, drawn here so that they look alike on every desktop.
QIcon Picture(const QString& key)
{
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    if (key == "KEY_CUT") {
        p.setPen(QPen(QColor(60, 60, 60), 1.4));
        p.drawLine(QPointF(5, 1), QPointF(10.5, 10));
        p.drawLine(QPointF(11, 1), QPointF(5.5, 10));
        p.setPen(QPen(QColor(30, 60, 160), 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(4.5, 12.5), 2.6, 2.6);
        p.drawEllipse(QPointF(11.5, 12.5), 2.6, 2.6);
    } else if (key == "KEY_COPY") {
        DrawPage(p, QRectF(1.5, 1.5, 8, 10));
        DrawPage(p, QRectF(6.5, 4.5, 8, 10));
    } else if (key == "KEY_PASTE") {
        p.setBrush(QColor(200, 160, 90));
        p.drawRoundedRect(QRectF(1.5, 2.5, 10, 12), 1, 1);
        p.setBrush(QColor(150, 150, 150));
        p.drawRect(QRectF(4.5, 1.5, 4, 2.5));
        DrawPage(p, QRectF(7.5, 6.5, 7, 8));
    } else {
        QFont font(QStringLiteral("Serif"));
        font.setPixelSize(14);
        font.setBold(key == "KEY_BOLD");
        font.setItalic(key == "KEY_ITALIC");
        font.setUnderline(key == "KEY_UNDERLINE");
        p.setFont(font);
        p.setPen(Qt::black);
        const QString letter = key == "KEY_BOLD" ? "B" : key == "KEY_ITALIC" ? "I" : "U";
        p.drawText(QRect(0, 0, kIconSize, kIconSize), Qt::AlignCenter, letter);
    }
    p.end();
    return QIcon(pixmap);
}

}  // namespace

HTMLEditToolbar::HTMLEditToolbar(QWidget* parent) : QToolBar(parent)
{
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(kIconSize, kIconSize));
    for (const ItemSpec& spec : kItems) {
        if (spec.command == HTMLEdit::Command::Bold) addSeparator();  // between clipboard and formats
        // The button's text is the tool tip up to the first space, so "Cut (Ctrl+X)" gives "Cut".
        QAction* item = addAction(Picture(spec.key), QString::fromLatin1(spec.toolTip).section(' ', 0, 0));
        item->setObjectName(spec.key);
        item->setToolTip(spec.toolTip);
        item->setCheckable(spec.checkable);
        if (QWidget* button = widgetForAction(item)) button->setFixedSize(kButtonSize);
    }
    // One toolbar row, whatever size the form gives it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The height is taken after the buttons were added, since the size hint depends on them.
    setFixedHeight(sizeHint().height());
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(1);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        try {
            RefreshToolbar();
        } catch (...) {
            Globals::HandleError("HTMLEditToolbar.tmrRefresh_Timer");
        }
    });
    // actionTriggered reports a click or a call of trigger(), not setChecked, so a refresh that
    // changes check marks does not run commands.
    connect(this, &QToolBar::actionTriggered, this, &HTMLEditToolbar::OnItemClicked);
    try {
        RefreshToolbar();
    } catch (...) {
        Globals::HandleError("HTMLEditToolbar.UserControl_Initialize");
    }
}

QAction* HTMLEditToolbar::Item(const QString& key) const
{
    for (QAction* item : actions()) {
        if (!item->isSeparator() && item->objectName() == key) return item;
    }
    return nullptr;
}

void HTMLEditToolbar::SetHTMLEditControl(HTMLEdit* edit)
{
    try {
        // The old editor is disconnected first, otherwise its UpdateUI would go on starting the
        // timer after another one was bound.
        disconnect(m_updateConnection);
        m_edit = edit;
        if (edit) m_updateConnection = connect(edit, &HTMLEdit::UpdateUI, this, &HTMLEditToolbar::OnUpdateUI);
        RefreshToolbar();
    } catch (...) {
        Globals::HandleError("HTMLEditToolbar.HTMLEditControl");
    }
}

bool HTMLEditToolbar::Ready() const { return m_edit && m_edit->Ready(); }

void HTMLEditToolbar::OnUpdateUI()
{
    m_refreshTimer.start();  // restarts a pending refresh
}

void HTMLEditToolbar::RefreshToolbar()
{
    if (m_refreshing) return;
    // The flag is cleared again on every way out of the refresh.
    const QScopedValueRollback<bool> refreshing(m_refreshing, true);
    const bool ready = Ready();
    // Every button first follows readiness alone; with a ready editor the three clipboard buttons
    // are then narrowed by selection and clipboard, while the format buttons stay enabled.
    for (const ItemSpec& spec : kItems) UpdateToolbarItemEnabled(spec.key, ready);
    if (ready) {
        const bool selected = m_edit->Selection().has_value();
        UpdateToolbarItemEnabled("KEY_CUT", selected);
        UpdateToolbarItemEnabled("KEY_COPY", selected);
        UpdateToolbarItemEnabled("KEY_PASTE", m_edit->PlainTextInClipboard());
        UpdateToolbarItemChecked("KEY_BOLD", m_edit->QueryCommandState(HTMLEdit::Command::Bold));
        UpdateToolbarItemChecked("KEY_ITALIC", m_edit->QueryCommandState(HTMLEdit::Command::Italic));
        UpdateToolbarItemChecked("KEY_UNDERLINE", m_edit->QueryCommandState(HTMLEdit::Command::Underline));
    }
    // Emitted while m_refreshing is still set, so a slot that leads back into RefreshToolbar
    // returns at once.
    emit Refreshed();
}

void HTMLEditToolbar::UpdateToolbarItemEnabled(const QString& key, bool enabled)
{
    if (QAction* item = Item(key)) item->setEnabled(enabled);
}

void HTMLEditToolbar::UpdateToolbarItemChecked(const QString& key, bool checked)
{
    if (QAction* item = Item(key)) item->setChecked(checked);
}

void HTMLEditToolbar::OnItemClicked(QAction* item)
{
    try {
        if (m_refreshing || !Ready()) return;
        for (const ItemSpec& spec : kItems) {
            if (item->objectName() == spec.key) {
                m_edit->ExecCommand(spec.command);
                return;
            }
        }
        RuntimeError::Raise(RuntimeError::InvalidProcedureCall, "HTMLEditToolbar.luxToolbar_Click");
    } catch (...) {
        Globals::HandleError("HTMLEditToolbar.luxToolbar_Click");
    }
}

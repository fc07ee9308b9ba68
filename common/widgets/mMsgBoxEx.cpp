/*
 * Turns a numeric style into a QMessageBox and the clicked button back into a numeric answer. Both
 * public box functions end in Show, which has Compose fill the box, runs it and looks the click up
 * in the list from ButtonsOf. The style packs three choices: the low four bits pick the buttons,
 * 0x70 the icon and 0x300 the default button.
 */
#include "mMsgBoxEx.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <vector>

#include "GlobalsErrors.h"
#include "GlobalsMsgBox.h"

namespace mMsgBoxEx {
namespace {
using Globals::MsgBoxAnswer::Abort;
using Globals::MsgBoxAnswer::Cancel;
using Globals::MsgBoxAnswer::Ignore;
using Globals::MsgBoxAnswer::No;
using Globals::MsgBoxAnswer::OK;
using Globals::MsgBoxAnswer::Retry;
using Globals::MsgBoxAnswer::Yes;

// Ties the number the caller gets to the Qt button that stands for it.
struct ButtonKind {
    int32_t answer;
    QMessageBox::StandardButton button;
};

// The order of each list matters, since Compose counts the default button by it. For style 20 the
// mask leaves 4, so Yes and No; unlisted values give a lone OK.
std::vector<ButtonKind> ButtonsOf(int32_t buttons) {
    switch (buttons & 0xF) {
        case 1: return {{OK, QMessageBox::Ok}, {Cancel, QMessageBox::Cancel}};
        case 2: return {{Abort, QMessageBox::Abort}, {Retry, QMessageBox::Retry}, {Ignore, QMessageBox::Ignore}};
        case 3: return {{Yes, QMessageBox::Yes}, {No, QMessageBox::No}, {Cancel, QMessageBox::Cancel}};
        case 4: return {{Yes, QMessageBox::Yes}, {No, QMessageBox::No}};
        case 5: return {{Retry, QMessageBox::Retry}, {Cancel, QMessageBox::Cancel}};
        default: return {{OK, QMessageBox::Ok}};
    }
}

QMessageBox::Icon IconOf(int32_t buttons) {
    // The values are alternatives, not flags to combine: 48 is Warning, not Critical plus
    // Question. An unlisted value such as 80 shows no icon.
    switch (buttons & 0x70) {
        case 16: return QMessageBox::Critical;
        case 32: return QMessageBox::Question;
        case 48: return QMessageBox::Warning;
        case 64: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}

// The width of the widest line that the prompt breaks itself (a line
// followed by another line of the same paragraph), at most four fifths of
// the screen; 0 when it breaks none. A paragraph's last line may wrap.
int BrokenLinesWidth(const QMessageBox& box, const QString& prompt) {
    // Qt's internal name for the label with the box's text. If it isn't found, the box's own font
    // is measured instead.
    QLabel* label = box.findChild<QLabel*>("qt_msgbox_label");
    const QFontMetrics metrics = label ? label->fontMetrics() : box.fontMetrics();
    const QStringList lines = prompt.split(QRegularExpression("\r\n|\r|\n"));
    int widest = 0;
    // In "one\ntwo\n\nthree" only "one" is measured: "two" is followed by an empty line and
    // "three" is the last.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (!lines[i].isEmpty() && !lines[i + 1].isEmpty())
            widest = std::max(widest, metrics.horizontalAdvance(lines[i]));
    if (widest == 0) return 0;
    const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    const int limit = screen ? screen->availableGeometry().width() * 4 / 5 : 1000;
    // One average character is added as slack. On a screen 1920 wide the result stops at 1536.
    return std::min(widest + metrics.averageCharWidth(), limit);
}

int32_t Show(const std::string& prompt, int32_t buttons, const std::string& title, QWidget* owner, int32_t left,
             int32_t top, const QPixmap& icon) {
    QMessageBox box(owner);
    Compose(box, prompt, buttons, title, icon);
    const std::vector<ButtonKind> kinds = ButtonsOf(buttons);
    // -1 leaves that coordinate to the box, so it can't be asked for as a real position. The box
    // is sized before its position is read and changed.
    if (left != -1 || top != -1) {
        box.adjustSize();
        QPoint position = box.pos();
        if (left != -1) position.setX(left);
        if (top != -1) position.setY(top);
        box.move(position);
    }
    box.exec();
    const auto clicked = box.standardButton(box.clickedButton());
    // Uses the same list that Compose built the buttons from, so a clicked standard button finds
    // its answer.
    for (const auto& kind : kinds)
        if (kind.button == clicked) return kind.answer;
    // Closed without a button (Escape or the window's close): the escape
    // button's answer when there is one.
    if (box.escapeButton() != nullptr) {
        const auto escape = box.standardButton(box.escapeButton());
        for (const auto& kind : kinds)
            if (kind.button == escape) return kind.answer;
    }
    // No button can be named for the way the box closed; callers must expect 0 beside the listed
    // answers.
    return 0;
}
}  // namespace

void Compose(QMessageBox& box, const std::string& prompt, int32_t buttons, const std::string& title,
             const QPixmap& icon) {
    const QString text = QString::fromStdString(prompt);
    box.setWindowTitle(QString::fromStdString(title));
    box.setText(text);
    // Keeps a prompt with < or & from being read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setIcon(IconOf(buttons));
    // Comes after setIcon so that the caller's picture replaces the standard one.
    if (!icon.isNull()) box.setIconPixmap(icon);
    const std::vector<ButtonKind> kinds = ButtonsOf(buttons);
    for (const auto& kind : kinds) box.addButton(kind.button);
    // 0x100 gives index 1, the second button. An index past the list, as with 0x100 on a lone OK,
    // falls back to the first. The buttons must be added before this, because Qt looks for the
    // default among those present.
    const size_t defaultIndex = static_cast<size_t>((buttons & 0x300) >> 8);
    box.setDefaultButton(kinds[defaultIndex < kinds.size() ? defaultIndex : 0].button);
    box.setObjectName("MsgBox");
    QLabel* label = box.findChild<QLabel*>("qt_msgbox_label");
    // Holds the label wide enough that lines the prompt breaks itself don't wrap again, up to the
    // screen limit.
    if (const int width = BrokenLinesWidth(box, text); label && width > 0) label->setMinimumWidth(width);
}

int32_t MsgBoxEx(const std::string& prompt, int32_t buttons, const std::string& title, int32_t left, int32_t top,
                 const QPixmap& icon) {
    try {
        // The active window becomes the owner; PlainMsgBox passes none.
        return Show(prompt, buttons, title, QApplication::activeWindow(), left, top, icon);
    } catch (...) {
        Globals::HandleError("mMsgBoxEx.MsgBoxEx");
        return 0;
    }
}

// Unlike MsgBoxEx it has no catch block, so an exception reaches the caller.
int32_t PlainMsgBox(const std::string& prompt, int32_t buttons, const std::string& title) {
    return Show(prompt, buttons, title, nullptr, -1, -1, QPixmap());
}
}  // namespace mMsgBoxEx

#include "mMsgBoxEx.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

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

struct ButtonKind {
    int32_t answer;
    QMessageBox::StandardButton button;
};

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
    switch (buttons & 0x70) {
        case 16: return QMessageBox::Critical;
        case 32: return QMessageBox::Question;
        case 48: return QMessageBox::Warning;
        case 64: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}

int32_t Show(const std::string& prompt, int32_t buttons, const std::string& title, QWidget* owner, int32_t left,
             int32_t top, const QPixmap& icon) {
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromStdString(title));
    box.setText(QString::fromStdString(prompt));
    box.setTextFormat(Qt::PlainText);
    box.setIcon(IconOf(buttons));
    if (!icon.isNull()) box.setIconPixmap(icon);
    const std::vector<ButtonKind> kinds = ButtonsOf(buttons);
    for (const auto& kind : kinds) box.addButton(kind.button);
    const size_t defaultIndex = static_cast<size_t>((buttons & 0x300) >> 8);
    box.setDefaultButton(kinds[defaultIndex < kinds.size() ? defaultIndex : 0].button);
    box.setObjectName("MsgBox");
    if (left != -1 || top != -1) {
        box.adjustSize();
        QPoint position = box.pos();
        if (left != -1) position.setX(left);
        if (top != -1) position.setY(top);
        box.move(position);
    }
    box.exec();
    const auto clicked = box.standardButton(box.clickedButton());
    for (const auto& kind : kinds)
        if (kind.button == clicked) return kind.answer;
    // Closed without a button (Escape or the window's close): the escape
    // button's answer when there is one.
    if (box.escapeButton() != nullptr) {
        const auto escape = box.standardButton(box.escapeButton());
        for (const auto& kind : kinds)
            if (kind.button == escape) return kind.answer;
    }
    return 0;
}
}  // namespace

int32_t MsgBoxEx(const std::string& prompt, int32_t buttons, const std::string& title, int32_t left, int32_t top,
                 const QPixmap& icon) {
    try {
        return Show(prompt, buttons, title, QApplication::activeWindow(), left, top, icon);
    } catch (...) {
        Globals::HandleError("mMsgBoxEx.MsgBoxEx");
        return 0;
    }
}

int32_t PlainMsgBox(const std::string& prompt, int32_t buttons, const std::string& title) {
    return Show(prompt, buttons, title, nullptr, -1, -1, QPixmap());
}
}  // namespace mMsgBoxEx

#pragma once
// Message boxes placed by the caller: at a position in screen pixels, or
// centred on the active window when a coordinate is -1; with an icon of the
// caller's instead of the standard one.

#include <QPixmap>

class QMessageBox;

#include <cstdint>
#include <string>

namespace mMsgBoxEx {
int32_t MsgBoxEx(const std::string& prompt, int32_t buttons, const std::string& title, int32_t left = -1,
                 int32_t top = -1, const QPixmap& icon = QPixmap());
// A box where the system puts it (nested boxes).
int32_t PlainMsgBox(const std::string& prompt, int32_t buttons, const std::string& title);
// Fills a box as the two above show it: text, title, icon, buttons and the
// default one. The box is wide enough (up to most of the screen) for every
// line that the prompt breaks itself, so that such a line is never wrapped
// again into an orphan word; a paragraph's last line wraps as usual.
void Compose(QMessageBox& box, const std::string& prompt, int32_t buttons, const std::string& title,
             const QPixmap& icon = QPixmap());
}  // namespace mMsgBoxEx

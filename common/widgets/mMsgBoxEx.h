#pragma once
// Message boxes placed by the caller: at a position in screen pixels, or
// centred on the active window when a coordinate is -1; with an icon of the
// caller's instead of the standard one.

#include <QPixmap>

#include <cstdint>
#include <string>

namespace mMsgBoxEx {
int32_t MsgBoxEx(const std::string& prompt, int32_t buttons, const std::string& title, int32_t left = -1,
                 int32_t top = -1, const QPixmap& icon = QPixmap());
// A box where the system puts it (nested boxes).
int32_t PlainMsgBox(const std::string& prompt, int32_t buttons, const std::string& title);
}  // namespace mMsgBoxEx

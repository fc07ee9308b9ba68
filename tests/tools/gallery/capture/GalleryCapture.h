#pragma once
// Whether a capture of a framed window shows that window: what the window
// manager reports and what Qt believes of the frame can both be ahead of the
// screen (a frame announced but not yet drawn, a window not yet painted), so
// the picture itself is judged. A window manager's frame puts its borders on
// every side of the window and a title bar of several colours (its text and
// buttons) above it; a stretch of the screen that nobody painted, or the
// background beside a window smaller than its frame was taken to be, shows as
// a band of one colour across the whole picture.

#include <QImage>
#include <QRect>
#include <string>

namespace GalleryCapture {
// No window draws this many rows (or columns) of one colour across its
// frame's borders; a frame's own edge is thinner.
constexpr int BandThickness = 3;

// Why the capture shows no framed window, "" when it does. titleBarHeight is
// the height of the frame above the window's client area (0 for a window
// that asked for no frame, which is only checked for being blank);
// windowArea, where the window's own area lies in the capture (empty: not
// judged), which no window leaves all of one colour.
std::string Fault(const QImage& capture, int titleBarHeight, const QRect& windowArea = {});
}  // namespace GalleryCapture

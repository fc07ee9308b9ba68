// The gallery's judge of a capture: a framed window passes, a picture without
// the window manager's title bar or with a band of one colour across it (the
// screen's background, a part not painted) fails with the reason.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <functional>
#include <string>

#include "GalleryCapture.h"

namespace {
constexpr int Width = 200, Height = 120, TitleBar = 21;

// A window in its frame: a dark border, a title bar of a gradient with its
// title and buttons, and the window's own grey face with a list in it.
QImage FramedWindow() {
    QImage image(Width, Height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0x30, 0x30, 0x30));
    for (int y = 1; y < TitleBar; ++y) painter.fillRect(1, y, Width - 2, 1, QColor(0x60, 0x80, 0xa0 + 3 * y));
    painter.fillRect(80, 6, 40, 9, Qt::white);              // the title
    painter.fillRect(Width - 16, 5, 11, 11, Qt::darkGray);  // a button
    painter.fillRect(1, TitleBar, Width - 2, Height - TitleBar - 1, QColor(0xef, 0xef, 0xef));
    painter.fillRect(10, 40, 120, 60, Qt::white);  // a list, empty
    return image;
}

void Paint(QImage& image, const QRect& area, const QColor& colour) {
    QPainter painter(&image);
    painter.fillRect(area, colour);
}

// Where the window's own area lies in the picture of FramedWindow().
const QRect WindowArea(1, TitleBar, Width - 2, Height - TitleBar - 1);

std::string FaultOf(const std::function<void(QImage&)>& change, int titleBar = TitleBar) {
    QImage image = FramedWindow();
    change(image);
    return GalleryCapture::Fault(image, titleBar, WindowArea);
}
}  // namespace

TEST(GalleryCapture, AFramedWindowPassesWhateverItsOwnFaceHolds) {
    EXPECT_EQ(FaultOf([](QImage&) {}), "");
    // A wide empty list, and the frame's own one-pixel edges, are no band.
    EXPECT_EQ(FaultOf([](QImage& image) { Paint(image, QRect(1, 30, Width - 2, 80), Qt::white); }), "");
    // A frameless window (a tool tip) is judged without a title bar.
    QImage tip(120, 20, QImage::Format_RGB32);
    tip.fill(QColor(0xff, 0xff, 0xdc));
    Paint(tip, QRect(4, 6, 80, 8), Qt::black);
    EXPECT_EQ(GalleryCapture::Fault(tip, 0), "");
}

TEST(GalleryCapture, APictureWithoutTheWindowOrItsFrameFails) {
    const struct {
        const char* what;
        std::function<void(QImage&)> change;
        std::string fault;
    } cases[] = {
        {"the frame announced, not drawn: the screen's black above the window",
         [](QImage& image) { Paint(image, QRect(0, 0, Width, TitleBar), Qt::black); },
         "no window frame in the picture (the 21 rows above the window are of one colour)"},
        {"the window higher than its frame was taken to be: the background below it",
         [](QImage& image) { Paint(image, QRect(0, Height - 12, Width, 12), Qt::black); },
         "a band of one colour (#000000) across the picture, rows 108 to 119"},
        {"a part of the window not painted yet",
         [](QImage& image) { Paint(image, QRect(0, 50, Width, 3), QColor(0xef, 0xef, 0xef)); },
         "a band of one colour (#efefef) across the picture, rows 50 to 52"},
        {"the window narrower than its frame was taken to be",
         [](QImage& image) { Paint(image, QRect(Width - 30, 0, 30, Height), Qt::black); },
         "a band of one colour (#000000) across the picture, columns 170 to 199"},
        {"nothing but the background", [](QImage& image) { image.fill(Qt::black); },
         "blank capture (200x120)"},
        {"the frame drawn, the window in it never painted (a remote display's first show)",
         [](QImage& image) { Paint(image, WindowArea, Qt::black); },
         "the window's own area is of one colour (#000000): nothing was drawn in it"},
    };
    for (const auto& c : cases) EXPECT_EQ(FaultOf(c.change), c.fault) << c.what;
    EXPECT_EQ(GalleryCapture::Fault(QImage(1, 1, QImage::Format_RGB32), 0), "blank capture (1x1)");
}

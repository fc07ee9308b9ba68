#include "GalleryCapture.h"

#include <QColor>

#include <optional>

namespace GalleryCapture {
namespace {
std::string Size(const QImage& image) { return std::to_string(image.width()) + "x" + std::to_string(image.height()); }

std::string Colour(QRgb colour) { return QColor(colour).name().toStdString(); }

// The one colour of the pixels along a row (or a column), if they share one.
std::optional<QRgb> LineColour(const QImage& image, int index, bool row) {
    const int length = row ? image.width() : image.height();
    const QRgb first = row ? image.pixel(0, index) : image.pixel(index, 0);
    for (int i = 1; i < length; ++i)
        if ((row ? image.pixel(i, index) : image.pixel(index, i)) != first) return std::nullopt;
    return first;
}

// Whether every pixel of the area is of one colour.
bool OneColour(const QImage& image, const QRect& area) {
    const QRgb first = image.pixel(area.topLeft());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != first) return false;
    return true;
}

bool OneColour(const QImage& image, int rows) { return OneColour(image, QRect(0, 0, image.width(), rows)); }

// The first run of BandThickness or more lines of one and the same colour, described.
std::string Band(const QImage& image, bool rows) {
    const int count = rows ? image.height() : image.width();
    int start = 0;
    std::optional<QRgb> runColour;
    for (int i = 0; i <= count; ++i) {
        const std::optional<QRgb> colour = i < count ? LineColour(image, i, rows) : std::nullopt;
        if (colour && runColour && *colour == *runColour) continue;
        if (runColour && i - start >= BandThickness)
            return std::string("a band of one colour (") + Colour(*runColour) + ") across the picture, " +
                   (rows ? "rows " : "columns ") + std::to_string(start) + " to " + std::to_string(i - 1);
        start = i;
        runColour = colour;
    }
    return {};
}
}  // namespace

std::string Fault(const QImage& capture, int titleBarHeight, const QRect& windowArea) {
    if (capture.width() <= 1 || capture.height() <= 1 || OneColour(capture, capture.height()))
        return "blank capture (" + Size(capture) + ")";
    // A window mapped and framed but never painted (as on a display whose
    // shared memory the program cannot use) shows one colour in its frame.
    const QRect window = windowArea & capture.rect();
    if (!window.isEmpty() && OneColour(capture, window))
        return "the window's own area is of one colour (" + Colour(capture.pixel(window.topLeft())) +
               "): nothing was drawn in it";
    // A frameless window (a tool tip, a menu) is taken exactly where the X
    // server has it, and its own padding may well be of one colour.
    if (titleBarHeight <= 0) return {};
    if (OneColour(capture, std::min(titleBarHeight, capture.height())))
        return "no window frame in the picture (the " + std::to_string(titleBarHeight) +
               " rows above the window are of one colour)";
    if (std::string band = Band(capture, true); !band.empty()) return band;
    return Band(capture, false);
}
}  // namespace GalleryCapture

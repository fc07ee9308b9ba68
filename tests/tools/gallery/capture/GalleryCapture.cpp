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

bool OneColour(const QImage& image, int rows) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first) return false;
    return true;
}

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

std::string Fault(const QImage& capture, int titleBarHeight) {
    if (capture.width() <= 1 || capture.height() <= 1 || OneColour(capture, capture.height()))
        return "blank capture (" + Size(capture) + ")";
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

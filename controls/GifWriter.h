#pragma once
// Writes frames as an animated GIF that loops without end, for the
// animations the program draws itself. Every frame is drawn in colours of
// one palette of at most 255 entries; fully transparent pixels stay
// transparent. Frames are stored uncompressed in LZW terms (a clear code
// every few codes), which keeps the writer small; the clips are small too.

#include <QByteArray>
#include <QImage>
#include <QRgb>

#include <vector>

namespace GifWriter {
// frames: images of one size; delay: hundredths of a second per frame.
QByteArray Write(const std::vector<QImage>& frames, const std::vector<QRgb>& palette, int delay);
}  // namespace GifWriter

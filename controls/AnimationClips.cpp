/*
 * Paints the frames of a clip one by one with QPainter, encodes them as a GIF and caches the
 * result by clip number. Moving and copying differ in a single sheet left lying in the first
 * folder.
 */
#include "AnimationClips.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <map>
#include <vector>

#include "GifWriter.h"

namespace AnimationClips {

namespace {

constexpr int kWidth = 272;
constexpr int kHeight = 60;
constexpr int kFrames = 16;
constexpr int kDelay = 8;  // hundredths of a second

const QRgb kOutline = qRgb(64, 64, 64);
const QRgb kFolder = qRgb(240, 196, 72);
const QRgb kFolderDark = qRgb(184, 136, 32);
const QRgb kPaper = qRgb(255, 255, 255);
const QRgb kLines = qRgb(72, 104, 176);

// These are the colours the drawing code uses. Antialiasing stays off in Frame, since blended edge
// pixels would not be in this palette.
const std::vector<QRgb> kPalette = {kOutline, kFolder, kFolderDark, kPaper, kLines};

void DrawFolder(QPainter& p, int left)
{
    p.setPen(QColor(kOutline));
    p.setBrush(QColor(kFolderDark));
    p.drawRect(left, 22, 48, 30);
    p.drawRect(left, 17, 18, 5);
    p.setBrush(QColor(kFolder));
    p.drawPolygon(QPolygon({QPoint(left, 52), QPoint(left + 6, 28), QPoint(left + 54, 28), QPoint(left + 48, 52)}));
}

void DrawPaper(QPainter& p, int x, int y)
{
    p.setPen(QColor(kOutline));
    p.setBrush(QColor(kPaper));
    p.drawRect(x, y, 16, 20);
    p.setPen(QColor(kLines));
    // Five lines of text, at y + 4, 7, 10, 13 and 16.
    for (int line = y + 4; line < y + 18; line += 3) p.drawLine(x + 3, line, x + 12, line);
}

QImage Frame(int n, bool copying)
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    DrawFolder(p, 16);
    DrawFolder(p, kWidth - 72);
    // Drawn before the flying sheet, which covers it in frame 0.
    if (copying) DrawPaper(p, 33, 14);
    // The sheet flies on an arc from the left folder to the right one.
    const double t = static_cast<double>(n) / (kFrames - 1);
    // x runs from 33 to 272 - 72 + 17 = 217, the same offset of 17 within either folder. The arc
    // lifts y from 14 to 2 near the middle.
    const int x = static_cast<int>(33 + t * (kWidth - 72 + 17 - 33));
    const int y = static_cast<int>(14 - std::sin(t * M_PI) * 12);
    DrawPaper(p, x, y);
    p.end();
    return image;
}

QByteArray Draw(bool copying)
{
    std::vector<QImage> frames;
    for (int n = 0; n < kFrames; ++n) frames.push_back(Frame(n, copying));
    return GifWriter::Write(frames, kPalette, kDelay);
}

}  // namespace

QByteArray Clip(int32_t id)
{
    static std::map<int32_t, QByteArray> drawn;
    // Other numbers leave before drawn[id] could add an entry for them.
    if (id != MoveClip && id != CopyClip) return {};
    QByteArray& clip = drawn[id];
    if (clip.isEmpty()) clip = Draw(id == CopyClip);
    return clip;
}

}  // namespace AnimationClips

/*
 * Encodes images as a looping GIF in one byte array. Write emits the header, the colour table and
 * the loop block, then has WriteFrame append each frame and closes with the trailer byte.
 * WriteFrame turns pixels into table indexes and feeds them as codes to a CodeStream, which packs
 * the bits and cuts them into blocks. Palette entry k is index k + 1 throughout, because 0 means
 * transparent; NearestIndex and the table loop in Write must keep to the same shift.
 */
#include "GifWriter.h"

#include <QHash>

#include <cstdint>

namespace GifWriter {

namespace {

constexpr int kMinCodeSize = 8;  // 256 colours; codes of 9 bits
constexpr int kClearCode = 1 << kMinCodeSize;
constexpr int kEndCode = kClearCode + 1;
// After a clear code, literals that keep the code table below 512 entries,
// so the code size never grows.
constexpr int kLiteralsPerClear = 250;
constexpr uint8_t kTransparentIndex = 0;

void PutWord(QByteArray& out, int value)
{
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

// Codes of 9 bits, least significant bit first, in sub-blocks of 255 bytes.
class CodeStream {
public:
    // At most 7 bits wait between calls, so 9 more always fit the 32-bit buffer. On an empty
    // stream, code 256 puts out the byte 0x00 and keeps a single 1 bit for the next code.
    void Put(int code)
    {
        m_bits |= static_cast<uint32_t>(code) << m_bitCount;
        m_bitCount += kMinCodeSize + 1;
        while (m_bitCount >= 8) {
            m_bytes.append(static_cast<char>(m_bits & 0xFF));
            m_bits >>= 8;
            m_bitCount -= 8;
        }
    }
    void WriteTo(QByteArray& out)
    {
        // The last bits go out padded with zeros, and the zero-length block after the loop tells
        // the reader that the frame's data ends.
        if (m_bitCount > 0) m_bytes.append(static_cast<char>(m_bits & 0xFF));
        for (qsizetype at = 0; at < m_bytes.size(); at += 255) {
            const QByteArray block = m_bytes.mid(at, 255);
            out.append(static_cast<char>(block.size()));
            out.append(block);
        }
        out.append('\0');
    }

private:
    QByteArray m_bytes;
    uint32_t m_bits = 0;
    int m_bitCount = 0;
};

// Compares by squared RGB distance; of equally near entries the first wins. An empty palette gives
// 1.
int NearestIndex(QRgb colour, const std::vector<QRgb>& palette)
{
    int best = 1;
    int bestDistance = INT32_MAX;
    for (size_t i = 0; i < palette.size(); ++i) {
        const int dr = qRed(colour) - qRed(palette[i]);
        const int dg = qGreen(colour) - qGreen(palette[i]);
        const int db = qBlue(colour) - qBlue(palette[i]);
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i) + 1;
        }
    }
    return best;
}

void WriteFrame(QByteArray& out, const QImage& frame, const std::vector<QRgb>& palette, int delay)
{
    // Graphic control: restore to the background, transparent index 0.
    out.append("\x21\xF9\x04", 3);
    out.append(static_cast<char>((2 << 2) | 1));
    PutWord(out, delay);
    out.append(static_cast<char>(kTransparentIndex));
    out.append('\0');
    // Image descriptor: the whole screen, no local colour table.
    out.append('\x2C');
    PutWord(out, 0);
    PutWord(out, 0);
    PutWord(out, frame.width());
    PutWord(out, frame.height());
    out.append('\0');
    out.append(static_cast<char>(kMinCodeSize));

    const QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> indexOf;
    CodeStream codes;
    // Starting at the limit makes the first pixel emit a clear code before its literal.
    int sinceClear = kLiteralsPerClear;
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (sinceClear == kLiteralsPerClear) {
                codes.Put(kClearCode);
                sinceClear = 0;
            }
            int index = kTransparentIndex;
            if (qAlpha(line[x]) >= 128) {
                const QRgb opaque = line[x] | 0xFF000000u;
                auto found = indexOf.constFind(opaque);
                // Each distinct colour searches the palette once per frame. Alpha was forced to
                // full above, so pixels that differ only in alpha share one entry.
                index = found != indexOf.constEnd() ? *found : *indexOf.insert(opaque, NearestIndex(opaque, palette));
            }
            codes.Put(index);
            ++sinceClear;
        }
    }
    codes.Put(kEndCode);
    codes.WriteTo(out);
}

}  // namespace

QByteArray Write(const std::vector<QImage>& frames, const std::vector<QRgb>& palette, int delay)
{
    QByteArray out;
    if (frames.empty()) return out;
    const QSize size = frames.front().size();
    out.append("GIF89a", 6);
    PutWord(out, size.width());
    PutWord(out, size.height());
    out.append(static_cast<char>(0xF7));  // global table of 256 colours
    out.append(static_cast<char>(kTransparentIndex));
    out.append('\0');
    // All 256 entries must be written, as the header announced them; with 3 palette colours, index
    // 0 and indexes 4 to 255 are white filler.
    for (int i = 0; i < 256; ++i) {
        // Index 0 is the transparent one; the palette follows from 1.
        const QRgb colour = i >= 1 && static_cast<size_t>(i) <= palette.size() ? palette[i - 1] : qRgb(255, 255, 255);
        out.append(static_cast<char>(qRed(colour)));
        out.append(static_cast<char>(qGreen(colour)));
        out.append(static_cast<char>(qBlue(colour)));
    }
    // Loop without end.
    out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (const QImage& frame : frames) WriteFrame(out, frame, palette, delay);
    out.append('\x3B');
    return out;
}

}  // namespace GifWriter

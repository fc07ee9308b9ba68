#pragma once
// Reading a picture the panel shows from a file a frontend's record names
// (its shortcut icon). Such a file may lie in a folder that users other than
// the panel's own can write, so it is opened without blocking, read only
// when it is a regular file of a modest size, and decoded from memory: a pipe
// in its place cannot stop the window, a device or a huge file cannot fill
// its memory.

#include <QImage>
#include <QSize>
#include <cstdint>
#include <string>

namespace IconFile {
// Icons are a few kilobytes; the largest multi-size icon files some hundreds.
constexpr int64_t MaxFileBytes = 4 << 20;

// The picture in the file, scaled to scaledSize when that is valid; a null
// image when the file is missing, no regular file, larger than MaxFileBytes
// or no picture.
QImage Read(const std::string& path, QSize scaledSize = QSize());
}  // namespace IconFile

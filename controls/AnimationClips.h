#pragma once
// The animations built into the program: a sheet of paper flying from one
// folder to another, leaving the first folder (moving, clip 160) or a copy in
// it (copying, clip 161). Drawn on first use and kept as GIF data for QMovie.

#include <QByteArray>

#include <cstdint>

namespace AnimationClips {
inline constexpr int32_t MoveClip = 160;
inline constexpr int32_t CopyClip = 161;
// The clip's GIF data; empty for another number.
QByteArray Clip(int32_t id);
}  // namespace AnimationClips

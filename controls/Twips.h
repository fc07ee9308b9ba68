#pragma once
// Layouts of the system's windows are given in twips, 15 to a pixel (96 dpi);
// positions are computed in twips with integer division and then placed in
// pixels.

#include <cstdint>

namespace Twips {
constexpr int32_t PerPixel = 15;
// Twips to pixels, truncating.
constexpr int Pixels(int32_t twips) { return twips / PerPixel; }
constexpr int32_t FromPixels(int pixels) { return pixels * PerPixel; }
// A command button of the control library: 1275 x 375 twips.
constexpr int32_t ButtonWidth = 1275;
constexpr int32_t ButtonHeight = 375;
}  // namespace Twips

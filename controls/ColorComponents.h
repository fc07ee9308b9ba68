#pragma once
// A colour split into its parts. Colours are 32-bit values 0x00BBGGRR: red in
// the lowest byte, then green, then blue.

#include <cstdint>

struct ColorComponents {
    uint8_t Blue = 0;
    uint8_t Green = 0;
    uint8_t Red = 0;
    uint8_t Reserved = 0;
};

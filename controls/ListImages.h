#pragma once
// The pictures of the identifier lists, by image number: 1 a person at a
// computer (user), 2 a computer (workstation), 3 two persons at a computer
// (group), 4 a blank document (file), 5 a page with a key in a dark-red frame
// (database file). Drawn by the program itself at 16 and 32 pixels.

#include <QIcon>

#include <cstdint>
#include <vector>

namespace ListImages {
constexpr int32_t User = 1;
constexpr int32_t Workstation = 2;
constexpr int32_t Group = 3;
constexpr int32_t File = 4;
constexpr int32_t DatabaseFile = 5;
constexpr int32_t Count = 5;

// The picture of an image number; a null icon for any other number.
QIcon Image(int32_t number);
// Images 1 to 5 in order (index 0 is image 1).
std::vector<QIcon> All();
}  // namespace ListImages

#pragma once
// The program's icon groups, one picture each, kept beside the executable as
// icons/<group>.png. A shortcut names a group by its index in this order, and
// an installation of the client carries every one of them.

#include <array>
#include <cstdint>
#include <string>

namespace ProgramIcons {
inline constexpr std::array<const char*, 7> Groups = {"AAA",           "ACCESS",       "ACCESS_LRG",      "ACCESS_SML",
                                                      "ACCESS_WASHED", "DEFAULT_ICON", "DEFAULT_ICON_SML"};

// ACCESS_WASHED: the icon of a frontend's shortcuts that have no icon of their own.
inline constexpr int32_t StandardShortcutGroup = 4;

// The group's picture relative to the program's folder.
inline std::string RelativePath(const std::string& group) { return "icons/" + group + ".png"; }
}  // namespace ProgramIcons

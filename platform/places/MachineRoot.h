#pragma once
// The machine root: every machine-wide path (the machine's program and data
// folders of KnownFolders.h, the machine hive ...) lies under it. It is "/"
// unless the environment names another folder in TESSALY_ROOT, which lets
// tests and demonstrations run a whole machine inside a temporary folder.

#include <string>

namespace MachineRoot {
// The root with a trailing "/".
std::string Path();
// Path() + relative (relative without a leading "/").
std::string Under(const std::string& relative);
// A path of the machine as the machine itself will name it once it runs:
// while dpkg installs into another root (DPKG_ROOT, which the maintainer
// scripts also pass as the machine root), without that root in front, so
// that what is recorded there (the service's command line, the helper's
// logon entries) names the machine's own paths. Any other path as it is.
std::string AsSeenInside(const std::string& path);
// The other way: a path the machine names, as this process reaches it (the
// root in front while dpkg installs into another root). Any other path as it is.
std::string AsSeenOutside(const std::string& path);
}  // namespace MachineRoot

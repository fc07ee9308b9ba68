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
}  // namespace MachineRoot

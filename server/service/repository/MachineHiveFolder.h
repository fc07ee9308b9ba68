#pragma once
// The folder of the machine hive, where the records that must outlive a kill
// of a repository move or a restore lie beside the settings they change.

#include <string>

#include "UniqueFd.h"

namespace MachineHiveFolder {
// Its path, with a trailing "/".
std::string Path();
// The folder as a folder root's own (the machine's trust rule); invalid with
// why set when it is not.
UniqueFd Open(std::string& why);
}  // namespace MachineHiveFolder

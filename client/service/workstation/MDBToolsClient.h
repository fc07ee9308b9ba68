#pragma once
// The installed Microsoft Access versions as the workstation reports them.

#include <string>

namespace MDBTools {
// The installed versions joined with "," ("9,10,11"); "" when none is installed.
std::string InstalledAccessVersionsText();
}  // namespace MDBTools

/*
 * Turns the list of installed Access versions into comma-separated text.
 */
#include "MDBToolsClient.h"

#include "MDBTools.h"

namespace MDBTools {
std::string InstalledAccessVersionsText() { return InstalledAccessVersions().ToString(","); }
}  // namespace MDBTools

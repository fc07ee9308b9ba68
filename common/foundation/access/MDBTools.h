#pragma once
// The Microsoft Access versions the system knows, their names, and where each
// installed version's executable lies.
//
// Versions are the product's major numbers: 2, 7, 8, 9, 10 and 11. The
// executable is looked up in four places, in this order, and the first that
// names an existing file wins:
//   1. HKCR "Access.Application.<v>\shell\open\command", default value, when it
//      begins with a double quote: the text between the first two quotes;
//   2. HKLM "SOFTWARE\Microsoft\Office\<v>.0\Common\InstallRoot" "Path" +
//      "MSACCESS.EXE";
//   3. HKLM "SOFTWARE\Classes\Access.Application.<v>\CLSID" default value, then
//      HKLM "Software\Classes\CLSID\<clsid>\LocalServer32" default value as it is;
//   4. the program files folder + "Microsoft Office/Office<v>/MSACCESS.EXE".

#include <cstdint>
#include <string>
#include <vector>

#include "LongVector.h"

namespace Jet {
class Database;
}

namespace MDBTools {
// "2,7,8,9,10,11" as numbers, ascending.
LongVector AllAccessVersions();
// "Access 2.0" ... "Access 2003"; "" for 0. Any other number raises
// 0x800427DC "Unknown response from AccessVersion".
std::string AccessVersionString(int32_t version);
// The version that created a database, from the first two characters of its
// "AccessVersion" property ("02", "06", "07", "08", "09"); 0 for anything else.
int32_t AccessVersionFromProperty(const std::string& accessVersionProperty);
// The version that created an open database, from its database property
// "AccessVersion"; 0 when the property is missing, cannot be read or has
// another prefix. Never raises.
int32_t DatabaseAccessVersion(const Jet::Database& database);
// The full path of that version's executable, or "".
std::string FindAccessLocation(int32_t version);
// The path of the first version from version upward (to 11) that is installed; "".
std::string GetClosestAccessVersion(int32_t version);
// The versions of AllAccessVersions whose executable is found, ascending.
LongVector InstalledAccessVersions();
}  // namespace MDBTools

namespace MDBTools {
// The version that created a database file, opened read-only (nothing is
// written to the file or beside it) and closed again; 0 when it cannot be
// opened. Never raises.
int32_t DatabaseAccessVersionOfFile(const std::string& path);
}  // namespace MDBTools

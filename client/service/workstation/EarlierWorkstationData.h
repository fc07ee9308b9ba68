#pragma once
// A workstation's data as an installation of the earlier layout kept it
// (Places.h): its database and the versions kept for users' profiles in
// <machine root>var/lib/Access Tessaly/Client/, the versions and shared
// copies of Program Files in <machine root>opt/Access Tessaly/Client/Frontends/,
// a database of its own beside the earlier program. The upgrade moves them
// into this layout's places (the machine data folder, which is both of those
// folders now, and the state folder), and the folders its database records
// for them follow, so that the workstation keeps its identity, its versions
// and its users' copies. What exists in the new place already is kept, and
// the earlier entry stays where it is (logged).

#include <string>

namespace EarlierWorkstationData {
// Run by the installing switches (the package's upgrade runs -install) of
// root's installed program, the service stopped.
void TakeOver();
// In the database at path, the folders of the rows that lie below from
// (both ending in "/") named below to instead.
void FollowFolders(const std::string& databasePath, const std::string& from, const std::string& to);
}  // namespace EarlierWorkstationData

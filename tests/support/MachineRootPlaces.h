#pragma once
// The places of a machine root of a test's, as the programs run on it find
// them (platform/places/Places.h): a test that looks into a machine's
// workstation data, or into an installed program folder there, names the
// path through these.

#include <string>

#include "Places.h"

namespace MachineRootPlaces {
inline std::string Below(const std::string& root, const std::string& relative) {
    return root.empty() || root.back() == '/' ? root + relative : root + "/" + relative;
}
// <root>/var/lib/access-tessaly/Access Tessaly/Client/
inline std::string Workstation(const std::string& root) {
    return Below(root, std::string(Places::StateBelowRoot) + Places::WorkstationFolder);
}
// The workstation's database where its service makes it.
inline std::string WorkstationDatabase(const std::string& root) { return Workstation(root) + "QAVClient.mdb"; }
// The root of the versions a workstation keeps and the copies all users share.
inline std::string WorkstationFrontends(const std::string& root) { return Workstation(root) + "Frontends/"; }
// <root>/usr/lib/access-tessaly/
inline std::string InstalledPrograms(const std::string& root) { return Below(root, Places::ProgramsBelowRoot); }
// <root>/opt/access-tessaly/, where an installation of the earlier layout
// kept its programs, logs and default repository.
inline std::string EarlierPrograms(const std::string& root) { return Below(root, Places::EarlierProgramsBelowRoot); }
// <root>/var/lib/access-tessaly/ and <root>/var/log/access-tessaly/
inline std::string State(const std::string& root) { return Below(root, Places::StateBelowRoot); }
inline std::string Logs(const std::string& root) { return Below(root, Places::LogsBelowRoot); }
}  // namespace MachineRootPlaces

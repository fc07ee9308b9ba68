#pragma once
// A workstation machine (ClientMachine) whose database names the server at
// 127.0.0.1 and holds a cached version: the server may push files into that
// version's template folder.

#include <string>

#include "e2e/ClientMachine.h"
#include "support/MachineRootPlaces.h"

// The template folder of a frontend's version under the machine's common
// application data, as the server names it.
inline std::string TemplateFolder(ClientMachine& client, int32_t frontendID, int32_t versionID) {
    return MachineRootPlaces::Workstation(client.Machine().Root()) + "Frontends/" + std::to_string(frontendID) +
           "/_template/" + std::to_string(versionID) + "/";
}

inline void PrepareCachedVersion(ClientMachine& client, int32_t frontendID, int32_t versionID) {
    client.PrepareDatabase(
        {"UPDATE Settings SET ServerAddress = '127.0.0.1'",
         "INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, Username, FrontendName, FrontendLocation, "
         "FrontendFilename, FriendlyVersionNumber, DestinationLocation, FileCount) VALUES (" +
             std::to_string(frontendID) + ", " + std::to_string(versionID) + ", NULL, 'Pushed', '" +
             TemplateFolder(client, frontendID, versionID) + "', 'app.mdb', '1.0', 1, 1)"});
}

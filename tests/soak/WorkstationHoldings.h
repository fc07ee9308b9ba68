#pragma once
// What one workstation holds as it says so itself: its database's rows (a
// real workstation) or the crowd's account of one of its own, each copy
// with the files its rows name and their digests.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class WorkstationHoldings {
public:
    struct Copy {
        int32_t frontendID = 0, versionID = 0;
        std::string user;  // empty: the workstation's own copy
        std::string location, mainFile, iconFile, desktopShortcut, menuShortcut;
        int32_t fileCount = 0;  // the files the version has, as the workstation was told
        struct File {
            int64_t size = 0;
            std::string digest;
        };
        std::map<std::string, File> files;  // by name relative to location
    };

    std::string name;  // for the checks' lines
    std::string uuid;
    bool loggedIn = false;           // logged in to the server (as the crowd or the control panel sees it)
    std::vector<std::string> users;  // full names of the users logged on at the end
    std::vector<Copy> copies;

    // A real workstation's database. Throws on a database failure.
    static WorkstationHoldings FromDatabase(const std::string& name, const std::string& databaseFile,
                                            const std::vector<std::string>& users);
    // The crowd's account (ScriptedCrowd::Dump), its workstations' users
    // named as the crowd names them.
    static std::vector<WorkstationHoldings> FromCrowdDump(const std::string& dumpFile, int usersPerWorkstation);
};

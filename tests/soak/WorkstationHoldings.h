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
    // False when what it holds could not be read (its database, or the
    // crowd that did not answer): every check counts that as a finding.
    bool readable = true;
    std::string unreadable;          // why
    bool loggedIn = false;           // logged in, as the server's own list (the control panel's model) says
    std::vector<std::string> users;  // full names of its users (every user with a home)
    std::vector<Copy> copies;

    // A real workstation's database. Throws on a database failure.
    static WorkstationHoldings FromDatabase(const std::string& name, const std::string& databaseFile,
                                            const std::vector<std::string>& users);
    // The crowd's account (ScriptedCrowd::Dump), its workstations' users
    // named as the crowd names them (logged in or not: whether they are is the server's to say).
    static std::vector<WorkstationHoldings> FromCrowdDump(const std::string& dumpFile, int usersPerWorkstation);
    // One that could not be read, and why.
    static WorkstationHoldings Unreadable(const std::string& name, const std::string& why);
};

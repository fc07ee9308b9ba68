#pragma once
// Sets a site's own check value keys on a machine root (the test process
// writes its secrets), as an administrator does before the services start.

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "GlobalsChecksum.h"
#include "RoadSetup.h"

inline bool SetSiteKeys(const std::string& root, const Globals::CheckKeys& keys) {
    ::setenv("TESSALY_ROOT", root.c_str(), 1);
    bool set = true;
    try {
        RoadSetup::SetSiteKeys(keys.first, keys.second);
    } catch (const std::runtime_error&) {
        set = false;
    }
    ::unsetenv("TESSALY_ROOT");
    return set;
}

#pragma once
// Sets a site's own check value keys on a machine root (the test process
// writes its secrets), as an administrator does before the services start.

#include <cstdlib>
#include <string>

#include "GlobalsChecksum.h"
#include "Registry.h"

inline bool SetSiteKeys(const std::string& root, const Globals::CheckKeys& keys) {
    ::setenv("TESSALY_ROOT", root.c_str(), 1);
    const std::string key = "SOFTWARE\\Access Tessaly";
    const bool set = Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, key, "Check Value Prefix",
                                                     Reg::RegValue::String(keys.first)) == Reg::ERROR_SUCCESS &&
                     Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, key, "Check Value Suffix",
                                                     Reg::RegValue::String(keys.second)) == Reg::ERROR_SUCCESS;
    ::unsetenv("TESSALY_ROOT");
    return set;
}

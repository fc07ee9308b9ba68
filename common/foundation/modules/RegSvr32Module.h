#pragma once
// Self-registration of a module: load it, call its registration entry point.

#include <string>

namespace RegSvr32Module {
// Calls "DllRegisterServer" (registerIt true) or "DllUnregisterServer" of the
// library at path. True only when the library loads, has the entry point and
// it returns exactly S_OK.
bool RegisterServer(const std::string& path, bool registerIt);
}  // namespace RegSvr32Module

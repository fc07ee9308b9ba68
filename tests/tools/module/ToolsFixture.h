#pragma once
// A machine root of the test's own (registry hives inside it) and the path of
// the built tools module.

#include <cstdlib>
#include <functional>
#include <string>

#include "support/TempDir.h"

inline std::string BuiltModulePath() {
    const char* bin = std::getenv("TESSALY_BIN_DIR");
    return std::string(bin ? bin : ".") + "/libTessalyTools.so";
}

class MachineRootScope {
public:
    MachineRootScope() {
        ::setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    }
    ~MachineRootScope() { ::unsetenv("TESSALY_ROOT"); }
    const TempDir& Root() const { return m_root; }

private:
    TempDir m_root;
};

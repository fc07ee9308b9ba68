#pragma once
// The machine root (TESSALY_ROOT) of this process set to another machine's
// for a scope, as the soak writes a workstation's hive; the one before is
// back when the scope ends, whatever the work in it did to the variable.

#include <cstdlib>
#include <string>

class MachineRootScope {
public:
    explicit MachineRootScope(const std::string& root) {
        if (const char* before = std::getenv("TESSALY_ROOT")) m_before = before;
        ::setenv("TESSALY_ROOT", root.c_str(), 1);
    }
    ~MachineRootScope() {
        if (m_before.empty()) ::unsetenv("TESSALY_ROOT");
        else ::setenv("TESSALY_ROOT", m_before.c_str(), 1);
    }
    MachineRootScope(const MachineRootScope&) = delete;
    MachineRootScope& operator=(const MachineRootScope&) = delete;

private:
    std::string m_before;
};

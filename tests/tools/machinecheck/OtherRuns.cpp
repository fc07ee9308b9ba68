#include "OtherRuns.h"

#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "support/ProcFiles.h"

bool OtherRuns::IsAnotherRuns(int pid) const {
    const auto environment = ProcFiles::EnvironmentOf(pid);
    if (!environment) return false;
    const bool marked = ProcFiles::NameOf(pid).value_or("") == "ctest" ||
                        ProcFiles::ValueIn(*environment, "TESSALY_TEST_RUN") ||
                        ProcFiles::ValueIn(*environment, "TESSALY_TEST_PROCESS") ||
                        ProcFiles::ValueIn(*environment, "TESSALY_BIN_DIR");
    return marked && m_owner.Of(pid).Of == Writer::Run::Other;
}

void OtherRuns::Look() {
    if (Seen()) return;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        const int pid = std::stoi(name);
        if (pid == ::getpid() || !IsAnotherRuns(pid)) continue;
        m_example = name + " " + ProcFiles::CommandOf(pid).value_or("");
        return;
    }
}

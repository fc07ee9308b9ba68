#pragma once
// The site's own check value keys on a benchmark's machine root: with them
// every workstation link runs inside the secure link.

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "Registry.h"
#include "RegistryPaths.h"

namespace Bench {
using Wait = std::function<void(std::chrono::milliseconds)>;
// Where the machine registry holds the site's keys.
constexpr const char* kSiteKeysFolder = "SOFTWARE\\Access Tessaly";

// Waits until the secrets' file is old enough for the registry to keep what it reads.
inline void WaitForSettledSecrets(const Wait& wait) {
    constexpr auto settledAfter = std::chrono::milliseconds(2500);
    std::error_code error;
    const auto written = std::filesystem::last_write_time(Reg::SecretsHivePath(), error);
    if (error) return;
    const auto age = std::filesystem::file_time_type::clock::now() - written;
    if (age < settledAfter)
        wait(std::chrono::duration_cast<std::chrono::milliseconds>(settledAfter - age) + std::chrono::milliseconds(1));
}

// Sets keys of the site's own in the machine registry (TESSALY_ROOT's), where
// the service reads them afresh for its next links, and waits until the
// secrets' file is old enough for the registry to keep what it reads from it:
// a site's keys are set long before its workstations log in, and a file
// written just now is read again at each look, a cost no site pays. A
// service in the benchmark's own process runs its loop meanwhile (wait).
inline void UseOwnSiteKeys(const Wait& wait = [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); }) {
    Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, kSiteKeysFolder, "Check Value Prefix",
                                    Reg::RegValue::String("BenchKyA"));
    Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, kSiteKeysFolder, "Check Value Suffix",
                                    Reg::RegValue::String("BenchKyB"));
    WaitForSettledSecrets(wait);
}

// Back to the built-in keys (the site's own removed), waiting as above.
inline void UseBuiltInSiteKeys(const Wait& wait = [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); }) {
    Reg::MachineRegistry().DeleteValue(Reg::HKEY_LOCAL_MACHINE, kSiteKeysFolder, "Check Value Prefix");
    Reg::MachineRegistry().DeleteValue(Reg::HKEY_LOCAL_MACHINE, kSiteKeysFolder, "Check Value Suffix");
    WaitForSettledSecrets(wait);
}
}  // namespace Bench

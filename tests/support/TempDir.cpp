#include "support/TempDir.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/TestRunLog.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kPrefix = "tessaly-test-";

// Removes the tree; a process that still writes into it (a child of the test
// on its way out) can make one pass miss an entry, so a few passes are made.
void RemoveTree(const std::string& path) {
    for (int pass = 0; pass < 5; ++pass) {
        std::error_code error;
        fs::remove_all(path, error);
        if (!fs::exists(path, error)) return;
    }
}

// The creator's pid in "tessaly-test-<pid>-XXXXXX", 0 for another name.
pid_t CreatorOf(const std::string& name) {
    if (name.rfind(kPrefix, 0) != 0) return 0;
    const char* digits = name.c_str() + std::char_traits<char>::length(kPrefix);
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    return end != digits && *end == '-' && pid > 0 ? static_cast<pid_t>(pid) : 0;
}
}  // namespace

TempDir::TempDir() {
    // A child forked by a test (a death test's) names its folders with its own pid.
    NoteTestProcessStart();
    // The creator's pid in the name lets a later sweep find folders whose test
    // process ended without removing them (a death test's child ends at once).
    std::string pattern = (fs::temp_directory_path() / (std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() { RemoveTree(m_path); }

namespace {
// Removes the folders of the creators that stale says are gone (only this
// user's, unless anyOwner).
template <typename Stale>
void SweepTempDirs(Stale stale, bool anyOwner = false) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), error)) {
        const pid_t creator = CreatorOf(entry.path().filename().string());
        if (creator == 0 || !stale(creator)) continue;
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        if (!anyOwner && info.st_uid != ::geteuid()) continue;
        RemoveTree(entry.path().string());
    }
}
}  // namespace

void SweepTempDirsOfEndedTests() {
    SweepTempDirs([](pid_t creator) {
        // Still running (EPERM: another user's) keeps its folders.
        return creator != ::getpid() && ::kill(creator, 0) != 0 && errno != EPERM;
    });
}

void SweepTempDirsOfEarlierImages() {
    SweepTempDirs([](pid_t creator) { return creator == ::getpid(); });
}

void RemoveTempDirsOf(pid_t creator) {
    SweepTempDirs([creator](pid_t other) { return other == creator; }, true);
}

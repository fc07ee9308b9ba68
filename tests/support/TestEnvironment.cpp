// Sets the environment every test program relies on, before main() runs, so
// that it holds for test listing at build time as much as for the runs; and
// sweeps the temporary folders of ended test processes when the program ends.
// A test that hangs shows its stacks before the run's time-out (HangWatch).
//
// Every test process gets a home, XDG folders and a runtime folder of its own
// inside its temporary folder: Qt's dialogs, window managers and the programs
// the tests start keep their settings and caches there, never in the home of
// the user who runs the tests (which may even be read-only).
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/HangWatch.h"
#include "support/TempDir.h"
#include "support/TestRunLog.h"

namespace {
// Before this process makes its own folder: the one its earlier image made
// (a test program that started itself again) is gone with that image.
struct EarlierImagesSwept {
    EarlierImagesSwept() { SweepTempDirsOfEarlierImages(); }
};

struct TestEnvironment : EarlierImagesSwept {
    TestEnvironment() {
        NoteTestProcessStart();
        ::setenv("TESSALY_BIN_DIR", TESSALY_BUILD_BIN_DIR, 0);
        ::setenv("TESSALY_SOURCE_DIR", TESSALY_BUILD_SOURCE_DIR, 0);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        GiveTheProcessItsOwnHome();
        // After the home: gdb, should the test hang, keeps to the test's.
        HangWatch::StartFromEnvironment();
    }
    // What ended test processes (this program's death-test children among
    // them) left in the temporary folder goes when the program ends; the
    // process's own home goes with m_own.
    ~TestEnvironment() {
        SweepTempDirsOfEndedTests();
        NoteTestProcessEnd();
    }

    void GiveTheProcessItsOwnHome() {
        const std::string home = m_own / "home";
        const struct {
            const char* variable;
            std::string path;
        } folders[] = {
            {"HOME", home},
            {"XDG_CONFIG_HOME", home + "/.config"},
            {"XDG_DATA_HOME", home + "/.local/share"},
            {"XDG_STATE_HOME", home + "/.local/state"},
            {"XDG_CACHE_HOME", home + "/.cache"},
        };
        for (const auto& folder : folders) {
            std::error_code ignored;
            std::filesystem::create_directories(folder.path, ignored);
            ::setenv(folder.variable, folder.path.c_str(), 1);
        }
        // Qt and the desktop tools accept a runtime folder only when it is the
        // user's own and closed to others.
        const std::string runtime = m_own / "run";
        ::mkdir(runtime.c_str(), 0700);
        ::chmod(runtime.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }

    TempDir m_own;
};
const TestEnvironment environment;
}  // namespace

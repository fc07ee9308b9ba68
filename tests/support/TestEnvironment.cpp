// Sets the environment every test program relies on, before main() runs, so
// that it holds for test listing at build time as much as for the runs; and
// sweeps the temporary folders of ended test processes when the program ends.
#include <cstdlib>

#include "support/TempDir.h"

namespace {
struct TestEnvironment {
    TestEnvironment() {
        ::setenv("TESSALY_BIN_DIR", TESSALY_BUILD_BIN_DIR, 0);
        ::setenv("TESSALY_SOURCE_DIR", TESSALY_BUILD_SOURCE_DIR, 0);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    // What ended test processes (this program's death-test children among
    // them) left in the temporary folder goes when the program ends.
    ~TestEnvironment() { SweepTempDirsOfEndedTests(); }
};
const TestEnvironment environment;
}  // namespace

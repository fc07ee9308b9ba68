// Sets the environment every test program relies on, before main() runs, so
// that it holds for test listing at build time as much as for the runs.
#include <cstdlib>

namespace {
struct TestEnvironment {
    TestEnvironment() {
        ::setenv("TESSALY_BIN_DIR", TESSALY_BUILD_BIN_DIR, 0);
        ::setenv("TESSALY_SOURCE_DIR", TESSALY_BUILD_SOURCE_DIR, 0);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
};
const TestEnvironment environment;
}  // namespace

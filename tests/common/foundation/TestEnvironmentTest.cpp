#include <gtest/gtest.h>

#include <cstdlib>

// Every test program sees the build's folders and the offscreen platform.
TEST(TestEnvironment, ReachesEachTest) {
    for (const char* name : {"TESSALY_BIN_DIR", "TESSALY_SOURCE_DIR", "QT_QPA_PLATFORM"}) {
        EXPECT_NE(std::getenv(name), nullptr) << name;
    }
}

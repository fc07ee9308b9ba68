// The client service tests run with an account of their own, "carol" (uid
// 5003), whose home lies in a folder of the run (nss_wrapper): files in a
// user's home are handled as that user.
#include <gtest/gtest.h>

#include "support/NssWrapper.h"

int main(int argc, char** argv) {
    UseNssWrapperWithHomeUser(argc, argv, TESSALY_BUILD_SOURCE_DIR, "carol", 5003);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    RemoveNssWrapperFolder();
    return result;
}

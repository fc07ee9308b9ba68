// The server service tests run with the users and groups of the fixture files
// (nss_wrapper), so that operating-system groups can be granted frontends.
#include <gtest/gtest.h>

#include "support/NssWrapper.h"

int main(int argc, char** argv) {
    UseNssWrapperFixtures(argc, argv, TESSALY_BUILD_SOURCE_DIR);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

/*
 * Runs the account tests with NSS fixtures installed before GoogleTest starts.
 */
#include <gtest/gtest.h>

#include "support/NssWrapper.h"

int main(int argc, char** argv) {
    UseNssWrapperFixtures(argc, argv, TESSALY_SOURCE_ROOT);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

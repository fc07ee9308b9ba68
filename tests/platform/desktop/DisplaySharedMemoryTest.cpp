// Whether a display shares the memory Qt would take from it: a display of the
// test's own does; one reached through a forwarding that the server takes for
// a local client does not (the descriptors of its segments never arrive);
// without MIT-SHM, or without a display, there is nothing to share.
#include <gtest/gtest.h>

#include <chrono>

#include "DisplaySharedMemory.h"
#include "support/ForwardedDisplay.h"
#include "support/XvfbServer.h"

using DisplaySharedMemory::Verdict;

TEST(DisplaySharedMemory, ALocalDisplaySharesAForwardedOneDoesNot) {
    XvfbServer display;
    ASSERT_TRUE(display.Ok()) << display.Error();
    ForwardedDisplay forwarded(display.Display());
    ASSERT_TRUE(forwarded.Ok()) << forwarded.Error();
    EXPECT_EQ(DisplaySharedMemory::Judge(display.Display(), 10000), Verdict::Works);
    EXPECT_EQ(DisplaySharedMemory::Judge("", 10000), Verdict::Works) << "DISPLAY is the test's own";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DisplaySharedMemory::Judge(forwarded.Display(), 10000), Verdict::Broken);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "judged at once, not at the deadline";
}

TEST(DisplaySharedMemory, NothingIsSharedWithoutTheExtensionOrADisplay) {
    XvfbServer display({}, {"-extension", "MIT-SHM"});
    ASSERT_TRUE(display.Ok()) << display.Error();
    ForwardedDisplay forwarded(display.Display());
    ASSERT_TRUE(forwarded.Ok()) << forwarded.Error();
    for (const std::string& name : {display.Display(), forwarded.Display(), std::string(":999")})
        EXPECT_EQ(DisplaySharedMemory::Judge(name, 10000), Verdict::Unused) << name;
}

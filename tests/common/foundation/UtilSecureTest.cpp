/*
 * Checks a text comparison that covers every byte and the length, and two port lookups that read
 * an environment variable and fall back to a built-in port.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "UtilPorts.h"
#include "UtilSecure.h"

TEST(UtilSecure, ConstantTimeEqualsComparesEveryByteAndTheLength) {
    using Util::ConstantTimeEquals;
    EXPECT_TRUE(ConstantTimeEquals("", ""));
    EXPECT_TRUE(ConstantTimeEquals("0123456789abcdef", "0123456789abcdef"));
    EXPECT_FALSE(ConstantTimeEquals("0123456789abcdef", "0123456789abcdeF"));  // the last byte
    EXPECT_FALSE(ConstantTimeEquals("0123456789abcdef", "X123456789abcdef"));  // the first byte
    EXPECT_FALSE(ConstantTimeEquals("abc", "abcd"));                           // a prefix
    EXPECT_FALSE(ConstantTimeEquals("abcd", "abc"));
    // The lengths are given because a plain literal would end at its NUL, leaving "a" on both
    // sides.
    EXPECT_FALSE(ConstantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(UtilPorts, PortsComeFromTheEnvironmentOnlyWhenTheyArePortNumbers) {
    struct Case {
        const char* value;
        int expected;
    };
    // Only a whole number from 1 to 65535 is taken; anything else falls back to 16378.
    for (const Case& c : {Case{nullptr, 16378}, Case{"", 16378}, Case{"20000", 20000}, Case{"65535", 65535},
                          Case{"0", 16378}, Case{"65536", 16378}, Case{"12ab", 16378}, Case{"-5", 16378}}) {
        if (c.value) setenv("TESSALY_SERVER_PORT", c.value, 1);
        else unsetenv("TESSALY_SERVER_PORT");
        EXPECT_EQ(Util::ServerPort(), c.expected) << (c.value ? c.value : "(unset)");
    }
    setenv("TESSALY_LOCAL_PORT", "30001", 1);
    EXPECT_EQ(Util::LocalPort(), 30001);
    unsetenv("TESSALY_LOCAL_PORT");
    EXPECT_EQ(Util::LocalPort(), 16379);
    // The loop leaves its last value, -5, in the process's environment, where later tests would
    // see it.
    unsetenv("TESSALY_SERVER_PORT");
}

/*
 * Checks that parameters joined into one command line split back into the same list, and pins how
 * blanks and quotes are read in lines that were written by hand.
 */
#include <gtest/gtest.h>

#include "UtilCommandLine.h"

TEST(CommandLine, JoinAndSplitRoundTrip) {
    // These lists hold what a careless joiner would lose: empty parameters, blanks at either end,
    // tabs and quotes.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-service_mode"},
        {"-start_frontend", "5", "My App"},
        {"a\"b", "\"", "\"\"", "x y\"z"},
        {"", "b", ""},
        {"tab\there", " lead", "trail ", "  "},
        {"/pwd", "p w\"d;$(rm -rf /)"},
    };
    for (const auto& args : cases) {
        const std::string line = Util::JoinCommandLine(args);
        EXPECT_EQ(Util::SplitCommandLine(line), args) << line;
    }
}

TEST(CommandLine, SplitFollowsTheTokenizer) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Util::SplitCommandLine("a b \"c d\""), (V{"a", "b", "c d"}));
    EXPECT_EQ(Util::SplitCommandLine("a  b"), (V{"a", "", "b"}));  // two blanks: an empty parameter
    EXPECT_EQ(Util::SplitCommandLine("  a b  "), (V{"a", "b"}));
    // Inside quotes, a doubled quote stands for one quote character and does not end the
    // parameter.
    EXPECT_EQ(Util::SplitCommandLine("\"a\"\"b\" c"), (V{"a\"b", "c"}));
    EXPECT_EQ(Util::SplitCommandLine("\"a\"b"), (V{"a", "b"}));  // a closing quote ends the parameter
    // An opening quote ends the unquoted parameter before it, even without a blank between them.
    EXPECT_EQ(Util::SplitCommandLine("a\"b c\""), (V{"a", "b c"}));
    EXPECT_EQ(Util::SplitCommandLine("\"C:/Program Files/x\" -a"), (V{"C:/Program Files/x", "-a"}));
    EXPECT_EQ(Util::SplitCommandLine("\"unclosed arg"), (V{"unclosed arg"}));
    EXPECT_EQ(Util::SplitCommandLine(""), V{});
    EXPECT_EQ(Util::SplitCommandLine("   "), V{});
}

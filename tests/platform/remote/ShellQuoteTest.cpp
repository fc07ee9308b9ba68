// The quoting must give a remote program exactly the vector the caller built,
// whatever the shell would otherwise expand or split.
#include <gtest/gtest.h>

#include "ShellQuote.h"
#include "support/ChildProcess.h"

namespace {
// What /bin/sh makes of the joined line: each argument printed and ended with a NUL.
std::vector<std::string> AsTheShellSplitsIt(const std::vector<std::string>& argv) {
    const ChildResult run = RunChild({"/bin/sh", "-c", "printf '%s\\0' " + ShellQuote::Join(argv)});
    std::vector<std::string> parts;
    std::string current;
    for (const char c : run.Output) {
        if (c == '\0') {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return parts;
}
}  // namespace

TEST(ShellQuoteTest, EveryArgumentReachesTheProgramUnchanged) {
    const std::vector<std::string> cases = {
        "plain",      "two words",        "",           "it's",         "''",          "\"double\"",
        "$HOME",      "`id`",             "$(id)",      "a;b&&c|d",     "*",           "~",
        "back\\slash", "line\nbreak",     "tab\there",  "-- -x",        "!event",      "#comment",
        "ümlaut",     "'; rm -rf /tmp/x; '"};
    for (const std::string& argument : cases) {
        EXPECT_EQ(AsTheShellSplitsIt({argument}), std::vector<std::string>{argument}) << argument;
    }
    EXPECT_EQ(AsTheShellSplitsIt(cases), cases);
}

TEST(ShellQuoteTest, QuotesEachArgumentInSingleQuotes) {
    EXPECT_EQ(ShellQuote::Quote("it's"), "'it'\\''s'");
    EXPECT_EQ(ShellQuote::Join({"/usr/bin/env", "A=b c"}), "'/usr/bin/env' 'A=b c'");
}

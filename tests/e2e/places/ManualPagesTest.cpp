// Each program's manual page (data/man/, installed by the packages) names
// every switch the program lists when it is given one it does not know.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/ProgramRun.h"

namespace {
// The switches of the program's list: each line's first words that start with "-".
std::set<std::string> ListedSwitches(const std::string& list) {
    std::set<std::string> switches;
    const std::regex word(R"((?:^|[ ,])(-[A-Za-z_][A-Za-z_-]*))");
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  -", 0) != 0) continue;
        const std::string named = line.substr(0, line.find("  ", 2));
        for (auto it = std::sregex_iterator(named.begin(), named.end(), word); it != std::sregex_iterator(); ++it)
            switches.insert((*it)[1]);
    }
    return switches;
}

// The page's text with roff's escaped hyphens as plain ones.
std::string ManualPage(const std::string& program) {
    std::ifstream file(std::string(TESSALY_BUILD_SOURCE_DIR) + "/data/man/" + program + ".1");
    std::stringstream text;
    text << file.rdbuf();
    return std::regex_replace(text.str(), std::regex(R"(\\-)"), "-");
}
}  // namespace

TEST(ManualPages, EachNamesEverySwitchItsProgramLists) {
    const ProgramMachine machine;
    for (const char* program : {"QAVServer", "QAVClient"}) {
        SCOPED_TRACE(program);
        const ProgramResult listed = machine.Run(program, {"--no-such-switch"});
        ASSERT_EQ(listed.ExitCode, 2) << listed.Stderr;
        const std::set<std::string> switches = ListedSwitches(listed.Stderr);
        ASSERT_GT(switches.size(), 10u) << listed.Stderr;
        const std::string page = ManualPage(program);
        ASSERT_FALSE(page.empty());
        for (const std::string& name : switches)
            EXPECT_TRUE(std::regex_search(page, std::regex("(^|[^A-Za-z_-])" + name + "([^A-Za-z_-]|$)")))
                << name << " is not in the manual page";
    }
}

// What the start-up refuses before it touches anything: arguments that no
// switch of the program takes, and a machine root or port in the environment
// that cannot be used.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "ProgramHooks.h"
#include "StartupChecks.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace {
// A program whose own switch is "-own" with at most one argument.
struct ProgramWithOwnSwitch {
    // The hooks are one object shared by the whole process, so it is reset first and nothing set
    // by an earlier test shows through.
    ProgramWithOwnSwitch() {
        Globals::Hooks() = ProgramHooks{};
        Globals::Hooks().NameProgram("Test");
        Globals::Hooks().OwnSwitches = "  -own [x]    the program's own\n";
        Globals::Hooks().TakesArguments = [](const std::vector<std::string>& arguments) {
            // Reads the first argument without a size check, so the hook must be called with at
            // least one. The size includes the switch itself: "-own x" has 2 and passes, "-own x
            // y" has 3 and is refused.
            return arguments[0] == "-own" && arguments.size() <= 2;
        };
    }
    // Puts the default hooks back, so that "-own" is unknown again to the tests that follow.
    ~ProgramWithOwnSwitch() { Globals::Hooks() = ProgramHooks{}; }
};

}  // namespace

// The table fixes these rules: case counts, the number of arguments must fit the switch, and a
// slash works for "/install" but not for "/service_mode". A first argument without a dash does not
// excuse the later ones, so "Orders /bogus" is refused.
TEST(StartupChecks, ArgumentsAreSwitchesWithTheirArgumentsOrHoldNoDashOrSlash) {
    ProgramWithOwnSwitch program;
    const struct {
        std::vector<std::string> arguments;
        bool known;
    } cases[] = {
        {{}, true},
        {{"-install"}, true},
        {{"/install"}, true},
        {{"-install-DEBUG"}, true},
        {{"-service_mode"}, true},
        {{"-update-mode", "/opt/x", "more"}, true},
        {{"-take-site-keys", "/tmp/keys.db"}, true},
        {{"-new-site-keys"}, true},
        {{"-export-site-keys", "/tmp/keys.db"}, true},
        {{"-own"}, true},
        {{"-own", "x"}, true},
        {{"-own", "x-debug"}, true},
        {{"-debug"}, true},
        // Without a dash or a slash the interactive role keeps its meaning of such text.
        {{"Orders"}, true},
        {{"-bogus"}, false},
        {{"/bogus"}, false},
        {{"/install", "extra-arg"}, false},
        {{"/Install"}, false},
        {{"/service_mode"}, false},
        {{"Orders", "/bogus"}, false},
        {{"--help"}, false},
        {{"-install", "extra-arg"}, false},
        {{"-Install"}, false},
        {{"-service_mode", "-debug"}, false},
        {{"-take-site-keys"}, false},
        {{"-take-site-keys", "a", "b"}, false},
        {{"-new-site-keys", "x"}, false},
        {{"-export-site-keys"}, false},
        {{"-export-site-keys", "a", "b"}, false},
        {{"-own", "x", "y"}, false},
        {{"Orders", "-bogus"}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        // The brackets keep the borders between arguments visible in a failure message; an empty
        // list shows as nothing.
        for (const std::string& a : c.arguments) shown += "[" + a + "]";
        EXPECT_EQ(Globals::ArgumentsAreKnown(c.arguments), c.known) << shown;
    }
}

// With default hooks no TakesArguments function is supplied by the test, so just the common
// switches may pass.
TEST(StartupChecks, AProgramWithoutSwitchesOfItsOwnRefusesEveryOtherDash) {
    Globals::Hooks() = ProgramHooks{};
    Globals::Hooks().NameProgram("Server");
    EXPECT_FALSE(Globals::ArgumentsAreKnown({"-service_helper"}));
    EXPECT_TRUE(Globals::ArgumentsAreKnown({"-stop"}));
    const std::string list = Globals::SwitchList();
    // rfind with position 0 matches at the very start or not at all, so the usage line has to open
    // the text.
    EXPECT_EQ(list.rfind("Usage: QAVServer", 0), 0u) << list;
    // The blank after each switch makes the match end there: "-install " would not be satisfied by
    // "-install-silent".
    for (const char* line : {"-install ", "-uninstall, -remove ", "-start ", "-stop ", "-take-site-keys ",
                             "-new-site-keys ", "-export-site-keys "})
        EXPECT_NE(list.find(line), std::string::npos) << line;
    // No guard object is used in this test, so the reset is done by hand. A failed EXPECT does not
    // leave the function, so this line is still reached.
    Globals::Hooks() = ProgramHooks{};
}

TEST(StartupChecks, TheListNamesTheProgramsOwnSwitches) {
    ProgramWithOwnSwitch program;
    // The program's own text has to appear unchanged, with its leading blanks and its line end.
    EXPECT_NE(Globals::SwitchList().find("  -own [x]    the program's own\n"), std::string::npos);
}

// An unset or empty root is accepted, and so is a trailing slash. A port must be a number from 1
// to 65535 with nothing around it: " 80" fails for its blank and "16379x" for its last letter.
TEST(StartupChecks, EnvironmentProblemsNameTheVariable) {
    TempDir folder;
    const std::string file = folder / "plain-file";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // any case looks at it.
    std::ofstream(file) << "x";
    using Value = std::optional<std::string>;
    const struct {
        const char* name;
        Value value;
        // The full expected message; an empty text means that the value is accepted.
        std::string problem;
    } cases[] = {
        {"TESSALY_ROOT", std::nullopt, ""},
        {"TESSALY_ROOT", "", ""},
        {"TESSALY_ROOT", folder.Path(), ""},
        {"TESSALY_ROOT", folder.Path() + "/", ""},
        {"TESSALY_ROOT", "relative/root", "TESSALY_ROOT=\"relative/root\" is not an absolute path"},
        {"TESSALY_ROOT", folder / "missing", "TESSALY_ROOT=\"" + (folder / "missing") + "\" does not exist"},
        {"TESSALY_ROOT", file, "TESSALY_ROOT=\"" + file + "\" is not a folder"},
        {"TESSALY_SERVER_PORT", "16378", ""},
        {"TESSALY_SERVER_PORT", "65535", ""},
        {"TESSALY_SERVER_PORT", "abc", "TESSALY_SERVER_PORT=\"abc\" is not a port number (1 to 65535)"},
        {"TESSALY_SERVER_PORT", "0", "TESSALY_SERVER_PORT=\"0\" is not a port number (1 to 65535)"},
        {"TESSALY_SERVER_PORT", "65536", "TESSALY_SERVER_PORT=\"65536\" is not a port number (1 to 65535)"},
        {"TESSALY_SERVER_PORT", "-5", "TESSALY_SERVER_PORT=\"-5\" is not a port number (1 to 65535)"},
        {"TESSALY_SERVER_PORT", " 80", "TESSALY_SERVER_PORT=\" 80\" is not a port number (1 to 65535)"},
        {"TESSALY_LOCAL_PORT", "16379x", "TESSALY_LOCAL_PORT=\"16379x\" is not a port number (1 to 65535)"},
    };
    // The test's own environment may name ports and a root of its own: each case starts from none.
    ScopedEnvironment root("TESSALY_ROOT", std::nullopt), server("TESSALY_SERVER_PORT", std::nullopt),
        local("TESSALY_LOCAL_PORT", std::nullopt);
    for (const auto& c : cases) {
        // Lives for one pass of the loop. A bad root left over from one case would otherwise be
        // reported in place of the port problem that the next case expects.
        ScopedEnvironment variable(c.name, c.value);
        // Shows "<unset>" for a missing value, which would otherwise look the same as an empty
        // one.
        EXPECT_EQ(Globals::EnvironmentProblem(), c.problem) << c.name << "=" << c.value.value_or("<unset>");
    }
}

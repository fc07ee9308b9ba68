// The programs' door: a command line that no switch takes, or an environment
// that places the machine nowhere usable, ends the program at once with the
// reason on standard error, before a log, a setting or a repository is made.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/FileText.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"
#include "support/TestProcess.h"

namespace fs = std::filesystem;

namespace {
// What one run left behind. exitCode stays empty when the program has not ended within the wait,
// which is a different result from ending with any code.
struct Outcome {
    std::optional<int> exitCode;
    std::string stderrText;
};

// Files and folders alike, by path only: comparing two listings shows what was made or removed,
// but not a file rewritten in place.
std::set<std::string> Listing(const std::string& root) {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) paths.insert(entry.path().string());
    return paths;
}

// Runs the program in the scratch folder (where a relative root would
// land) with its standard error caught in a file there; a program that opened a window instead of ending is killed when the
// process object goes.
Outcome RunAtTheDoor(const ProgramMachine& machine, const TempDir& scratch, const std::string& program,
                     const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    // The file lies in the scratch folder and not under the machine's root, where it would itself
    // show up in the listings the tests compare.
    const std::string err = scratch / "stderr.txt";
    // The shell takes the first argument after its script as $0 and the rest as "$@", so the
    // program's arguments are never parsed as shell text: the empty folder of {"-restore", ""}
    // arrives as an empty argument. exec puts the program in the shell's place, so the exit code
    // waited for is its own. 2> empties the file first, so no run sees an earlier one's text.
    std::vector<std::string> argv{"/bin/sh", "-c", "cd '" + scratch.Path() + "' && exec \"$0\" \"$@\" 2>'" + err + "'", machine.BinDir() + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto process = machine.StartCommand(argv, env);
    Outcome outcome;
    outcome.exitCode = process->WaitExit(std::chrono::seconds(30));
    // The file is missing if the shell could not enter the scratch folder, as the redirection
    // comes only after cd.
    outcome.stderrText = fs::exists(err) ? ReadFileText(err) : std::string();
    return outcome;
}
}  // namespace

TEST(ProgramDoor, ArgumentsNoSwitchTakesPrintTheSwitchesAndTouchNothing) {
    ProgramMachine machine;
    TempDir scratch;
    const std::set<std::string> before = Listing(machine.Root());
    // Unknown switches with either prefix, known ones with too few, too many or empty operands,
    // and switches given to the wrong program: -backup with one folder is refused by QAVClient,
    // -server with one address by QAVServer. Each row needs at least one argument, since the trace
    // below reads args[0].
    const struct {
        std::string program;
        std::vector<std::string> args;
    } cases[] = {
        {"QAVServer", {"-bogus"}},
        {"QAVServer", {"--help"}},
        {"QAVServer", {"-install", "extra-arg"}},
        {"QAVServer", {"/bogus"}},
        {"QAVServer", {"/install", "extra-arg"}},
        {"QAVServer", {"-service_helper"}},
        {"QAVClient", {"-bogus"}},
        {"QAVClient", {"-service_helper", "now"}},
        {"QAVClient", {"-access-program", "11", "/bin/true", "extra"}},
        {"QAVServer", {"-access-program"}},
        {"QAVServer", {"-backup"}},
        {"QAVServer", {"-backup", "one", "two"}},
        {"QAVServer", {"-restore", ""}},
        {"QAVServer", {"-check", "--fix"}},
        {"QAVServer", {"-server", "127.0.0.1"}},
        {"QAVClient", {"-check", "--repair", "now"}},
        {"QAVClient", {"-server", "one", "two"}},
        {"QAVClient", {"-backup", "folder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const Outcome outcome = RunAtTheDoor(machine, scratch, c.program, c.args);
        // An empty exitCode is unequal to 2, so a program still running after the wait fails here
        // too.
        EXPECT_EQ(outcome.exitCode, 2);
        // rfind from position 0 can match only at the start, so nothing may be printed ahead of
        // the usage line.
        EXPECT_EQ(outcome.stderrText.rfind("Usage: " + c.program + " [switch]\n", 0), 0u) << outcome.stderrText;
        EXPECT_NE(outcome.stderrText.find("  -install "), std::string::npos);
        EXPECT_EQ(Listing(machine.Root()), before);
    }
    // The two programs list different switches, so each one's own lines are looked for separately.
    const Outcome client = RunAtTheDoor(machine, scratch, "QAVClient", {"-bogus"});
    EXPECT_NE(client.stderrText.find("  -start_frontend <id> \"<name>\" "), std::string::npos) << client.stderrText;
    EXPECT_NE(client.stderrText.find("  -access-program <version> \"<program>\"\n"), std::string::npos)
        << client.stderrText;
    for (const std::string line : {"  -check [--repair] ", "  -setting [\"<name>\" [<value> ...]] ", "  -server [\"<address>\"] "})
        EXPECT_NE(client.stderrText.find(line), std::string::npos) << line;
    const Outcome server = RunAtTheDoor(machine, scratch, "QAVServer", {"-bogus"});
    for (const std::string line : {"  -backup \"<folder>\" ", "  -restore \"<folder>\" ", "  -check [--repair] ",
                                    "  -setting [\"<name>\" [<value> ...]] "})
        EXPECT_NE(server.stderrText.find(line), std::string::npos) << line;
}

TEST(ProgramDoor, AnUnusableMachineRootOrPortEndsTheProgramBeforeAnythingIsMade) {
    ProgramMachine machine;
    TempDir scratch;
    const std::string file = scratch / "a-file";
    WriteFileText(file, "x");
    const std::string missing = scratch / "no-such-root";
    const std::set<std::string> before = Listing(machine.Root());
    // Each reason quotes the refused value. 99999 is a number but above 65535, the highest port;
    // "http" is no number at all.
    const struct {
        std::string program;
        std::map<std::string, std::string> env;
        std::string reason;
    } cases[] = {
        {"QAVServer", {{"TESSALY_ROOT", missing}}, "TESSALY_ROOT=\"" + missing + "\" does not exist"},
        {"QAVServer", {{"TESSALY_ROOT", "relative"}}, "TESSALY_ROOT=\"relative\" is not an absolute path"},
        {"QAVClient", {{"TESSALY_ROOT", file}}, "TESSALY_ROOT=\"" + file + "\" is not a folder"},
        {"QAVServer", {{"TESSALY_SERVER_PORT", "99999"}}, "TESSALY_SERVER_PORT=\"99999\" is not a port number"},
        {"QAVClient", {{"TESSALY_SERVER_PORT", "http"}}, "TESSALY_SERVER_PORT=\"http\" is not a port number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // -install alone is a switch the program takes, so only the environment can be what ends
        // it.
        const Outcome outcome = RunAtTheDoor(machine, scratch, c.program, {"-install"}, c.env);
        // Must stop the test here: the next line dereferences the optional, which is undefined
        // when it is empty.
        ASSERT_TRUE(outcome.exitCode.has_value());
        EXPECT_NE(*outcome.exitCode, 0);
        EXPECT_NE(outcome.stderrText.find(c.reason), std::string::npos) << outcome.stderrText;
        EXPECT_EQ(Listing(machine.Root()), before);
        // A root that does not exist is refused, not created.
        EXPECT_FALSE(fs::exists(missing));
    }
}

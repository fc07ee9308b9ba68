// The workstation's switch that names the program opening frontends for an
// Access version: what it refuses, what it writes where the service reads
// it, and what it shows, with or without a display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Registry.h"
#include "support/FileText.h"
#include "support/ProgramRun.h"

namespace {
constexpr const char* Key = "Access.Application.11\\shell\\open\\command";

std::string OpenCommand(const ProgramMachine& machine) {
    ::setenv("TESSALY_ROOT", machine.Root().c_str(), 1);
    const std::string value = Reg::MachineRegistry().GetString(Reg::HKEY_CLASSES_ROOT, Key, "");
    ::unsetenv("TESSALY_ROOT");
    return value;
}
}  // namespace

TEST(AccessProgramSwitch, NamesShowsAndRemovesTheProgramOfAVersion) {
    ProgramMachine machine;
    const std::string program = machine.Root() + "/open frontend";
    WriteFileText(program, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const std::string plain = machine.Root() + "/plain";
    WriteFileText(plain, "not a program\n");

    // Refused, and nothing written.
    const struct {
        std::vector<std::string> args;
        std::string why;
    } refusals[] = {
        {{"-access-program", "12", program}, "\"12\" is no Access version (2, 7, 8, 9, 10 or 11)"},
        {{"-access-program", "11", "open-frontend"}, "\"open-frontend\" is not an absolute path"},
        {{"-access-program", "11", machine.Root() + "/missing"}, "\"" + machine.Root() + "/missing\" is no file"},
        {{"-access-program", "11", machine.Root()}, "\"" + machine.Root() + "\" is no file"},
        {{"-access-program", "11", plain}, "\"" + plain + "\" is not executable"},
        {{"-access-program", "11", "/bin/\"x"}, "\"/bin/\"x\" holds a double quote"},
    };
    for (const auto& c : refusals) {
        const ProgramResult result = machine.Run("QAVClient", c.args, {{"DISPLAY", ""}});
        EXPECT_EQ(result.ExitCode, 1) << c.why;
        EXPECT_EQ(result.Stderr, "-access-program: " + c.why + "\n");
        EXPECT_EQ(OpenCommand(machine), "");
    }

    // Named where the service and the helper look, then shown; a display
    // opens no window.
    ProgramResult result = machine.Run("QAVClient", {"-access-program", "11", program}, {{"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
    EXPECT_EQ(result.Stdout, "Access 2003 (11): " + program + "\n");
    EXPECT_EQ(OpenCommand(machine), "\"" + program + "\" \"%1\"");
    result = machine.Run("QAVClient", {"-access-program"});
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Stdout,
              "The programs that open frontends, by Access version:\n"
              "  Access 2.0 (2): none\n  Access 95 (7): none\n  Access 97 (8): none\n  Access 2000 (9): none\n"
              "  Access 2002 (10): none\n  Access 2003 (11): " + program + "\n");
    EXPECT_EQ(machine.Run("QAVClient", {"-access-program", "9"}).Stdout, "Access 2000 (9): none\n");

    // "" removes it, and removing again is no error.
    for (int time = 0; time < 2; ++time) {
        result = machine.Run("QAVClient", {"-access-program", "11", ""});
        EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
        EXPECT_EQ(result.Stdout, "Access 2003 (11): none\n");
    }
    EXPECT_EQ(OpenCommand(machine), "");
}

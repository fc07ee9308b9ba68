// The workstation's switch that names the program opening frontends for an
// Access version: what it refuses, what it writes where the service reads
// it, and what it shows, with or without a display.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Registry.h"
#include "support/FileText.h"
#include "support/ProgramRun.h"

namespace {
// The 11 in the key is the version number given to the switch.
constexpr const char* Key = "Access.Application.11\\shell\\open\\command";

// Reads the command from the registry of the test's machine. TESSALY_ROOT is set in the test's own
// process just for this read and taken away again, so it does not linger for later code.
std::string OpenCommand(const ProgramMachine& machine) {
    ::setenv("TESSALY_ROOT", machine.Root().c_str(), 1);
    // The text is copied into a string before the variable is removed.
    const std::string value = Reg::MachineRegistry().GetString(Reg::HKEY_CLASSES_ROOT, Key, "");
    ::unsetenv("TESSALY_ROOT");
    return value;
}
}  // namespace

TEST(AccessProgramSwitch, NamesShowsAndRemovesTheProgramOfAVersion) {
    ProgramMachine machine;
    // The space in the name is deliberate: the stored command works only if the path is put in
    // quotes.
    const std::string program = machine.Root() + "/open frontend";
    WriteFileText(program, "#!/bin/sh\n");
    // The execute permission is what separates this file from the plain one below.
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const std::string plain = machine.Root() + "/plain";
    WriteFileText(plain, "not a program\n");

    // Refused, and nothing written.
    const struct {
        std::vector<std::string> args;
        // The message without the switch's name in front, which the loop adds.
        std::string why;
    } refusals[] = {
        {{"-access-program", "12", program}, "\"12\" is no Access version (2, 7, 8, 9, 10 or 11)"},
        {{"-access-program", "11", "open-frontend"}, "\"open-frontend\" is not an absolute path"},
        {{"-access-program", "11", machine.Root() + "/missing"}, "\"" + machine.Root() + "/missing\" is no file"},
        {{"-access-program", "11", machine.Root()}, "\"" + machine.Root() + "\" is no file"},
        {{"-access-program", "11", plain}, "\"" + plain + "\" is not executable"},
        {{"-access-program", "11", "/bin/\"x"}, "\"/bin/\"x\" holds a double quote"},
    };
    // The cases fail one rule each: unknown version, relative path, absent file, folder instead of
    // file, no execute permission, and a double quote, which would end the quoted path in the
    // stored command too early.
    for (const auto& c : refusals) {
        // An empty DISPLAY: the refusal has to reach the error output without a window.
        const ProgramResult result = machine.Run("QAVClient", c.args, {{"DISPLAY", ""}});
        EXPECT_EQ(result.ExitCode, 1) << c.why;
        // The whole error output is compared, so any additional line fails the test as well.
        EXPECT_EQ(result.Stderr, "-access-program: " + c.why + "\n");
        // Read after each case, so a value written in spite of the refusal is blamed on the right
        // one.
        EXPECT_EQ(OpenCommand(machine), "");
    }

    // Named where the service and the helper look, then shown; a display
    // opens no window.
    ProgramResult result = machine.Run("QAVClient", {"-access-program", "11", program}, {{"QT_QPA_PLATFORM", "xcb"}});
    // An ASSERT, as everything below builds on this program having been named.
    ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
    EXPECT_EQ(result.Stdout, "Access 2003 (11): " + program + "\n");
    // The output shows the bare path, but the registry holds a command line: the quoted program,
    // then "%1" in quotes, the usual place for the file to open.
    EXPECT_EQ(OpenCommand(machine), "\"" + program + "\" \"%1\"");
    // Without arguments the switch lists all the versions it accepts, including those with no
    // program.
    result = machine.Run("QAVClient", {"-access-program"});
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Stdout,
              "The programs that open frontends, by Access version:\n"
              "  Access 2.0 (2): none\n  Access 95 (7): none\n  Access 97 (8): none\n  Access 2000 (9): none\n"
              "  Access 2002 (10): none\n  Access 2003 (11): " + program + "\n");
    // A version without a program asks for that version alone and changes nothing.
    EXPECT_EQ(machine.Run("QAVClient", {"-access-program", "9"}).Stdout, "Access 2000 (9): none\n");

    // "" removes it, and removing again is no error.
    for (int time = 0; time < 2; ++time) {
        // The second round finds nothing left to remove and must give the same output and exit
        // code as the first.
        result = machine.Run("QAVClient", {"-access-program", "11", ""});
        EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
        EXPECT_EQ(result.Stdout, "Access 2003 (11): none\n");
    }
    EXPECT_EQ(OpenCommand(machine), "");
}

// Every user's launcher runs the program named: one that an ordinary user
// (uid 65534) can change is not named. Control: the same program of root's
// own, in a folder of root's own, is.
TEST(AccessProgramSwitch, AProgramAnotherUserCanChangeIsNotNamed) {
    // Only root may give a file to another user; without that the cases below cannot be set up, so
    // the test is skipped and does not fail.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    ProgramMachine machine;
    const std::string own = machine.Root() + "/own";
    const std::string theirs = machine.Root() + "/theirs";
    for (const std::string& folder : {own, theirs}) std::filesystem::create_directories(folder);
    // Makes one script with the given mode and owner and returns its path; the owner's number is
    // used for the group too.
    const auto program = [](const std::string& path, mode_t mode, uid_t owner) {
        WriteFileText(path, "#!/bin/sh\n");
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0);
        return path;
    };
    const std::string users = program(own + "/users", 0755, 65534);
    // The file itself is root's with mode 0755. Its folder is what fails, since the owner of a
    // folder can replace the files in it.
    const std::string inTheirs = program(theirs + "/roots", 0755, 0);
    // Root's file in root's folder, but mode 0777 lets everyone write it.
    const std::string open = program(own + "/open", 0777, 0);
    const std::string roots = program(own + "/roots", 0755, 0);
    // The link is root's and lies in root's folder, so only following it to its target reveals the
    // other owner.
    ASSERT_EQ(::symlink(users.c_str(), (own + "/link-to-users").c_str()), 0);
    ASSERT_EQ(::lchown(theirs.c_str(), 65534, 65534), 0);
    const struct {
        std::string program;
        // Names the path at fault, which is not always the one given: for the file in the other
        // user's folder it is that folder, for the link it is its target.
        std::string why;
    } cases[] = {
        {users, "\"" + users + "\" belongs to uid 65534"},
        {inTheirs, "\"" + theirs + "\" belongs to uid 65534"},
        {open, "\"" + open + "\" can be written by everyone"},
        {own + "/link-to-users", "\"" + users + "\" belongs to uid 65534"},
    };
    for (const auto& c : cases) {
        // Adds the program's path to the message of each check in this round that fails.
        SCOPED_TRACE(c.program);
        const ProgramResult result = machine.Run("QAVClient", {"-access-program", "11", c.program}, {{"DISPLAY", ""}});
        EXPECT_EQ(result.ExitCode, 1);
        // The message quotes the path as it was given first and the reason after it, so with the
        // link both paths appear.
        EXPECT_EQ(result.Stderr, "-access-program: \"" + c.program + "\" is not used, as others may change it: " + c.why + "\n");
        EXPECT_EQ(OpenCommand(machine), "");
    }
    // The control lies in the same folder as three of the refused programs, so their refusal comes
    // from owner, mode or link target and not from the place.
    const ProgramResult named = machine.Run("QAVClient", {"-access-program", "11", roots}, {{"DISPLAY", ""}});
    EXPECT_EQ(named.ExitCode, 0) << named.Stderr;
    EXPECT_EQ(OpenCommand(machine), "\"" + roots + "\" \"%1\"");
}

// Shortcuts as .desktop launchers: what is set comes back, the desktop's
// validator accepts the file, and failures are those of the shell link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "ClientFixture.h"
#include "DesktopExec.h"
#include "DesktopFile.h"
#include "GlobalsErrors.h"
#include "UtilCommandLine.h"
#include "cShellLink.h"
#include "support/MachineRootPlaces.h"
#include "support/NssWrapper.h"

namespace fs = std::filesystem;

namespace {
// Gives each test its own installed program to point shortcuts at, and a way to read an error as a
// number.
class ShellLink : public ClientFixture {
protected:
    void SetUp() override {
        // The base goes first, because the lines below already build paths from root.
        ClientFixture::SetUp();
        program = MachineRootPlaces::InstalledPrograms(root.Path()) + "QAVClient";
        fs::create_directories(fs::path(program).parent_path());
        // The file has to exist before a test calls Path(program), since a path to a missing file
        // is refused with error 53.
        WriteFileText(program, "#!/bin/sh\n");
        ::chmod(program.c_str(), 0755);
    }
    // Returns the number of the error that the call raises, or 0 if it raises none, so a call that
    // wrongly succeeds shows up as 0 instead of the expected code.
    static int32_t ErrorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (...) {
            // Has to be asked inside the handler, while the exception is still the current one.
            return Globals::CaptureError().Number;
        }
        return 0;
    }
    std::string program;
};
}  // namespace

TEST_F(ShellLink, ArgumentsComeBackExactlyAndTheValidatorAcceptsTheFile) {
    // The arguments hold characters with a meaning of their own in command lines or Exec lines:
    // quotes, percent signs, a dollar, backticks and backslashes, one of them at the very end. The
    // last row has no arguments at all.
    const std::vector<std::vector<std::string>> cases = {
        {"-start_frontend", "12", "A b"},
        {"-start_frontend", "3", "Quote \"q\" and 'single'"},
        {"-start_frontend", "4", "100% $HOME `id` back\\slash"},
        {"-start_frontend", "5", "%f %%U trailing\\"},
        {},
    };
    int n = 0;
    for (const auto& args : cases) {
        SCOPED_TRACE(n);
        cShellLink link;
        link.Path(program);
        link.Arguments(Util::JoinCommandLine(args));
        // back() on an empty vector is undefined, so the row without arguments takes an empty
        // string instead.
        link.Description("Starts \"" + (args.empty() ? std::string() : args.back()) + "\"");
        link.WorkingDirectory(root.Path() + "/work dir");
        link.SetIconLocation(program, 4);
        // The counter goes up only here, after the trace has taken its value, so a failure traced
        // as 2 belongs to the file "Name 2 % $.desktop".
        const std::string file = root / ("Name " + std::to_string(n++) + " % $.desktop");
        link.Save(file);
        ASSERT_TRUE(fs::exists(file));
        // Starts as a failure, so a status that was never filled in can't pass for success.
        int status = -1;
        const std::string output = RunCommand("desktop-file-validate " + ShellQuote(file) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << ReadFileText(file) << output;
        EXPECT_EQ(output.find("error"), std::string::npos) << ReadFileText(file) << output;

        DesktopFile entry;
        ASSERT_EQ(entry.Load(file), 0);
        std::vector<std::string> argv;
        // Reads the Exec line back into separate words. The program must come first and the
        // original arguments after it, unchanged; with no arguments the program stands alone.
        ASSERT_TRUE(DesktopExec::Split(entry.Value("Exec"), argv));
        std::vector<std::string> expected{program};
        expected.insert(expected.end(), args.begin(), args.end());
        EXPECT_EQ(argv, expected);
        // Menus and desktops leave the shortcut out once its program is gone.
        EXPECT_EQ(entry.Value("TryExec"), program);
        // Index 4 of the program was set above, and it is stored as the path of an image in the
        // icons folder beside the program.
        EXPECT_EQ(entry.Value("Icon"), MachineRootPlaces::InstalledPrograms(root.Path()) + "icons/ACCESS_WASHED.png");
        EXPECT_EQ(entry.Value("Type"), "Application");
        EXPECT_EQ(entry.Value("Terminal"), "false");

        cShellLink back;
        // A fresh object is used, so what it returns can only come from the saved file.
        back.Resolve(file, 1, 0, 100);
        EXPECT_EQ(back.Path(), program);
        // Compared after splitting, so a different but equivalent quoting of the same arguments is
        // accepted.
        EXPECT_EQ(Util::SplitCommandLine(back.Arguments()), args);
        EXPECT_EQ(back.Description(), link.Description());
        EXPECT_EQ(back.WorkingDirectory(), root.Path() + "/work dir");
        EXPECT_EQ(back.IconLocation(), link.IconLocation());
    }
    EXPECT_FALSE(LoggedPrefix("Error"));
}

TEST_F(ShellLink, PathMustBeAnExistingFile) {
    cShellLink link;
    link.Path(program);
    fs::create_directories(root / "folder");
    EXPECT_EQ(ErrorOf([&] { link.Path(root / "folder"); }), 53);
    EXPECT_EQ(ErrorOf([&] { link.Path(root / "missing"); }), 53);
    // The two refused calls must leave the earlier path in place.
    EXPECT_EQ(link.Path(), program);
    link.Save(root / "kept.desktop");
    cShellLink back;
    back.Resolve(root / "kept.desktop");
    EXPECT_EQ(back.Path(), program);
}

TEST_F(ShellLink, DisplayModeHotKeyAndIconRules) {
    cShellLink link;
    link.Path(program);
    // Each pair is the value set and the value read back: 3 and 7 are kept, while 0, 1 and 2 all
    // end up as 1.
    for (const auto& [set, stored] : std::vector<std::pair<int32_t, int32_t>>{{2, 1}, {7, 7}, {3, 3}, {0, 1}, {1, 1}}) {
        link.DisplayMode(set);
        EXPECT_EQ(link.DisplayMode(), stored) << set;
    }
    link.HotKey(-5);
    // 70000 does not fit a signed 16-bit number, whose largest value is 32767. The call raises
    // error 6 and the -5 set before it stays.
    EXPECT_EQ(ErrorOf([&] { link.HotKey(70000); }), 6);
    EXPECT_EQ(link.HotKey(), -5);

    // An icon file by name is index 0 of that file; a number is that index of the target.
    const std::string icon = root / "app.png";
    fs::copy_file(BinFile("icons/ACCESS.png"), icon);
    link.Icon(Variant(icon));
    EXPECT_EQ(link.IconLocation(), icon);
    EXPECT_FALSE(link.Icon().isNull());
    // A number is looked up beside the target, unlike the file name above. SetUp creates only the
    // program there, so the path is formed but no image can be loaded from it.
    link.Icon(Variant(int32_t{2}));
    EXPECT_EQ(link.IconLocation(), MachineRootPlaces::InstalledPrograms(root.Path()) + "icons/ACCESS_LRG.png");
    // The target's folder has no icons: the icon holds nothing.
    EXPECT_TRUE(link.Icon().isNull());
    WriteFileText(root / "not-an-icon.png", "text");
    link.Icon(Variant(root / "not-an-icon.png"));
    EXPECT_TRUE(link.Icon().isNull());

    link.DisplayMode(7);
    link.Save(root / "modes.desktop");
    cShellLink back;
    back.Resolve(root / "modes.desktop");
    EXPECT_EQ(back.DisplayMode(), 7);
    EXPECT_EQ(back.HotKey(), -5);
}

TEST_F(ShellLink, LongTextsAreNotCut) {
    cShellLink link;
    link.Path(program);
    link.Description(std::string(300, 'd'));
    link.Save(root / "long.desktop");
    cShellLink back;
    back.Resolve(root / "long.desktop");
    EXPECT_EQ(back.Description(), std::string(300, 'd'));
}

TEST_F(ShellLink, SaveFailuresAreReportedAndWriteNothing) {
    cShellLink link;
    link.Path(program);
    // Save writes its failure to the log and does not throw, or the test would end here. 0x35 is
    // 53, the number that Path raises for a missing file.
    link.Save("");
    EXPECT_TRUE(LoggedPrefix("Error 0x00000035 from cShellLink.Save"));
    link.Save(root / "no folder/x.desktop");
    // Save must not create the missing parent folder as a side effect.
    EXPECT_FALSE(fs::exists(root / "no folder"));
    // A link planted at the name is replaced, never written through.
    WriteFileText(root / "target", "precious");
    fs::create_symlink(root / "target", root / "planted.desktop");
    link.Save(root / "planted.desktop");
    EXPECT_EQ(ReadFileText(root / "target"), "precious");
    EXPECT_FALSE(fs::is_symlink(root / "planted.desktop"));
}

TEST_F(ShellLink, ResolveOfAMissingTargetIsReported) {
    cShellLink link;
    link.Path(program);
    link.Save(root / "gone.desktop");
    // The shortcut file stays but its target goes, which is logged as 0x35. The later call names a
    // shortcut that does not exist and must give a different code.
    fs::remove(program);
    cShellLink back;
    back.Resolve(root / "gone.desktop");
    EXPECT_TRUE(LoggedPrefix("Error 0x00000035 from cShellLink.Resolve"));
    back.Resolve(root / "nothing.desktop");
    EXPECT_TRUE(LoggedPrefix("Error 0x80070002 from cShellLink.Resolve"));
}

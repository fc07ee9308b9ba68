// The Exec quoting and the .desktop file: what is written is read back
// exactly, and the desktop's own validator accepts it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "DesktopExec.h"
#include "DesktopFile.h"
#include "support/FileText.h"
#include "support/NssWrapper.h"
#include "support/TempDir.h"

namespace {
// Names and arguments holding everything a shell, the Exec field codes or the
// file's escapes would interpret.
const std::vector<std::vector<std::string>> kVectors = {
    {"/opt/Access Tessaly/QAVClient", "-start_frontend", "12", "A b"},
    {"/usr/bin/prog", "say \"hi\"", "100%", "%f", "%%", "$HOME", "`id`", "back\\slash", "\\\\double"},
    {"/usr/bin/prog", "", "  leading", "trailing  ", "tab\there", "semi;colon", "a'quote"},
    {"/usr/bin/prog", "\\n is not a newline", "\\s", "end\\"},
    {"/usr/bin/prog", "Ünïcode näme", "=equals=", "#hash", "[group]"},
};
}  // namespace

// Each vector makes the trip twice, first as the bare Exec value and then with the file's escapes
// wrapped around it. The two layers both give the backslash a meaning, so an argument such as "\n
// is not a newline" shows up a layer that is undone twice or not at all.
TEST(DesktopExec, JoinThenSplitGivesTheSameVector) {
    for (const auto& argv : kVectors) {
        const std::string value = DesktopExec::Join(argv);
        std::vector<std::string> back;
        ASSERT_TRUE(DesktopExec::Split(value, back)) << value;
        EXPECT_EQ(back, argv) << value;
        // Through the file's escapes as well.
        std::vector<std::string> again;
        // The escapes are the outer layer and have to come off before Split sees the value.
        ASSERT_TRUE(DesktopExec::Split(DesktopFile::Unescape(DesktopFile::Escape(value)), again));
        EXPECT_EQ(again, argv);
    }
}

TEST(DesktopExec, SplitReadsOtherWritersAndRefusesBrokenValues) {
    struct Case {
        std::string value;
        bool ok;
        std::vector<std::string> argv;
    };
    // In the accepted cases a field code expands to nothing: "%U" alone yields no argument,
    // "--file=%f" leaves "--file=", while "100%%" gives "100%". The refused ones are an open
    // quote, a backslash before an ordinary letter, an unquoted dollar sign and text glued to a
    // closing quote. An empty value is accepted and gives no arguments.
    const Case cases[] = {
        {"prog %U", true, {"prog"}},
        {"prog --file=%f x", true, {"prog", "--file=", "x"}},
        {"prog 100%%", true, {"prog", "100%"}},
        {"  prog   a  ", true, {"prog", "a"}},
        {"\"prog\" \"a \\\"b\\\"\"", true, {"prog", "a \"b\""}},
        {"\"unterminated", false, {}},
        {"\"a\\x\"", false, {}},
        {"prog $HOME", false, {}},
        {"prog \"a\"b", false, {}},
        {"", true, {}},
    };
    for (const Case& c : cases) {
        // The old element must be gone afterwards even when Split returns false, since the refused
        // cases expect an empty vector.
        std::vector<std::string> argv{"left over"};
        EXPECT_EQ(DesktopExec::Split(c.value, argv), c.ok) << c.value;
        EXPECT_EQ(argv, c.argv) << c.value;
    }
}

TEST(DesktopFile, WrittenFilesPassTheValidatorAndReadBack) {
    TempDir dir;
    for (size_t i = 0; i < kVectors.size(); ++i) {
        const auto& argv = kVectors[i];
        DesktopFile file;
        file.SetValue("Type", "Application");
        file.SetValue("Version", "1.4");
        // The last argument doubles as the name, so awkward text like "end\" also passes through a
        // plain value that has no Exec quoting.
        file.SetValue("Name", argv.back());
        file.SetValue("Exec", DesktopExec::Join(argv));
        // The leading space and the line break survive only if they are escaped: a reader skips
        // blanks after the equals sign, and a raw line break would end the entry.
        file.SetValue("Comment", " " + argv.back() + "\nsecond line");
        file.SetValue("Terminal", "false");
        const std::string path = dir / ("entry" + std::to_string(i) + ".desktop");
        ASSERT_EQ(file.Save(path, 0644), 0);
        int status = -1;
        const std::string output = RunCommand("desktop-file-validate " + ShellQuote(path) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << ReadFileText(path) << output;
        EXPECT_EQ(output.find("error"), std::string::npos) << ReadFileText(path) << output;

        // A second object reads from disk, so nothing kept in memory by the first can satisfy the
        // comparisons.
        DesktopFile back;
        ASSERT_EQ(back.Load(path), 0);
        std::vector<std::string> split;
        ASSERT_TRUE(DesktopExec::Split(back.Value("Exec"), split));
        EXPECT_EQ(split, argv);
        EXPECT_EQ(back.Value("Comment"), " " + argv.back() + "\nsecond line");
        EXPECT_EQ(back.Value("Name"), argv.back());
    }
}

TEST(DesktopFile, KeepsWhatItDoesNotKnowAndEditsInPlace) {
    const std::string text =
        "# made elsewhere\n[Desktop Entry]\nType=Application\nName=Old\nName[de]=Alt\nExec=prog\n\n"
        "[Desktop Action new]\nName=New Window\nExec=prog --new\n";
    DesktopFile file = DesktopFile::Parse(text);
    EXPECT_EQ(file.Value("Name"), "Old");
    EXPECT_FALSE(file.Has("Icon"));
    file.SetValue("Name", "New");
    file.SetValue("Icon", "/x.png");
    file.Remove("Exec");
    // The edits touch only the first group: the action's own Name and Exec stay, and so does
    // Name[de], which counts as a different key. The new Icon lands after the group's last key,
    // ahead of the blank line, not at the end of the file.
    EXPECT_EQ(file.Text(),
              "# made elsewhere\n[Desktop Entry]\nType=Application\nName=New\nName[de]=Alt\nIcon=/x.png\n\n"
              "[Desktop Action new]\nName=New Window\nExec=prog --new\n");
}

TEST(DesktopFile, SaveReplacesALinkAtTheNameAndLeavesNoTemporaryFile) {
    TempDir dir;
    WriteFileText(dir / "target", "precious");
    std::filesystem::create_symlink(dir / "target", dir / "link.desktop");
    DesktopFile file;
    file.SetValue("Type", "Application");
    // Writing through the link would overwrite "precious" in the target, so the name itself has to
    // be replaced by a regular file.
    ASSERT_EQ(file.Save(dir / "link.desktop"), 0);
    EXPECT_EQ(ReadFileText(dir / "target"), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "link.desktop"));
    EXPECT_EQ(ReadFileText(dir / "link.desktop"), "[Desktop Entry]\nType=Application\n");
    // A folder that cannot be written: an error, nothing left behind.
    EXPECT_NE(file.Save(dir / "missing/x.desktop"), 0);
    // The two entries are "target" and "link.desktop". A leftover temporary file or a newly made
    // "missing" folder would raise the count to 3.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 2);
}

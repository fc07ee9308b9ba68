// Which files the root service may run as its new executable.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "TrustedFiles.h"
#include "platform/acl/AccessList.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {
// "Another user" and "another group": never the account that runs the test,
// which may itself be nobody.
const uint32_t kOther = ::geteuid() == 65534 ? 65533 : 65534;

// Builds files and folders with exact modes below a temporary folder, so that a row can differ
// from the accepted first one in a single property.
class TrustedFilesTest : public ::testing::Test {
protected:
    // A file of the test's own account in a folder of its own.
    std::string File(const std::string& relative, mode_t mode = 0755) {
        const std::string path = m_root / relative;
        fs::create_directories(fs::path(path).parent_path());
        WriteFileText(path, "#!/bin/sh\n");
        // The mode is set afterwards by chmod because the umask would strip bits from a mode given
        // at creation; chmod is not subject to it.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    // Call this before File for the same folder: create_directories leaves an existing folder as
    // it is, so the mode set here remains. Only the last folder of the path gets the mode.
    std::string Folder(const std::string& relative, mode_t mode) {
        const std::string path = m_root / relative;
        fs::create_directories(path);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    TempDir m_root;
};
}  // namespace

TEST_F(TrustedFilesTest, OnlyFilesThatOthersCannotChangeAreTrusted) {
    // Giving a file to another user takes root, so the rows that do this are marked needsRoot and
    // are left out for other accounts.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        // A function and not a finished path, so that nothing is created until the row is run.
        // Each row uses a folder letter of its own, which keeps a mode or owner set for one from
        // affecting the next.
        std::function<std::string()> make;  // the path to check
        bool trusted;
        bool needsRoot;
    };
    const Case cases[] = {
        // The test's folder lies in /tmp: a sticky folder that others may write.
        {"own file", [&] { return File("a/QAVClient-new"); }, true, false},
        {"writable by everyone", [&] { return File("b/QAVClient-new", 0757); }, false, false},
        {"in a folder everyone may write",
         [&] {
             // The file keeps mode 0755, so only its folder can cause the refusal: whoever may
             // write a folder without the sticky bit can put another file in that place.
             Folder("c", 0777);
             return File("c/QAVClient-new");
         },
         false, false},
        {"in a sticky folder everyone may write",
         [&] {
             // The same open folder with the sticky bit is accepted, since there other users can't
             // rename or delete an entry they do not own.
             Folder("d", 01777);
             return File("d/QAVClient-new");
         },
         true, false},
        {"a named entry lets another user write",
         [&] {
             const std::string path = File("e/QAVClient-new");
             // The file starts with the same mode and owner as the accepted first row; the added
             // entry for one other user is what has to be noticed.
             EXPECT_EQ(Acl::AddAllowEntry(path, {Accounts::PrincipalKind::User, kOther}, Acl::MaskReadWrite), 0);
             return path;
         },
         false, false},
        {"the administrators (gid 0) may write",
         [&] {
             const std::string path = File("f/QAVClient-new", 0775);
             // A uid of -1 leaves the owner as it is. With mode 0775 the group may write, so this
             // row and the next turn on which group that is: gid 0 passes, another does not.
             EXPECT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), 0), 0);
             return path;
         },
         true, true},
        {"another group may write",
         [&] {
             const std::string path = File("g/QAVClient-new", 0775);
             EXPECT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), kOther), 0);
             return path;
         },
         false, true},
        {"owned by another user",
         [&] {
             const std::string path = File("h/QAVClient-new");
             // Mode 0755 gives others no write access, but an owner can change the mode at will,
             // so ownership alone is enough for a refusal.
             EXPECT_EQ(::chown(path.c_str(), kOther, kOther), 0);
             return path;
         },
         false, true},
        {"a folder owned by another user",
         [&] {
             const std::string path = File("i/QAVClient-new");
             // Only the folder changes hands here. The file still belongs to the test's account,
             // yet the folder's owner could swap it.
             EXPECT_EQ(::chown((m_root / "i").c_str(), kOther, kOther), 0);
             return path;
         },
         false, true},
        {"a link of the own account to an own file",
         [&] {
             const std::string target = File("j/QAVClient-new");
             fs::create_symlink(target, m_root / "j/link");
             return m_root / "j/link";
         },
         true, false},
        {"a link to a file everyone may write",
         [&] {
             // The link itself is as harmless as in the row before, so the refusal shows that the
             // check looks at the target as well.
             const std::string target = File("k/QAVClient-new", 0757);
             fs::create_symlink(target, m_root / "k/link");
             return m_root / "k/link";
         },
         false, false},
        {"a link owned by another user",
         [&] {
             const std::string target = File("l/QAVClient-new");
             fs::create_symlink(target, m_root / "l/link");
             // lchown changes the link itself, where chown would follow it and change the target.
             // The target stays acceptable and the link's owner alone decides.
             EXPECT_EQ(::lchown((m_root / "l/link").c_str(), kOther, kOther), 0);
             return m_root / "l/link";
         },
         false, true},
        {"a folder", [&] { return Folder("m", 0755); }, false, false},
        {"missing", [&] { return m_root / "n/QAVClient-new"; }, false, false},
        {"relative", [] { return std::string("QAVClient-new"); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The skip comes before make() is called, so an account without root does not run into the
        // chown calls that would fail.
        if (c.needsRoot && !root) continue;
        const std::string why = TrustedFiles::WhyUntrusted(c.make());
        // An empty answer means accepted. Otherwise the text gives the reason, which is printed if
        // a row expected to pass is refused.
        EXPECT_EQ(why.empty(), c.trusted) << why;
    }
}

TEST_F(TrustedFilesTest, TheCheckChangesNothing) {
    // Mode 0757 leads to a refusal, so the test covers a file the check objects to: it may report
    // the mode but must not correct it.
    const std::string path = File("a/QAVClient-new", 0757);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_NE(TrustedFiles::WhyUntrusted(path), "");
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // st_mode holds the file type along with the permission bits, so both are compared.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
}

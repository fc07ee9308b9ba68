// The server's orders on the workstation's files and permissions, in process.
#include "WorkstationCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "ErrorRecord.h"
#include "UtilCommandLine.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"
#include "WorkstationFixture.h"
#include "support/NssWrapper.h"
#include "support/ProgramRun.h"

namespace {

// GTEST_SKIP returns from the function it stands in, so this works only directly in a test body.
// In a helper it would leave the helper and the test would run on.
#define REQUIRE_ROOT() \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change owners and other accounts' entries"

// Error output is merged into the result, so a failed getfacl shows as text in a comparison and
// not as an empty listing.
std::string GetFacl(const std::string& path) {
    return RunCommand("getfacl --omit-header --absolute-names " + ShellQuote(path) + " 2>&1");
}

// Uses lstat, so a symbolic link reports its own owner and not that of its target.
std::string OwnerOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "missing";
    return std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid);
}

// Gives each test one database file in the template folder and runs orders through Dispatch,
// collecting the replies in m_sent. Error and Success build the replies that are expected, so
// tests can compare whole reply lists.
class CommandsTest : public WorkstationFixture {
protected:
    // The mode is set by chmod after writing, so the expected access lists do not depend on the
    // umask of the test run.
    void SetUp() override {
        WorkstationFixture::SetUp();
        m_file = m_template + "a.mdb";
        WriteFileText(m_file, "data");
        ::chmod(m_file.c_str(), 0600);
    }

    // Clears the earlier replies first, so the result belongs to this order alone. A true result
    // from Dispatch means only that the command is known: refused and malformed orders return true
    // as well, and the error is in the reply.
    std::vector<SentReply> Run(const std::string& command, const std::vector<std::string>& params) {
        m_sent.clear();
        const WorkstationCommands::Order order("ctx", command, Util::JoinParams(params));
        EXPECT_TRUE(WorkstationCommands::Dispatch(order, Sink())) << command;
        return m_sent;
    }
    // An error reply holds the code, the text and the command, followed by the parameters of the
    // request. For ACL_OWNER with two parameters that makes five entries.
    static SentReply Error(const std::string& code, const std::string& text, const std::string& command,
                           const std::vector<std::string>& params) {
        SentReply reply{"ctx", "GENERAL_ERROR", {code, text, command}};
        reply.Params.insert(reply.Params.end(), params.begin(), params.end());
        return reply;
    }
    // Like an error reply without code and text: the command comes first, then the parameters of
    // the request.
    static SentReply Success(const std::string& command, const std::vector<std::string>& params) {
        SentReply reply{"ctx", "GENERAL_SUCCESS", {command}};
        reply.Params.insert(reply.Params.end(), params.begin(), params.end());
        return reply;
    }
    // The number of the first reply, for orders refused or failed.
    static std::string CodeOf(const std::vector<SentReply>& sent) {
        // A success, an empty list or a second reply gives the fallback text, so comparing the
        // result with a code also proves that exactly one reply was sent.
        return sent.size() == 1 && sent[0].Command == "GENERAL_ERROR" ? sent[0].Params[0] : "no single error";
    }

    std::string m_file;
};

TEST_F(CommandsTest, MalformedOrdersAreInvalidWithTheRequestEchoed) {
    const std::string everyone = "QAV-INTERNAL\\Everyone";
    // The cases cover a mask of zero or of letters, empty paths and accounts, negative modes and
    // missing parameters. CREATE_SHORTCUT needs four parameters, of which only the shortcut and
    // the target are tested as empty, because empty arguments and an empty icon are valid.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"ACL_ADD", {m_file, everyone, "0"}},
        {"ACL_ADD", {m_file, everyone, "x"}},
        {"ACL_ADD", {m_file, "", "1"}},
        {"ACL_ADD", {"", everyone, "1"}},
        {"ACL_ADD", {m_file, everyone}},
        {"MKDIR", {""}},
        {"MKDIR", {}},
        {"CREATE_DIRECTORY", {}},
        {"GET_FILE_INFO", {m_file, "-1"}},
        {"GET_FILE_INFO", {m_file, "x"}},
        {"GET_FILE_INFO", {"", "0"}},
        {"GET_FILE_INFO", {m_file}},
        {"GET_FILE_MD5", {""}},
        {"GET_FILE_MD5", {}},
        {"ACL_REMOVE_ALL", {m_file, "-1"}},
        {"ACL_REMOVE_ALL", {m_file}},
        {"ACL_REMOVE_ALL", {"", "1"}},
        {"ACL_OWNER", {m_file, ""}},
        {"ACL_OWNER", {m_file}},
        {"CREATE_SHORTCUT", {m_template + "x.desktop", m_file, ""}},
        {"CREATE_SHORTCUT", {"", m_file, "", ""}},
        {"CREATE_SHORTCUT", {m_template + "x.desktop", "", "", ""}},
    };
    // Access list and owner are taken together, so the comparison at the end notices a malformed
    // order that was carried out in part.
    const std::string before = GetFacl(m_file) + OwnerOf(m_file);
    for (const auto& [command, params] : cases) {
        // An empty parameter text holds no parameter: {""} echoes as nothing.
        const std::vector<std::string> echoed = Util::SplitParams(Util::JoinParams(params));
        EXPECT_EQ(Run(command, params),
                  (std::vector<SentReply>{Error("87", "Invalid parameters", command, echoed)}))
            << command;
    }
    EXPECT_EQ(GetFacl(m_file) + OwnerOf(m_file), before);
    EXPECT_FALSE(Exists(m_template + "x.desktop"));
}

TEST_F(CommandsTest, OtherCommandsAreNotThisModules) {
    // False tells the caller that the command belongs elsewhere, and nothing may have been sent by
    // then. The second call shows that names are compared with case: "mkdir" is not MKDIR.
    EXPECT_FALSE(WorkstationCommands::Dispatch({"", "FRONTEND_ADD", ""}, Sink()));
    EXPECT_FALSE(WorkstationCommands::Dispatch({"", "mkdir", "x"}, Sink()));
    EXPECT_TRUE(m_sent.empty());
}

TEST_F(CommandsTest, InternalNames) {
    REQUIRE_ROOT();
    // Everyone written in lower case after the prefix is granted.
    const std::vector<std::string> grant = {m_file, "QAV-INTERNAL\\everyone", "1179817"};
    EXPECT_EQ(Run("ACL_ADD", grant), (std::vector<SentReply>{Success("ACL_ADD", grant)}));
    // The grant to everyone lands in the entry for others, where the mask 1179817 shows as r-x.
    // The owner's rw- and the group's empty entry are still those of mode 0600.
    EXPECT_EQ(GetFacl(m_file), "user::rw-\ngroup::---\nother::r-x\n\n");

    // The prefix in lower case makes the whole text an account name, which is unknown.
    EXPECT_EQ(CodeOf(Run("ACL_ADD", {m_file, "qav-internal\\Everyone", "1179817"})), "1332");

    // An unknown internal name: one reply, nothing changed.
    ::chown(m_file.c_str(), 65534, 65534);
    const std::vector<std::string> unknown = {m_file, "QAV-INTERNAL\\Nobody"};
    EXPECT_EQ(Run("ACL_OWNER", unknown),
              (std::vector<SentReply>{
                  Error("87", "Invalid parameter, unrecognised internal name: Nobody", "ACL_OWNER", unknown)}));
    // Behind the internal prefix a name is never tried as an account, so this gives 87 and not the
    // 1332 of an unknown account.
    EXPECT_EQ(CodeOf(Run("ACL_ADD", {m_file, "QAV-INTERNAL\\Users", "1"})), "87");
    // The file was handed to 65534 above because a file made by root would already be 0:0. Without
    // that step neither this check nor the later one for 0:0 could show whether an order changed
    // the owner.
    EXPECT_EQ(OwnerOf(m_file), "65534:65534");

    // Ownership to the administrators: the system account owns the file, the
    // admin group (gid 0 here) is its group.
    const std::vector<std::string> owner = {m_file, "QAV-INTERNAL\\Administrators"};
    EXPECT_EQ(Run("ACL_OWNER", owner), (std::vector<SentReply>{Success("ACL_OWNER", owner)}));
    EXPECT_EQ(OwnerOf(m_file), "0:0");
    EXPECT_TRUE(Logged("Administrators group is Administrators")) << LogText();
    // Here at(0) throws when no reply came, which fails the test instead of reading past the end
    // of the list.
    EXPECT_EQ(Run("ACL_OWNER", {m_file, "QAV-INTERNAL\\SYSTEM"}).at(0).Command, "GENERAL_SUCCESS");
    EXPECT_TRUE(Logged("Local System users is SYSTEM")) << LogText();
}

TEST_F(CommandsTest, AccessListOrdersLeaveTheEntriesTheServerAskedFor) {
    REQUIRE_ROOT();
    const std::string folder = m_template;
    const std::string nobody = Util::ComputerName() + "\\nobody";
    // Starts from an empty list, from which even the owner's entry is cleared, so the listing
    // further down comes from the three grants alone.
    ASSERT_EQ(Run("ACL_REMOVE_ALL", {folder, "1"}).at(0).Command, "GENERAL_SUCCESS");
    EXPECT_EQ(GetFacl(folder), "user::---\ngroup::---\nother::---\n\n");
    for (const auto& [account, mask] : std::vector<std::pair<std::string, std::string>>{
             {"QAV-INTERNAL\\System", "2032127"},
             {"QAV-INTERNAL\\Administrators", "2032127"},
             {nobody, "1179817"}}) {
        EXPECT_EQ(Run("ACL_ADD", {folder, account, mask}).at(0).Command, "GENERAL_SUCCESS") << account;
    }
    // In the access part the grants to the system account and the administrators appear in the
    // owner and group entries, so root is not named there. The default part, which new entries in
    // the folder inherit, names root as user and as group, while default:group and default:other
    // stay empty.
    EXPECT_EQ(GetFacl(folder),
              "user::rwx\nuser:nobody:r-x\ngroup::rwx\nmask::rwx\nother::---\n"
              "default:user::rwx\ndefault:user:root:rwx\ndefault:user:nobody:r-x\ndefault:group::---\n"
              "default:group:root:rwx\ndefault:mask::rwx\ndefault:other::---\n\n");
    // The same order on a plain file with mode 0, which also leaves all three entries empty.
    ASSERT_EQ(Run("ACL_REMOVE_ALL", {m_file, "0"}).at(0).Command, "GENERAL_SUCCESS");
    EXPECT_EQ(GetFacl(m_file), "user::---\ngroup::---\nother::---\n\n");
    // A missing file is the system's error.
    EXPECT_EQ(CodeOf(Run("ACL_REMOVE_ALL", {m_template + "missing.mdb", "0"})), "2");
}

TEST_F(CommandsTest, PermissionOrdersNeverTouchTheTargetOfALink) {
    REQUIRE_ROOT();
    const std::string outside = m_root / "outside.txt";
    WriteFileText(outside, "secret");
    ::chmod(outside.c_str(), 0600);
    // The link itself lies in the template folder, where orders are normally served, so the
    // refusals below come from its being a link and not from its place.
    const std::string link = m_template + "link.mdb";
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    const std::string before = GetFacl(outside) + OwnerOf(outside);
    EXPECT_EQ(CodeOf(Run("ACL_ADD", {link, "QAV-INTERNAL\\Everyone", "2032127"})), "5");
    EXPECT_EQ(CodeOf(Run("ACL_REMOVE_ALL", {link, "1"})), "5");
    EXPECT_EQ(CodeOf(Run("ACL_OWNER", {link, Util::ComputerName() + "\\nobody"})), "5");
    // The target is compared as well as the codes, since an order could report an error after it
    // had already followed the link.
    EXPECT_EQ(GetFacl(outside) + OwnerOf(outside), before);
    // The digest order does not report an error for a link. It answers with the path alone,
    // without a digest, just as for a missing file.
    EXPECT_EQ(Run("GET_FILE_MD5", {link}), (std::vector<SentReply>{{"ctx", "FILE_MD5", {link}}}));
}

TEST_F(CommandsTest, PathsOutsideTheFrontendFoldersAreRefused) {
    REQUIRE_ROOT();
    const std::string elsewhere = m_root / "elsewhere/";
    // This tree has the same inner layout as a frontend folder, so the path through the link made
    // below looks well formed and only the link gives it away.
    ASSERT_TRUE(Util::CreateLongDirectory(elsewhere + "_template/"));
    WriteFileText(elsewhere + "_template/a.mdb", "victim");
    ::chmod((elsewhere + "_template/a.mdb").c_str(), 0600);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (m_frontends + "13").c_str()), 0);
    const std::string customRoot = m_root / "custom/";
    ASSERT_TRUE(Util::CreateLongDirectory(customRoot));
    // The folder name ends in the name of the configured root, and the file in it exists, so the
    // refusal cannot be put down to a missing file.
    ASSERT_TRUE(Util::CreateLongDirectory(m_root / "othercustom/7"));
    WriteFileText(m_root / "othercustom/7/a.mdb", "victim");
    SetCustomRoots({customRoot});

    // The fourth path names m_file itself, yet it is refused: a "." part is not accepted even when
    // the path stays inside the roots. The path with ".." parts starts in a frontend folder and
    // climbs out of it.
    const std::vector<std::string> paths = {
        m_frontends + "13/_template/a.mdb",      // a linked folder on the way
        m_frontends + "13/_template/new",        // the same, for a new folder
        m_frontends + "12/../../../../../elsewhere/_template/a.mdb",
        m_template + "./a.mdb",
        "/etc/x",
        "/etc/passwd",
        m_root / "othercustom/7/a.mdb",          // a custom base that is not configured
        m_root / "othercustom/7/new",
        "relative/a.mdb",
    };
    // Covers the existing files that the paths could reach, including the real /etc/passwd, so a
    // single comparison after the loop is enough for all orders.
    const auto snapshot = [&] {
        return GetFacl(elsewhere + "_template/a.mdb") + OwnerOf(elsewhere + "_template/a.mdb") +
               GetFacl(m_root / "othercustom/7/a.mdb") + OwnerOf("/etc/passwd") + GetFacl("/etc/passwd");
    };
    const std::string before = snapshot();
    for (const std::string& path : paths) {
        // The first text of each row is the command and the rest are its parameters, which the
        // loop below takes apart.
        const std::vector<std::vector<std::string>> orders = {
            {"ACL_ADD", path, "QAV-INTERNAL\\Everyone", "2032127"},
            {"ACL_OWNER", path, Util::ComputerName() + "\\nobody"},
            {"ACL_REMOVE_ALL", path, "1"},
            {"MKDIR", path},
            {"CREATE_DIRECTORY", path},
            {"GET_FILE_MD5", path},
            {"GET_FILE_INFO", path, "1"},
        };
        for (const auto& order : orders) {
            const std::vector<std::string> params(order.begin() + 1, order.end());
            // Each order gives the same code 5, whether the path exists or not. The digest order
            // is included: it answers without an error for a missing file inside the roots, but
            // not for a path outside them.
            EXPECT_EQ(CodeOf(Run(order[0], params)), "5") << order[0] << " " << path;
        }
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(Exists(elsewhere + "_template/new"));
    EXPECT_FALSE(Exists(m_root / "othercustom/7/new"));
    EXPECT_FALSE(Exists("/etc/x"));
    // The log tells two reasons apart: a path outside the roots, and a path that looks inside but
    // meets a link on the way.
    EXPECT_TRUE(Logged("Refused MKDIR for \"/etc/x\": it lies outside the frontend roots")) << LogText();
    EXPECT_TRUE(Logged("Refused ACL_ADD for \"" + m_frontends + "13/_template/a.mdb\": a symbolic link or a special "
                       "file is in the way"))
        << LogText();

    // The configured custom root itself is served.
    EXPECT_EQ(Run("MKDIR", {customRoot + "9/_template"}).at(0).Command, "GENERAL_SUCCESS");
    EXPECT_TRUE(Util::DirExists(customRoot + "9/_template"));
}

// Without "Custom Frontend Roots" only the two fixed roots serve: folders
// under /srv-like paths and homes are refused, each order with one log line
// that names the setting. Listed there, the same folders serve.
TEST_F(CommandsTest, CustomBasesNeedTheSetting) {
    // All three bases are built alike, so in the second half only the setting separates the two
    // that serve from the one that does not.
    const std::vector<std::string> bases = {m_root / "srv/frontends/", m_root / "home/alice/frontends/",
                                            m_root / "opt/other/"};
    for (const std::string& base : bases) {
        ASSERT_TRUE(Util::CreateLongDirectory(base + "4/_template"));
        WriteFileText(base + "4/_template/a.mdb", "data");
    }
    // The order of the rows matters when they are served: the digest and the file information are
    // asked for before ACL_REMOVE_ALL takes away the permissions of the file, and ACL_ADD then
    // grants on the emptied list.
    const auto orders = [](const std::string& base) {
        const std::string file = base + "4/_template/a.mdb";
        return std::vector<std::vector<std::string>>{
            {"MKDIR", base + "4/_template/sub"},
            {"CREATE_DIRECTORY", base + "5/_template"},
            {"GET_FILE_MD5", file},
            {"GET_FILE_INFO", file, "1"},
            {"CREATE_SHORTCUT", base + "4/_template/s.desktop", file, "", ""},
            {"ACL_REMOVE_ALL", file, "1"},
            {"ACL_ADD", file, "QAV-INTERNAL\\Everyone", "1179817"},
        };
    };
    const std::string setting = "and custom bases need the machine setting \"Custom Frontend Roots\"";
    for (const std::string& base : bases) {
        for (const auto& order : orders(base)) {
            const std::vector<std::string> params(order.begin() + 1, order.end());
            // The log keeps the lines of earlier orders, so the count is taken before the run.
            // Exactly one more afterwards means that the refusal was logged once and not by
            // several checks.
            const size_t before = LinesStarting("Refused " + order[0] + " for \"" + order[1] + "\": ");
            EXPECT_EQ(CodeOf(Run(order[0], params)), "5") << order[0] << " " << order[1];
            EXPECT_EQ(LinesStarting("Refused " + order[0] + " for \"" + order[1] + "\": "), before + 1) << order[1];
            EXPECT_TRUE(Logged("Refused " + order[0] + " for \"" + order[1] + "\": it lies outside the frontend "
                               "roots, " + setting))
                << LogText();
        }
        // Checked on disk as well, because an order could create something and still answer with
        // an error.
        EXPECT_FALSE(Exists(base + "4/_template/sub"));
        EXPECT_FALSE(Exists(base + "5"));
        EXPECT_FALSE(Exists(base + "4/_template/s.desktop"));
    }

    // The third base is left out on purpose and serves as the control at the end.
    SetCustomRoots({bases[0], bases[1]});
    for (const std::string& base : {bases[0], bases[1]}) {
        for (const auto& order : orders(base)) {
            const std::vector<std::string> params(order.begin() + 1, order.end());
            const std::vector<SentReply> replies = Run(order[0], params);
            ASSERT_FALSE(replies.empty()) << order[0];
            // Only the absence of an error is checked, because the rows answer differently: the
            // file orders reply with FILE_MD5 or FILE_INFO and not with GENERAL_SUCCESS.
            // GET_FILE_INFO in mode 1 also sends an end marker, so just the first reply is looked
            // at.
            EXPECT_NE(replies[0].Command, "GENERAL_ERROR") << order[0] << " " << replies[0];
        }
        EXPECT_TRUE(Util::DirExists(base + "4/_template/sub"));
        EXPECT_TRUE(Exists(base + "4/_template/s.desktop"));
    }
    // A base that the setting does not list stays refused, and says so without the hint.
    EXPECT_EQ(CodeOf(Run("MKDIR", {bases[2] + "x"})), "5");
    EXPECT_TRUE(Logged("Refused MKDIR for \"" + bases[2] + "x\": it lies outside the frontend roots")) << LogText();
}

// A custom root is served only where nobody but root and the administrators
// can change it or a folder above it: a root below a user's folder, a link
// to one, or a missing root whose way passes a user's link is neither made
// nor served, and the log says why once per order. Control: a custom root of
// root's own is made and served.
TEST_F(CommandsTest, ACustomRootOthersCanChangeIsNotServed) {
    REQUIRE_ROOT();
    const std::string theirs = m_root / "theirs";
    const std::string rootOnly = m_root / "root-only";
    ASSERT_TRUE(Util::CreateLongDirectory(theirs + "/frontends"));
    ASSERT_TRUE(Util::CreateLongDirectory(rootOnly));
    ::chmod(rootOnly.c_str(), 0700);
    // A link in the user's folder that points to a folder of root's own. Its target would be
    // acceptable, but the user can replace the link at any time.
    ASSERT_EQ(::symlink(rootOnly.c_str(), (theirs + "/link").c_str()), 0);
    // The call must not follow links: chown on the link would give root-only to uid 65534 and
    // spoil the third case, which needs a target that belongs to root.
    for (const std::string& path : {theirs, theirs + "/frontends", theirs + "/link"})
        ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
    // This link is made after the ownership change and stays root's own, so the second case is
    // refused for being a link and not for its owner.
    ASSERT_EQ(::symlink((theirs + "/frontends").c_str(), (m_root / "roots-link").c_str()), 0);
    // In the first and third case the log names the upper folder "theirs" and not the root itself:
    // the way is checked from above, and the first folder that others can change decides.
    const struct {
        std::string root;
        std::string why;
    } cases[] = {
        {theirs + "/frontends/", "\"" + theirs + "\" belongs to uid 65534"},
        {m_root / "roots-link/", "\"" + m_root / "roots-link\" is a symbolic link"},
        {theirs + "/link/frontends/", "\"" + theirs + "\" belongs to uid 65534"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        SetCustomRoots({c.root});
        EXPECT_EQ(CodeOf(Run("MKDIR", {c.root + "9/_template"})), "5");
        EXPECT_TRUE(Logged("The frontend root \"" + c.root + "\" is not used: " + c.why)) << LogText();
        EXPECT_FALSE(Exists(c.root + "9"));
        // In the third case the root would have to be created through the user's link, so an empty
        // target shows that nothing was made there.
        EXPECT_TRUE(std::filesystem::is_empty(rootOnly));
    }
    const std::string own = m_root / "srv/frontends/";
    SetCustomRoots({own});
    EXPECT_EQ(Run("MKDIR", {own + "9/_template"}).at(0).Command, "GENERAL_SUCCESS");
    EXPECT_TRUE(Util::DirExists(own + "9/_template"));
}

// "/" or a system folder listed as a custom root would hand the machine over:
// such entries are ignored.
TEST_F(CommandsTest, SystemFoldersListedAsCustomRootsAreIgnored) {
    // The test's own etc and usr folders are listed beside the real ones, since the system folders
    // under the machine root count too.
    SetCustomRoots({"/", "/etc/", m_root / "etc/", m_root / "usr/"});
    // The first two paths lie below listed system folders. The other two are covered only by "/",
    // so they would be served if that entry were honoured.
    for (const std::string& path : {m_root / "etc/access-tessaly/x", m_root / "usr/x", m_root / "srv/x",
                                    std::string("/var/x")}) {
        EXPECT_EQ(CodeOf(Run("MKDIR", {path})), "5") << path;
        EXPECT_FALSE(Exists(path)) << path;
    }
    // The fixed roots still serve.
    EXPECT_EQ(Run("MKDIR", {m_template + "y"}).at(0).Command, "GENERAL_SUCCESS");
}

TEST(ConfinedPathsTest, SystemFolders) {
    // Names are compared by whole parts, so /etcetera is not inside /etc. Below /var the folders
    // lib and opt are exempt while /var/tmp is not. A relative path counts as inside, which
    // refuses it, and ".." is resolved first: "/a/../etc" becomes "/etc".
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/", true},           {"/etc", true},        {"/etc/x", true},      {"/lib64/x", true},
        {"/libexec", true},    {"/var", true},        {"/var/tmp/x", true},  {"/var/lib/x", false},
        {"/var/opt/x", false}, {"/opt/x", false},     {"/srv/x", false},     {"/home/a", false},
        {"/usr/local/x", true}, {"/etcetera/x", false}, {"x/y", true},       {"/a/../etc", true},
    };
    for (const auto& [path, inside] : cases) EXPECT_EQ(ConfinedPaths::InsideSystemFolder(path), inside) << path;
}

TEST_F(CommandsTest, CreateDirectory) {
    const std::string nested = m_template + "sub/deeper/";
    // Both levels are missing before the order, so one order makes the whole chain. The trailing
    // slash comes back unchanged in the echo.
    EXPECT_EQ(Run("CREATE_DIRECTORY", {nested}), (std::vector<SentReply>{Success("CREATE_DIRECTORY", {nested})}));
    EXPECT_TRUE(Util::DirExists(nested));
    // A folder that already exists is a success for both commands, so the server can repeat an
    // order without harm.
    EXPECT_EQ(Run("CREATE_DIRECTORY", {nested}).at(0).Command, "GENERAL_SUCCESS");
    EXPECT_EQ(Run("MKDIR", {m_template}).at(0).Command, "GENERAL_SUCCESS");
    // A file in the way is the system's error, with its text.
    const std::vector<SentReply> blocked = Run("MKDIR", {m_file + "/below"});
    EXPECT_EQ(CodeOf(blocked), "3");
    EXPECT_EQ(blocked.at(0).Params.at(1), Win32::GetErrorString(3));
}

TEST_F(CommandsTest, FileInfo) {
    // Each file holds its own name as content, which gives known sizes: "a.mdb" is 5 bytes long.
    for (const char* name : {"c.mdb", "a.mdb", "b.mdb", "other.txt", ".hidden.mdb"}) {
        WriteFileText(m_template + name, name);
        ::chmod((m_template + name).c_str(), 0644);
    }
    ::chmod((m_template + "b.mdb").c_str(), 0444);
    ASSERT_TRUE(Util::CreateLongDirectory(m_template + "d.mdb"));
    // Access and write times of a known moment (2021-03-04 05:06:07 UTC and a day later).
    const timespec times[2] = {{1614834367, 0}, {1614920767, 0}};
    // The first time is the access time and the second the write time. The replies carry them the
    // other way round, which the two different days make visible below.
    ASSERT_EQ(::utimensat(AT_FDCWD, (m_template + "a.mdb").c_str(), times, 0), 0);

    const std::vector<SentReply> all = Run("GET_FILE_INFO", {m_template + "*.mdb", "1"});
    // Five names match, and the sixth reply is the end marker. The folder d.mdb counts as a match,
    // and "other.txt" does not.
    ASSERT_EQ(all.size(), 6u);
    std::vector<std::string> names;
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(all[i].Command, "FILE_INFO");
        ASSERT_EQ(all[i].Params.size(), 6u);
        names.push_back(all[i].Params[0] + "=" + all[i].Params[2]);
    }
    // The replies come sorted by name, with the leading dot first. The attribute is 2 for a name
    // with a dot, 1 for the file with mode 0444, 16 for the folder and 128 for a file with nothing
    // special.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.mdb=2", "a.mdb=128", "b.mdb=1", "c.mdb=128", "d.mdb=16"}));
    EXPECT_EQ(all[5], (SentReply{"ctx", "FILE_INFO_END", {}}));
    const std::vector<std::string>& a = all[1].Params;
    EXPECT_EQ(a[1], "5");
    EXPECT_EQ(a[4], "#2021-03-05 05:06:07#");
    EXPECT_EQ(a[5], "#2021-03-04 05:06:07#");
    struct statx info {};
    ASSERT_EQ(::statx(AT_FDCWD, (m_template + "a.mdb").c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info), 0);
    // Not every file system records a birth time. The expected value then falls back to the time
    // of the last status change, so the test passes on both kinds.
    const int64_t created = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime.tv_sec : info.stx_ctime.tv_sec;
    const std::time_t createdTime = created;
    std::tm utc{};
    ::gmtime_r(&createdTime, &utc);
    char text[32];
    // The text is formed from UTC, so the result does not depend on the time zone of the machine.
    // It takes 21 characters and the final zero, which fit into 32.
    std::strftime(text, sizeof text, "#%Y-%m-%d %H:%M:%S#", &utc);
    EXPECT_EQ(a[3], text);

    // Mode 0: the first match only.
    const std::vector<SentReply> first = Run("GET_FILE_INFO", {m_template + "?.mdb", "0"});
    ASSERT_EQ(first.size(), 1u);
    // A question mark stands for exactly one character, so a, b, c and d match and ".hidden.mdb"
    // does not. In name order a.mdb is the first.
    EXPECT_EQ(first[0].Params.at(0), "a.mdb");
    // Nothing found: mode 0 gives "FILE_INFO" without parameters, mode 1 only the end.
    EXPECT_EQ(Run("GET_FILE_INFO", {m_template + "*.xyz", "0"}), (std::vector<SentReply>{{"ctx", "FILE_INFO", {}}}));
    EXPECT_EQ(Run("GET_FILE_INFO", {m_template + "*.xyz", "1"}),
              (std::vector<SentReply>{{"ctx", "FILE_INFO_END", {}}}));
    EXPECT_EQ(Run("GET_FILE_INFO", {m_template + "nofolder/*", "2"}),
              (std::vector<SentReply>{{"ctx", "FILE_INFO_END", {}}}));
    // A pattern applies to the last part only.
    EXPECT_EQ(Run("GET_FILE_INFO", {m_frontends + "*/a.mdb", "1"}),
              (std::vector<SentReply>{{"ctx", "FILE_INFO_END", {}}}));
}

TEST_F(CommandsTest, FileInfoOfAFileAboveFourGigabytes) {
    const std::string big = m_template + "big.mdb";
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Extending the empty file gives it the size without writing data. 5 << 30 is 5368709120,
    // above the 4294967296 that 32 bits can count, so a size cut to 32 bits would read 1073741824.
    // The 64-bit type is needed for the shift itself.
    ASSERT_EQ(::ftruncate(fd, int64_t{5} << 30), 0);
    ::close(fd);
    const std::vector<SentReply> info = Run("GET_FILE_INFO", {big, "0"});
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].Params.at(1), "5368709120");
}

TEST_F(CommandsTest, FileDigest) {
    std::string bytes;
    // Multiplying by 7 runs through all 256 byte values before it repeats, zero bytes included, so
    // a digest that treated the content as text would come out wrong.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7);
    WriteFileText(m_file, bytes);
    // md5sum prints the digest as 32 hexadecimal digits, followed by the file name, which is cut
    // off here.
    const std::string md5sum = RunCommand("md5sum " + ShellQuote(m_file)).substr(0, 32);
    EXPECT_EQ(Run("GET_FILE_MD5", {m_file}), (std::vector<SentReply>{{"ctx", "FILE_MD5", {m_file, md5sum}}}));
    const std::string missing = m_template + "missing.mdb";
    EXPECT_EQ(Run("GET_FILE_MD5", {missing}), (std::vector<SentReply>{{"ctx", "FILE_MD5", {missing}}}));
    // A folder is answered like a missing file: the path comes back without a digest, and no error
    // is sent.
    EXPECT_EQ(Run("GET_FILE_MD5", {m_template}), (std::vector<SentReply>{{"ctx", "FILE_MD5", {m_template}}}));
}

}  // namespace

namespace {

TEST_F(CommandsTest, CreateShortcut) {
    const std::string shortcut = m_template + "Orders.desktop";
    const std::vector<std::string> plain = {shortcut, "/bin/sh", "-c \"echo x\"", ""};
    EXPECT_EQ(Run("CREATE_SHORTCUT", plain), (std::vector<SentReply>{Success("CREATE_SHORTCUT", plain)}));
    struct stat info {};
    ASSERT_EQ(::stat(shortcut.c_str(), &info), 0);
    // The permission bits are compared exactly, so the shortcut must come out executable and
    // writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    const std::string text = ReadFileText(shortcut);
    EXPECT_NE(text.find("Exec="), std::string::npos) << text;
    EXPECT_NE(text.find("echo x"), std::string::npos) << text;
    // An empty icon file sets no icon.
    EXPECT_EQ(text.find("Icon="), std::string::npos) << text;

    const std::string icon = m_template + "orders.png";
    WriteFileText(icon, "png");
    // Uses the same shortcut path again, so this also shows that an existing shortcut is replaced.
    EXPECT_EQ(Run("CREATE_SHORTCUT", {shortcut, "/bin/sh", "", icon}).at(0).Command, "GENERAL_SUCCESS");
    EXPECT_NE(ReadFileText(shortcut).find("Icon=" + icon), std::string::npos) << ReadFileText(shortcut);

    // A shortcut that cannot be written, one outside the frontend folders.
    EXPECT_EQ(CodeOf(Run("CREATE_SHORTCUT", {m_template + "nofolder/x.desktop", "/bin/sh", "", ""})), "3");
    // The folder is made first so that code 5 can only come from its place. With the folder
    // missing, the order could fail with 3 like the one above.
    ASSERT_TRUE(Util::CreateLongDirectory(m_root / "etc"));
    EXPECT_EQ(CodeOf(Run("CREATE_SHORTCUT", {m_root / "etc/x.desktop", "/bin/sh", "", ""})), "5");
    EXPECT_FALSE(Exists(m_root / "etc/x.desktop"));
}

// The server learns nothing about paths it may not look at: a shortcut
// outside the roots is refused before its target is looked at, and a target
// in a folder closed to others counts as missing whether it exists or not.
TEST_F(CommandsTest, ShortcutsTellNothingAboutClosedFolders) {
    const std::string closed = m_root / "closed/";
    ASSERT_TRUE(Util::CreateLongDirectory(closed));
    ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
    WriteFileText(closed + "there.exe", "x");
    ::chmod((closed + "there.exe").c_str(), 0755);
    // A refusal arrives as a reply, but a missing target is thrown as an error. This helper turns
    // both into one code, so the table can compare them. It calls Dispatch directly because Run
    // would let the error escape.
    const auto codeOf = [&](const std::vector<std::string>& params) {
        m_sent.clear();
        try {
            WorkstationCommands::Dispatch({"ctx", "CREATE_SHORTCUT", Util::JoinParams(params)}, Sink());
        } catch (const QAVError& error) {
            return std::to_string(error.Record().Number);
        }
        return CodeOf(m_sent);
    };
    const std::string outside = m_root / "srv/x.desktop";
    const std::string inside = m_template + "x.desktop";
    // The rows with there.exe and gone.exe must agree for the same shortcut, since a difference
    // would tell the server whether the closed file exists. Outside the roots even the readable
    // /bin/sh gives 5, so the place of the shortcut is judged first.
    const struct {
        std::string shortcut, target, code;
    } cases[] = {
        {outside, closed + "there.exe", "5"},  {outside, closed + "gone.exe", "5"},
        {outside, "/bin/sh", "5"},             {inside, closed + "there.exe", "53"},
        {inside, closed + "gone.exe", "53"},   {inside, m_template + "gone.exe", "53"},
    };
    for (const auto& c : cases) EXPECT_EQ(codeOf({c.shortcut, c.target, "", ""}), c.code) << c.shortcut << " " << c.target;
    EXPECT_FALSE(Exists(outside));
    EXPECT_FALSE(Exists(inside));
    // Three rows use the outside shortcut, and each is logged once.
    EXPECT_EQ(LinesStarting("Refused CREATE_SHORTCUT for \"" + outside + "\": "), 3u) << LogText();
    // A target the server may see: inside the roots, or open to everyone.
    EXPECT_EQ(codeOf({inside, m_file, "", ""}), "no single error");
    EXPECT_EQ(m_sent.at(0).Command, "GENERAL_SUCCESS");
    EXPECT_TRUE(WorkstationCommands::ShortcutTargetVisible("/bin/sh"));
    // The template folder itself does not pass as a target, although the file in it was accepted
    // above.
    EXPECT_FALSE(WorkstationCommands::ShortcutTargetVisible(m_template));
}

// A target that does not exist is a run-time error for the dispatcher's reply.
TEST_F(CommandsTest, ShortcutToAMissingTargetRaises53) {
    const WorkstationCommands::Order order("ctx", "CREATE_SHORTCUT",
                                           Util::JoinParams({m_template + "x.desktop", m_template + "gone.exe", "", ""}));
    try {
        WorkstationCommands::Dispatch(order, Sink());
        ADD_FAILURE() << "no error raised";
    } catch (const QAVError& error) {
        // The error must leave Dispatch and not be turned into a reply there, because the caller
        // answers for it.
        EXPECT_EQ(error.Record().Number, 53);
    }
    // Had Dispatch also replied before throwing, the server would get two answers to one order.
    EXPECT_TRUE(m_sent.empty());
    EXPECT_FALSE(Exists(m_template + "x.desktop"));
}

}  // namespace

namespace {

// The administration reference's command for the setting, run as written
// (its folders swapped for the test's) by the program on this test's machine
// root, serves the next order.
TEST_F(CommandsTest, TheAdministrationCommandSetsTheCustomRoots) {
    const std::string reference =
        ReadFileText(std::string(::getenv("TESSALY_SOURCE_DIR")) + "/docs/administration.md");
    // The four spaces belong to the search text, so only a command set as an indented block in the
    // reference matches, not a mention within a sentence.
    const std::string command = "    QAVClient -setting \"Custom Frontend Roots\" ";
    const size_t start = reference.find(command);
    ASSERT_NE(start, std::string::npos);
    // Points just behind the program name, so the split below begins with "-setting" and ends at
    // the line break.
    const size_t program = start + std::string("    QAVClient ").size();
    std::vector<std::string> args =
        Util::SplitCommandLine(reference.substr(program, reference.find('\n', program) - program));
    ASSERT_EQ(args.size(), 4u) << reference.substr(start, 120);
    const std::string base = m_root / "srv/frontends/";
    const std::string other = m_root / "srv/other/";
    const std::map<std::string, std::string> ours = {{"/srv/frontends/", base}, {"/srv/other/", other}};
    // Arguments that are not in the map stay as they are. If the reference named other folders,
    // they would remain here and the next check would fail before the program is run with them.
    for (std::string& arg : args)
        if (ours.count(arg) != 0) arg = ours.at(arg);
    ASSERT_EQ(args, (std::vector<std::string>{"-setting", "Custom Frontend Roots", base, other}));

    const ProgramMachine machine;
    // The program runs as a process of its own, and the variable points it to the machine root of
    // this test. The setting it stores is therefore the one that the calls below read.
    const ProgramResult set = machine.Run("QAVClient", args, {{"TESSALY_ROOT", m_root.Path()}});
    ASSERT_EQ(set.ExitCode, 0) << set.Stdout << set.Stderr;
    const std::vector<std::string> roots = ConfinedPaths::FrontendRoots().Folders;
    ASSERT_GE(roots.size(), 2u);
    // The configured folders stand behind the fixed ones and keep the order of the command line.
    // The size check above is needed because end() - 2 is valid only with at least two entries.
    EXPECT_EQ(std::vector<std::string>(roots.end() - 2, roots.end()), (std::vector<std::string>{base, other}));
    EXPECT_EQ(Run("MKDIR", {base + "4/_template"}).at(0).Command, "GENERAL_SUCCESS");
}

}  // namespace

/*
 * Checks the registry calls against hive files on disk: values written under one spelling are read
 * back under another, and missing things, deletions, link attacks on file names, parallel writers
 * and file permissions are each tried. The fixture points the machine and user places at a
 * temporary folder through environment variables, so a test starts without a hive. Most checks go
 * through one Registry object; where another process or another user matters, a helper program is
 * run and its exit code carries the registry result. Secrets get checks of their own, on the
 * inode, the mode and the raw bytes of the files as well as on the values returned.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "Registry.h"
#include "RegistryHive.h"
#include "RegistryPaths.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestProcess.h"

using namespace Reg;

namespace {

// The one key under which certain value names count as secrets; the same names under another key
// are ordinary values.
const std::string SiteKey = "SOFTWARE\\Access Tessaly";

// The members are built before SetUp sets the variables, so the tests rely on the registry finding
// its files when it is used and not when it is constructed.
class RegistryTest : public ::testing::Test {
protected:
    // Both variables are needed: the first moves the machine hive below the temporary folder, the
    // second the user's hive. With one left out, a test would touch the real settings of the
    // machine or of the user running it.
    void SetUp() override {
        // Other users must reach the machine root to read the hive.
        ::chmod(m_root.Path().c_str(), 0755);
        ::setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    }

    // The helper stands beside the test program. Its first argument is the operation, and its exit
    // code is the registry's result, so 0 is success and tests compare the code with the ERROR_
    // constants directly.
    std::string Child() const { return TestProgramFolder() + "/registry_child"; }

    // Declared before m_reg and so destroyed after it: the folder outlives the object that works
    // on files in it.
    TempDir m_root;
    Registry m_reg;
};

// A failed call is only recorded with EXPECT, since ASSERT cannot be used in a function that
// returns a value. The caller then still gets a list to compare.
std::vector<std::string> Keys(Registry& reg, uint32_t root, const std::string& path) {
    std::vector<std::string> names;
    EXPECT_EQ(reg.EnumKeys(root, path, names), ERROR_SUCCESS);
    return names;
}

// Returns the names in the order the registry gave them, unsorted, because the order is itself
// under test.
std::vector<std::string> Values(Registry& reg, uint32_t root, const std::string& path) {
    std::vector<std::string> names;
    EXPECT_EQ(reg.EnumValues(root, path, names), ERROR_SUCCESS);
    return names;
}

}  // namespace

// Each row writes with one spelling of key and name and reads with another, so a lookup that minds
// case or stray backslashes fails on the row that shows it.
TEST_F(RegistryTest, EveryTypeRoundTripsUnderAnyCaseOfItsNames) {
    struct Case {
        const char* writeKey;
        const char* writeName;
        const char* readKey;
        const char* readName;
        RegValue value;
    };
    // The length is given because the data begins with a zero byte; built from the literal alone
    // the string would be empty.
    const std::string binary("\x00\x01\xff\x7f", 4);
    // Beyond case, the rows cover an empty string and empty binary data, the unnamed default
    // value, backslashes at either end or doubled in the middle, and letters outside ASCII, where
    // "Ünïcode" must match "üNÏCODE".
    const Case cases[] = {
        {"SOFTWARE\\Access Tessaly", "Repository Path", "software\\ACCESS TESSALY", "REPOSITORY PATH",
         RegValue::String("/srv/repo/")},
        {"SOFTWARE\\Access Tessaly", "Empty", "Software\\Access Tessaly", "empty", RegValue::String("")},
        {"SOFTWARE\\Env", "Path", "software\\env", "path", RegValue::String("%HOME%/x", REG_EXPAND_SZ)},
        {"SOFTWARE\\Num", "Updating", "SOFTWARE\\NUM", "updating", RegValue::Dword(0xDEADBEEF)},
        {"SOFTWARE\\Bin", "Blob", "software\\bin", "BLOB", RegValue::Binary(binary)},
        {"SOFTWARE\\Bin", "Nothing", "software\\bin", "nothing", RegValue::Binary("")},
        {"SOFTWARE\\Multi", "List", "software\\multi", "LIST", RegValue::MultiString({"a", "b"})},
        {"SOFTWARE\\Default", "", "software\\default", "", RegValue::String("the default value")},
        {"\\SOFTWARE\\Slashes\\", "Name", "SOFTWARE\\\\Slashes", "name", RegValue::Dword(1)},
        {"SOFTWARE\\Ünïcode", "Wert", "SOFTWARE\\üNÏCODE", "wert", RegValue::String("ä")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.writeKey) + " / " + c.writeName);
        ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, c.writeKey, c.writeName, c.value), ERROR_SUCCESS);
        RegValue read;
        ASSERT_EQ(m_reg.GetValue(HKEY_LOCAL_MACHINE, c.readKey, c.readName, read), ERROR_SUCCESS);
        // The type is compared as well as the bytes, since an empty string and empty binary data
        // could otherwise pass for each other. The bytes also show that "%HOME%/x" comes back
        // unexpanded.
        EXPECT_EQ(read.Type, c.value.Type);
        EXPECT_EQ(read.Data, c.value.Data);
    }
    RegValue read;
    m_reg.GetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Multi", "List", read);
    // Each string ends with a zero byte and one more ends the list: a, 0, b, 0, 0 makes 5 bytes.
    // The length must be passed, or the literal would be cut after "a".
    EXPECT_EQ(read.Data, std::string("a\0b\0\0", 5));
    EXPECT_EQ(read.AsMultiString(), (std::vector<std::string>{"a", "b"}));
    m_reg.GetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Num", "Updating", read);
    // The top bit of this number is set, so a conversion through a signed type that widened it
    // would show here.
    EXPECT_EQ(read.AsDword(), 0xDEADBEEFu);
}

TEST_F(RegistryTest, MissingKeysAndValuesAreNotFound) {
    RegValue read;
    // No hive yet at all.
    EXPECT_EQ(m_reg.GetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Access Tessaly", "X", read), ERROR_FILE_NOT_FOUND);
    // Opening a key does not create it.
    EXPECT_EQ(m_reg.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_FILE_NOT_FOUND);
    // From here on a hive exists, so the lookups below tell a missing value in a present key and a
    // missing key from a missing file. All of them give the same code.
    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", "Set", RegValue::Dword(1)), ERROR_SUCCESS);
    EXPECT_EQ(m_reg.GetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", "Other", read), ERROR_FILE_NOT_FOUND);
    // The default value of a key is not there until it is set, even though the key exists.
    EXPECT_EQ(m_reg.GetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", "", read), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(m_reg.GetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\B", "Set", read), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(m_reg.DeleteValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", "Other"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(m_reg.DeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\B"), ERROR_FILE_NOT_FOUND);
    // Filled beforehand to show that a failed enumeration empties the caller's list and does not
    // leave old names in it.
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(m_reg.EnumValues(HKEY_LOCAL_MACHINE, "SOFTWARE\\B", names), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(m_reg.GetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", "Missing", 7u), 7u);
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", "Set", "fallback"), "fallback");  // not text
    // This root has no hive behind it, so it is refused as a handle and not reported as a missing
    // key.
    EXPECT_EQ(m_reg.OpenKey(HKEY_USERS, ""), ERROR_INVALID_HANDLE);
    // A single key name of 256 characters is refused as a bad parameter; it is neither shortened
    // nor stored.
    EXPECT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\" + std::string(256, 'k'), "v", RegValue::Dword(1)),
              ERROR_INVALID_PARAMETER);
}

// Where no hive exists yet, reading settings, deleting them or a start's move
// of the secrets finds nothing and makes nothing: no file, no folder (on a
// machine whose settings live elsewhere, a program's look must not leave an
// empty hive behind).
TEST_F(RegistryTest, NothingIsMadeByAReadOrADeleteWhereNoHiveExists) {
    // The steps below write into these two through references, so they must outlive the table.
    RegValue value;
    std::vector<std::string> names;
    const struct {
        const char* step;
        std::function<int32_t()> run;
        // Deletes and reads report that nothing was found, while the move of the secrets counts
        // having nothing to move as success.
        int32_t result;
    } steps[] = {
        {"read a setting", [&] { return m_reg.GetValue(HKEY_LOCAL_MACHINE, SiteKey, "Domain", value); }, ERROR_FILE_NOT_FOUND},
        {"read a secret", [&] { return m_reg.GetValue(HKEY_LOCAL_MACHINE, SiteKey, "Check Value Prefix", value); },
         ERROR_FILE_NOT_FOUND},
        {"read a user's setting", [&] { return m_reg.GetValue(HKEY_CURRENT_USER, SiteKey, "Domain", value); },
         ERROR_FILE_NOT_FOUND},
        {"open a key", [&] { return m_reg.OpenKey(HKEY_CLASSES_ROOT, "QAVClient"); }, ERROR_FILE_NOT_FOUND},
        {"list keys", [&] { return m_reg.EnumKeys(HKEY_LOCAL_MACHINE, SiteKey, names); }, ERROR_FILE_NOT_FOUND},
        {"delete a setting", [&] { return m_reg.DeleteValue(HKEY_LOCAL_MACHINE, SiteKey, "Domain"); }, ERROR_FILE_NOT_FOUND},
        {"delete a user's setting", [&] { return m_reg.DeleteValue(HKEY_CURRENT_USER, SiteKey, "Domain"); },
         ERROR_FILE_NOT_FOUND},
        {"delete a secret", [&] { return m_reg.DeleteValue(HKEY_LOCAL_MACHINE, SiteKey, "Password Passphrase"); },
         ERROR_FILE_NOT_FOUND},
        {"delete a key", [&] { return m_reg.DeleteKey(HKEY_LOCAL_MACHINE, SiteKey); }, ERROR_FILE_NOT_FOUND},
        {"move the secrets apart", [] { return SecureSecrets(); }, ERROR_SUCCESS},
    };
    // The steps share one root and the folders are looked for after each, so the first step
    // reported is the one that made something; later ones would fail merely because the folder is
    // still there.
    for (const auto& step : steps) {
        EXPECT_EQ(step.run(), step.result) << step.step;
        EXPECT_FALSE(std::filesystem::exists(m_root / "etc")) << step.step;
        EXPECT_FALSE(std::filesystem::exists(m_root / "config")) << step.step;
    }
}

TEST_F(RegistryTest, EnumerationSortsKeysWithoutCaseAndKeepsValueCreationOrder) {
    // Creating "delta\child" makes "delta" on the way. The listing below shows "delta" but not
    // "child", as only direct subkeys are named.
    for (const char* key : {"gamma", "Beta", "alpha", "ALPHA_2", "Alpha2", "delta\\child"})
        ASSERT_EQ(m_reg.CreateKey(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Enum\\") + key), ERROR_SUCCESS);
    // Compared in upper case: "ALPHA2" < "ALPHA_2" because '2' < '_'.
    EXPECT_EQ(Keys(m_reg, HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum"),
              (std::vector<std::string>{"alpha", "Alpha2", "ALPHA_2", "Beta", "delta", "gamma"}));
    // The empty name is the default value; it is listed like the others, at the place where it was
    // created.
    for (const char* value : {"zeta", "Alpha", "", "mid"})
        ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum", value, RegValue::String(value)), ERROR_SUCCESS);
    // Setting an existing value under another case keeps its stored name and its place.
    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, "software\\enum", "ZETA", RegValue::Dword(3)), ERROR_SUCCESS);
    EXPECT_EQ(Values(m_reg, HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum"),
              (std::vector<std::string>{"zeta", "Alpha", "", "mid"}));
    // Deleting gives up the place and the stored spelling. Set again as "alpha", the value comes
    // last, after "mid", where setting "ZETA" over "zeta" had changed neither.
    ASSERT_EQ(m_reg.DeleteValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum", "ALPHA"), ERROR_SUCCESS);
    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum", "alpha", RegValue::Dword(1)), ERROR_SUCCESS);
    EXPECT_EQ(Values(m_reg, HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum"),
              (std::vector<std::string>{"zeta", "", "mid", "alpha"}));
    // The empty path means the root itself. One entry also shows that writing through
    // "software\enum" made no second key differing only in case.
    EXPECT_EQ(Keys(m_reg, HKEY_LOCAL_MACHINE, "").size(), 1u);  // SOFTWARE
}

// The parent holds both a subkey and a value, so the test can tell which of them stands in the way
// of deleting it.
TEST_F(RegistryTest, DeleteIsNotRecursive) {
    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\P\\C", "v", RegValue::Dword(1)), ERROR_SUCCESS);
    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\P", "w", RegValue::Dword(2)), ERROR_SUCCESS);
    EXPECT_EQ(m_reg.DeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\P"), ERROR_ACCESS_DENIED);
    // The refused delete must have left the subtree as it was.
    EXPECT_EQ(m_reg.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\P\\C"), ERROR_SUCCESS);
    EXPECT_EQ(m_reg.DeleteKey(HKEY_LOCAL_MACHINE, "software\\p\\c"), ERROR_SUCCESS);
    // The value "w" is still there, yet the delete succeeds: subkeys block it, values go with the
    // key.
    EXPECT_EQ(m_reg.DeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\P"), ERROR_SUCCESS);
    EXPECT_EQ(m_reg.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\P"), ERROR_FILE_NOT_FOUND);
    // A key made again under the same name starts without the old values.
    ASSERT_EQ(m_reg.CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\P"), ERROR_SUCCESS);
    RegValue read;
    EXPECT_EQ(m_reg.GetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\P", "w", read), ERROR_FILE_NOT_FOUND);
    // The root of a hive cannot be deleted, whatever it holds.
    EXPECT_EQ(m_reg.DeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
}

// The classes root is a view into the machine hive, below SOFTWARE\Classes, while the current user
// has a file apart from it.
TEST_F(RegistryTest, RootsMapToTheirHives) {
    ASSERT_EQ(m_reg.SetValue(HKEY_CLASSES_ROOT, ".mdb", "", RegValue::String("Access.Application")), ERROR_SUCCESS);
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.MDB", ""), "Access.Application");
    ASSERT_EQ(m_reg.SetValue(HKEY_CURRENT_USER, "Software\\Access Tessaly", "Left", RegValue::String("10")),
              ERROR_SUCCESS);
    // The machine hive exists by now, through the classes write, so this shows that the user's key
    // went elsewhere and not just that there is no file.
    EXPECT_EQ(m_reg.OpenKey(HKEY_LOCAL_MACHINE, "Software\\Access Tessaly"), ERROR_FILE_NOT_FOUND);
    struct stat info {};
    EXPECT_EQ(::stat((m_root / "etc/access-tessaly/HKLM.db").c_str(), &info), 0);
    EXPECT_EQ(::stat((m_root / "config/access-tessaly/HKCU.db").c_str(), &info), 0);
    EXPECT_EQ(UserHivePath(), m_root / "config/access-tessaly/HKCU.db");
}

TEST_F(RegistryTest, MachineHiveIsReadableButNotWritableByOthers) {
    // Only root can switch a child to another user, and the owner checks below expect files made
    // by root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Access Tessaly", "Repository Path",
                             RegValue::String("/srv/repo/")),
              ERROR_SUCCESS);
    struct stat info {};
    ASSERT_EQ(::stat(MachineHivePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    // No administrators' group is configured yet, so the hive belongs to root's own group and the
    // group's write bit admits nobody else.
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0664u);

    const auto got = RunChild(AsNobody({Child(), "get", "SOFTWARE\\Access Tessaly", "Repository Path"}));
    EXPECT_EQ(got.ExitCode, 0);
    EXPECT_EQ(got.Output, "/srv/repo/");
    // Setting, creating and deleting are each tried, as each must pass on the refusal as access
    // denied and not as some other failure.
    EXPECT_EQ(RunChild(AsNobody({Child(), "set", "SOFTWARE\\Access Tessaly", "X", "y"})).ExitCode, ERROR_ACCESS_DENIED);
    EXPECT_EQ(RunChild(AsNobody({Child(), "create-key", "SOFTWARE\\New"})).ExitCode, ERROR_ACCESS_DENIED);
    EXPECT_EQ(RunChild(AsNobody({Child(), "delete-value", "SOFTWARE\\Access Tessaly", "Repository Path"})).ExitCode,
              ERROR_ACCESS_DENIED);
    // Read again by root, to show that the refused calls changed nothing.
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Access Tessaly", "Repository Path"), "/srv/repo/");
    EXPECT_EQ(m_reg.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\New"), ERROR_FILE_NOT_FOUND);

    // A member of the admin group may write.
    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, AccessTessalyKey, AdminGroupValueName, RegValue::String("nogroup")),
              ERROR_SUCCESS);
    // Storing this value has an effect beyond the value: the name is resolved to a group id, and
    // the hive file is handed to that group, as the stat below confirms.
    EXPECT_EQ(AdminGroupId(m_reg), 65534u);
    ASSERT_EQ(::stat(MachineHivePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, 65534u);
    // The same command was refused above; what has changed for the child is the group of the file.
    EXPECT_EQ(RunChild(AsNobody({Child(), "set", "SOFTWARE\\Access Tessaly", "X", "y"})).ExitCode, ERROR_SUCCESS);
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Access Tessaly", "X"), "y");
}

// The administrators may write the hives' folder: a member puts a link in
// place of a hive (to a root-only file, or naming one that does not exist in
// a root-only folder), or under the names a secrets writer would take. Root
// writes, creates and gives owner and mode through none of them.
TEST_F(RegistryTest, ALinkInPlaceOfAMachineFileIsNeverFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to write the machine files as root";
    const std::string folder = m_root / "etc/access-tessaly/";
    const std::string rootOnly = m_root / "root-only/";
    const std::string victim = rootOnly + "victim";
    const std::string missing = rootOnly + "made";
    // The planted names are the machine hive, the secrets file, and the temporary file and its
    // journal that a replacement of the secrets could use.
    const struct {
        std::string planted;  // the name in the hives' folder
        std::string target;
        bool secret;          // the write is one of a secret
    } cases[] = {
        {"HKLM.db", victim, false},
        {"HKLM.db", missing, false},
        {"HKLM-secrets.db", victim, true},
        {".HKLM-secrets.db.new", victim, true},
        {".HKLM-secrets.db.new-journal", victim, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planted + " -> " + c.target);
        // Each case starts from empty folders, as the case before left a link and its target
        // behind. Removing a tree removes a link in it, not what the link names.
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(rootOnly);
        // Control: a hive of root's own gets the hive's owner, group and mode.
        ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, SiteKey, "Domain", RegValue::String("SITE")), ERROR_SUCCESS);
        // A secret is written too, so that the secrets file exists before a link takes its place.
        ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, SiteKey, "Check Value Prefix", RegValue::String("Key0")),
                  ERROR_SUCCESS);
        struct stat info {};
        ASSERT_EQ(::stat(MachineHivePath().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0664u);
        std::filesystem::create_directories(rootOnly);
        ::chmod(rootOnly.c_str(), 0700);
        // An empty file is an empty database to SQLite: root would fill it.
        ASSERT_EQ(::close(::open(victim.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
        // The name must be free before the link is made, since creating a link over an existing
        // file fails. Removing a name that is not there is no error.
        std::filesystem::remove(folder + c.planted);
        std::filesystem::create_symlink(c.target, folder + c.planted);

        // The write is chosen to reach the planted name: a secret goes to the secrets file,
        // "Domain" to the machine hive.
        const int32_t wrote = c.secret
                                  ? m_reg.SetValue(HKEY_LOCAL_MACHINE, SiteKey, "Check Value Prefix", RegValue::String("Key1"))
                                  : m_reg.SetValue(HKEY_LOCAL_MACHINE, SiteKey, "Domain", RegValue::String("OTHER"));
        // A leftover of a writer (never a name the next writer takes) is removed first.
        EXPECT_EQ(wrote == ERROR_SUCCESS, c.planted.front() == '.');
        // Whether the write succeeded or not, the target must still be empty and keep its mode and
        // owner: nothing was written, and no mode or owner was set, through the link.
        ASSERT_EQ(::stat(victim.c_str(), &info), 0);
        EXPECT_EQ(info.st_size, 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, 0u);
        // A link to a name that does not exist must not lead to that file being created either.
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
}

TEST_F(RegistryTest, MachineHiveThatCannotBeCreatedIsAccessDenied) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    // The machine root belongs to root and has mode 0755, so the child cannot even make the
    // folders for a hive. The failure to create must come out as access denied.
    EXPECT_EQ(RunChild(AsNobody({Child(), "set", "SOFTWARE\\Access Tessaly", "X", "y"})).ExitCode, ERROR_ACCESS_DENIED);
    // Reading is another matter: no hive simply means no value.
    EXPECT_EQ(RunChild(AsNobody({Child(), "get", "SOFTWARE\\Access Tessaly", "X"})).ExitCode, ERROR_FILE_NOT_FOUND);
}

// Two processes write different names under the same key, so a lost update shows as a missing
// value and not as one overwritten by the other.
TEST_F(RegistryTest, ConcurrentWritersUnderOneKeyLoseNothing) {
    constexpr int count = 150;
    TestProcess first(Child(), {"write-many", "SOFTWARE\\Shared", "A", std::to_string(count)});
    TestProcess second(Child(), {"write-many", "SOFTWARE\\Shared", "B", std::to_string(count)});
    ASSERT_TRUE(first.Started() && second.Started());
    // This process reads meanwhile; a reader never sees an error other than a missing key.
    for (int i = 0; i < 50; ++i) {
        // The writers may not have created the key yet, so not found is accepted here; an error
        // from a locked file would not be.
        std::vector<std::string> names;
        const int32_t rc = m_reg.EnumValues(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", names);
        EXPECT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) << rc;
    }
    // The time limit turns two writers blocking each other into a failure and not into a test that
    // hangs.
    EXPECT_EQ(first.WaitExit(std::chrono::seconds(60)), 0);
    EXPECT_EQ(second.WaitExit(std::chrono::seconds(60)), 0);
    const auto names = Values(m_reg, HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared");
    // Two writers of 150 names each must leave 300 values.
    EXPECT_EQ(names.size(), 2u * count);
    for (int i = 0; i < count; ++i) {
        // The fallback 9999 lies outside the written range of 0 to 149, so a missing value cannot
        // pass for a right one.
        EXPECT_EQ(m_reg.GetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", "A" + std::to_string(i), 9999u),
                  static_cast<uint32_t>(i));
        EXPECT_EQ(m_reg.GetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", "B" + std::to_string(i), 9999u),
                  static_cast<uint32_t>(i));
    }
}

TEST_F(RegistryTest, ValuesChangedByAnyProcessAreSeenAtOnceThoughReadBefore) {
    const std::string key = "SOFTWARE\\Access Tessaly";
    // Values read from a hive that has not changed for a while are kept; the
    // hive is made to look old after each write, so only its content tells.
    auto age = [] {
        // Access and modification time are both set one hour back, past any short span in which a
        // fresh file might be treated with more care.
        const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, MachineHivePath().c_str(), old, 0), 0);
    };
    // Has another process make one change and then ages the file, so that its modification time
    // gives no hint of it. An ASSERT that fails in here leaves only the lambda, not the test.
    auto childSets = [&](const std::vector<std::string>& args) {
        TestProcess child(Child(), args);
        ASSERT_TRUE(child.Started());
        ASSERT_EQ(child.WaitExit(std::chrono::seconds(60)), 0);
        age();
    };
    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, key, "Domain", RegValue::String("FIRST")), ERROR_SUCCESS);
    age();
    RegValue read;
    // The second round repeats the reads once the hive has been read while looking old. The absent
    // value is included, because a remembered absence can go stale as well.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, key, "Domain", ""), "FIRST");
        EXPECT_EQ(m_reg.GetValue(HKEY_LOCAL_MACHINE, key, "Absent", read), ERROR_FILE_NOT_FOUND);
    }

    childSets({"set", key, "Domain", "OTHER"});  // the same length
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, key, "Domain", ""), "OTHER");
    // A value found missing before must be found as soon as another process sets it.
    childSets({"set", key, "Absent", "here"});
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, key, "Absent", ""), "here");
    childSets({"delete-value", key, "Domain"});
    EXPECT_EQ(m_reg.GetValue(HKEY_LOCAL_MACHINE, key, "Domain", read), ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, key, "Domain", RegValue::String("THIRD")), ERROR_SUCCESS);
    age();
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, key, "Domain", ""), "THIRD");

    // A hive put in place of another is read afresh.
    const std::string saved = MachineHivePath() + ".saved";
    // The copy holds "THIRD" and keeps mode and times, so the file put back later looks as old as
    // the present one.
    ASSERT_EQ(std::system(("cp -p '" + MachineHivePath() + "' '" + saved + "'").c_str()), 0);
    childSets({"set", key, "Domain", "OTHER"});
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, key, "Domain", ""), "OTHER");
    // The rename puts a different file under the same path. A reader still holding on to the
    // replaced file would go on answering "OTHER".
    ASSERT_EQ(::rename(saved.c_str(), MachineHivePath().c_str()), 0);
    age();
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, key, "Domain", ""), "THIRD");
}

namespace {
// Reads the raw bytes, which also shows text left over in unused parts of a database that a query
// would not return. A file that cannot be opened gives an empty string, in which a search finds
// nothing.
std::string FileBytes(const std::string& path) {
    std::string bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
        std::fclose(file);
    }
    return bytes;
}

// The argv prefix that runs a child as nobody with one supplementary group.
std::vector<std::string> AsNobodyInGroup(gid_t group, std::vector<std::string> argv) {
    // The given group replaces the supplementary groups of the caller, so the child has no other
    // group left over from root.
    std::vector<std::string> full{"setpriv", "--reuid=65534", "--regid=65534", "--groups=" + std::to_string(group)};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}
}  // namespace

// The second name is written in mixed case, so a secret must be recognised without regard to case
// before it can be sent to its own file.
TEST_F(RegistryTest, SecretsLiveInAFileOfTheirOwnThatEachWriteReplacesWhole) {
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {{"Check Value Prefix", "SiteKey1"}, {"check value SUFFIX", "SiteKey2"}, {"Password Passphrase", "Pass"}};
    for (const auto& c : cases) {
        // Stays 0 on the first round, when there is no secrets file yet, so the comparison below
        // also holds for the file just created.
        ino_t before = 0;
        struct stat info {};
        if (::stat(SecretsHivePath().c_str(), &info) == 0) before = info.st_ino;
        ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, SiteKey, c.name, RegValue::String(c.value)), ERROR_SUCCESS) << c.name;
        ASSERT_EQ(::stat(SecretsHivePath().c_str(), &info), 0);
        // A file changed in place keeps its inode; a new number shows that a new file was put
        // under the name.
        EXPECT_NE(info.st_ino, before) << c.name << ": changed in place";
        // As root the group may have rights, for the administrators, so only the bits of others
        // (0007) must be clear. For an ordinary user the group's bits must be clear too (0077).
        EXPECT_EQ(info.st_mode & (::geteuid() == 0 ? 0007 : 0077), 0u) << c.name;
        EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, SiteKey, c.name), c.value);
        EXPECT_EQ(FileBytes(MachineHivePath()).find(c.value), std::string::npos) << c.name;
    }
    EXPECT_EQ(SecretsHivePath(), m_root / "etc/access-tessaly/HKLM-secrets.db");
    // Every other value stays in the machine hive; a secret under another key is no secret.
    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, SiteKey, "Domain", RegValue::String("SITEDOMAIN")), ERROR_SUCCESS);
    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", "Check Value Prefix", RegValue::String("NOTSECRET")),
              ERROR_SUCCESS);
    // Looks into both files, so that a value stored in the wrong one is noticed even though
    // reading it through the registry would work.
    EXPECT_NE(FileBytes(MachineHivePath()).find("SITEDOMAIN"), std::string::npos);
    EXPECT_NE(FileBytes(MachineHivePath()).find("NOTSECRET"), std::string::npos);
    EXPECT_EQ(FileBytes(SecretsHivePath()).find("SITEDOMAIN"), std::string::npos);

    // Deleted from the secrets, and a changed value is seen at once.
    ASSERT_EQ(m_reg.DeleteValue(HKEY_LOCAL_MACHINE, SiteKey, "Password Passphrase"), ERROR_SUCCESS);
    RegValue read;
    EXPECT_EQ(m_reg.GetValue(HKEY_LOCAL_MACHINE, SiteKey, "Password Passphrase", read), ERROR_FILE_NOT_FOUND);
    // A second delete of the same secret reports not found, just as for an ordinary value.
    EXPECT_EQ(m_reg.DeleteValue(HKEY_LOCAL_MACHINE, SiteKey, "Password Passphrase"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, SiteKey, "Check Value Prefix", RegValue::String("SiteKey9")),
              ERROR_SUCCESS);
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, SiteKey, "Check Value Prefix"), "SiteKey9");
    // No temporary is left beside the hives.
    for (const auto& entry : std::filesystem::directory_iterator(m_root / "etc/access-tessaly"))
        EXPECT_NE(entry.path().filename().string().rfind(".HKLM-secrets.db.", 0), 0u) << entry.path();
}

TEST_F(RegistryTest, OnlyRootAndTheAdminGroupReadTheSecrets) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    // The group "staff" (gid 50, of every Debian system) stands for the administrators.
    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, SiteKey, AdminGroupValueName, RegValue::String("staff")),
              ERROR_SUCCESS);
    // Written after the group was configured, so the file made by this write already carries that
    // group, with mode 0640.
    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, SiteKey, "Check Value Prefix", RegValue::String("SiteKey1")),
              ERROR_SUCCESS);
    struct stat info {};
    ASSERT_EQ(::stat(SecretsHivePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 50u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    const std::vector<std::string> get{Child(), "get", SiteKey, "Check Value Prefix"};
    // The child gets access denied and not a missing value, so a program can tell that the secret
    // may exist but is closed to it.
    EXPECT_EQ(RunChild(AsNobody(get)).ExitCode, ERROR_ACCESS_DENIED);
    // Reads the file without the registry code, to show that the file's mode itself keeps the user
    // out. cat exits with 1 when it cannot open a file.
    EXPECT_EQ(RunChild({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "cat", SecretsHivePath()}).ExitCode,
              1);
    // Same user as above, with group 50 added: the group alone makes the difference.
    const auto admin = RunChild(AsNobodyInGroup(50, get));
    EXPECT_EQ(admin.ExitCode, 0);
    EXPECT_EQ(admin.Output, "SiteKey1");
    // The ordinary settings stay readable by everyone.
    EXPECT_EQ(RunChild(AsNobody({Child(), "get", SiteKey, AdminGroupValueName})).Output, "staff");

    // A configured group that this machine does not know: root alone.
    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, SiteKey, AdminGroupValueName, RegValue::String("no-such-group-x7")),
              ERROR_SUCCESS);
    // An unknown group gives no group at all, and does not fall back to one that exists.
    EXPECT_EQ(SecretsReaderGroup(m_reg), std::nullopt);
    // Any write of a secret makes a new file, so this one brings the changed owner, group and mode
    // into force for the older secrets as well.
    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, SiteKey, "Check Value Suffix", RegValue::String("SiteKey2")),
              ERROR_SUCCESS);
    ASSERT_EQ(::stat(SecretsHivePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The group that could read before is now shut out, also from the prefix, which was not
    // written again.
    EXPECT_EQ(RunChild(AsNobodyInGroup(50, get)).ExitCode, ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, SecretsOfAnOldMachineHiveMoveToTheirFileAndLeaveNoTrace) {
    // An old hive: the secrets among the other settings, in a file everyone reads.
    const std::string secret = "OldSecretKey0123";
    {
        // Writes to the hive directly with a path already split into names. Going through Registry
        // would send the secrets to their own file and there would be nothing to move. The block
        // ends the object before the move runs.
        RegistryHive old(MachineHivePath(), RegistryHive::Kind::Machine);
        ASSERT_EQ(old.SetValue({"SOFTWARE", "Access Tessaly"}, "Check Value Prefix", RegValue::String(secret)),
                  ERROR_SUCCESS);
        ASSERT_EQ(old.SetValue({"SOFTWARE", "Access Tessaly"}, "Password Passphrase", RegValue::String("OldPass")),
                  ERROR_SUCCESS);
        ASSERT_EQ(old.SetValue({"SOFTWARE", "Access Tessaly"}, "Domain", RegValue::String("KEPT")), ERROR_SUCCESS);
        ASSERT_EQ(::chmod(MachineHivePath().c_str(), 0664), 0);
    }
    // Proves that the search finds the secret while it is there; without this, finding nothing
    // after the move would say little.
    ASSERT_NE(FileBytes(MachineHivePath()).find(secret), std::string::npos);

    ASSERT_EQ(SecureSecrets(), ERROR_SUCCESS);
    // Searches the bytes because SQLite may leave deleted content in the file until the space is
    // overwritten, where anyone who can read the hive could still find it.
    EXPECT_EQ(FileBytes(MachineHivePath()).find(secret), std::string::npos);
    EXPECT_EQ(FileBytes(MachineHivePath()).find("OldPass"), std::string::npos);
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, SiteKey, "Check Value Prefix"), secret);
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, SiteKey, "Password Passphrase"), "OldPass");
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, SiteKey, "Domain"), "KEPT");
    RegValue read;
    // Asks the machine hive itself, since Registry answers for this name from the secrets file and
    // would not show a copy left behind.
    EXPECT_EQ(RegistryHive(MachineHivePath(), RegistryHive::Kind::Machine).GetValue({"SOFTWARE", "Access Tessaly"}, "Check Value Prefix", read),
              ERROR_FILE_NOT_FOUND);
    struct stat info {};
    ASSERT_EQ(::stat(SecretsHivePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0007, 0u);
    // Switching to another user needs root; the mode was checked above in either case.
    if (::geteuid() == 0) {
        EXPECT_EQ(RunChild(AsNobody({Child(), "get", SiteKey, "Check Value Prefix"})).ExitCode, ERROR_ACCESS_DENIED);
    }

    // A second start finds nothing to move and keeps what is there.
    ASSERT_EQ(SecureSecrets(), ERROR_SUCCESS);
    // The move can therefore run at every start: an empty search for old secrets must not replace
    // the moved ones with nothing.
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, SiteKey, "Check Value Prefix"), secret);
}

TEST_F(RegistryTest, SecretsSetTogetherKeepTheOthersAndComeInOneReplacement) {
    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, SiteKey, "Password Passphrase", RegValue::String("KeptPass")),
              ERROR_SUCCESS);
    ASSERT_EQ(m_reg.SetValue(HKEY_LOCAL_MACHINE, SiteKey, "Check Value Prefix", RegValue::String("OldKey1")),
              ERROR_SUCCESS);
    struct stat info {};
    ASSERT_EQ(::stat(SecretsHivePath().c_str(), &info), 0);
    // Taken after both single writes, as each of them makes a new file of its own.
    const ino_t before = info.st_ino;

    // Takes names without a key, since secrets belong to the one site key; the values are read
    // back under it below.
    ASSERT_EQ(SetSecrets({{"Check Value Prefix", RegValue::String("NewKey1")},
                          {"Check Value Suffix", RegValue::String("NewKey2")}}),
              ERROR_SUCCESS);
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, SiteKey, "Check Value Prefix"), "NewKey1");
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, SiteKey, "Check Value Suffix"), "NewKey2");
    // The new file must carry over the secrets that were not in the list, as it replaces the old
    // one whole.
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, SiteKey, "Password Passphrase"), "KeptPass");
    ASSERT_EQ(::stat(SecretsHivePath().c_str(), &info), 0);
    EXPECT_NE(info.st_ino, before) << "changed in place";
    EXPECT_EQ(info.st_mode & (::geteuid() == 0 ? 0007 : 0077), 0u);

    // A list with a name that is no secret changes nothing, not even its secrets.
    EXPECT_EQ(SetSecrets({{"Check Value Prefix", RegValue::String("Other1")}, {"Domain", RegValue::String("X")}}),
              ERROR_INVALID_PARAMETER);
    // The valid name came first in the list, so an implementation that wrote entry by entry until
    // it met the wrong one would have left "Other1" here.
    EXPECT_EQ(m_reg.GetString(HKEY_LOCAL_MACHINE, SiteKey, "Check Value Prefix"), "NewKey1");
    // The refused value must not have reached the file even as leftover bytes.
    EXPECT_EQ(FileBytes(SecretsHivePath()).find("Other1"), std::string::npos);
}

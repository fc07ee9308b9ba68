/*
 * Tests registry access through cRegistry against a throwaway root directory. Writes made with
 * cRegistry are read back with Reg::Registry and the other way round, so that a fault in one
 * conversion cannot hide behind the same fault in its counterpart. The fixture sets the
 * environment before a test body runs, and from then on cRegistry, SettingsModule and Globals
 * share the hives below that root. The settings tests rely on this: they write a value with
 * cRegistry and expect the passphrase or check value functions to use it at once, unless a holder
 * on the calling thread keeps the earlier keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <sys/stat.h>

#include "Registry.h"
#include "RegistryHive.h"
#include "RegistryPaths.h"
#include "RegistryKeys.h"
#include "SecretsHive.h"
#include "SettingsModule.h"
#include "cRegistry.h"
#include "GlobalsChecksum.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/TempDir.h"

using Variant = cRegistry::Variant;

namespace {

// GoogleTest builds a new fixture object for each test, so a value written by one test is not
// there for the next. The environment variables belong to the whole process and stay set after a
// test, which is why SetUp sets them again for each new root.
class cRegistryTest : public ::testing::Test {
protected:
    // Mode 0755 lets other users enter the root, which matters for the permissions test, where a
    // child runs as another user. Members are constructed before SetUp runs, so m_reg already
    // exists when the variables change.
    void SetUp() override {
        ::chmod(m_root.Path().c_str(), 0755);
        ::setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    }

    // Leaving out the value name gives an object for work on the section itself, such as CreateKey
    // or EnumerateSections. With an empty name, Value addresses the unnamed default value of the
    // key.
    cRegistry On(int32_t root, const std::string& section, const std::string& value = {}) {
        cRegistry reg;
        reg.ClassKey(root);
        reg.SectionKey(section);
        reg.ValueKey(value);
        return reg;
    }

    Reg::RegValue Stored(const std::string& section, const std::string& name) {
        Reg::RegValue value;
        EXPECT_EQ(m_reg.GetValue(Reg::HKEY_LOCAL_MACHINE, section, name, value), 0) << section << " " << name;
        return value;
    }

    static std::string Fixture(const std::string& name) {
        return std::string(TESSALY_FIXTURES) + "/registry/" + name;
    }

    // Declared before m_reg and so destroyed after it: the directory outlives the object that
    // works on the hives in it.
    TempDir m_root;
    Reg::Registry m_reg;
};

// As a signed 32-bit number this root is -2147483646, the form in which it appears in the error
// texts checked below.
constexpr int32_t HKLM = cRegistry::HKEY_LOCAL_MACHINE;

// Turns an expected exception into a record that can be compared field by field. If the call does
// not raise, the record is a default one, so the checks on its number or text are what notice the
// missing error. Only QAVError is caught; another exception ends the test.
ErrorRecord Raised(const std::function<void()>& call) {
    try {
        call();
    } catch (const QAVError& error) {
        return error.Record();
    }
    return {};
}

}  // namespace

// The type asked for is a request, and the value decides with it what is stored. Text with a name
// between two percent signs becomes REG_EXPAND_SZ even when REG_SZ was asked for, and text without
// one becomes REG_SZ even when REG_EXPAND_SZ was asked for.
TEST_F(cRegistryTest, WritesStoreTheTypeTheRulesChoose) {
    struct Case {
        const char* name;
        int32_t valueType;
        bool noExpand;
        Variant value;
        // False marks a write that is dropped without an error: the value must then not exist at
        // all.
        bool stored;
        uint32_t storedType;
        std::string storedData;
    };
    // The explicit lengths keep the terminating NUL in the expected data: "plain" is 5 characters
    // and 6 bytes stored. "a%b%" has the reference %b%, whereas "100%" has a single sign and
    // "a%%b" has nothing between its two signs. Numbers are stored low byte first, so 0x01020304
    // becomes 04 03 02 01, and the short -1 is widened with its sign to four bytes of FF.
    const Case cases[] = {
        {"text", Reg::REG_SZ, false, std::string("plain"), true, Reg::REG_SZ, std::string("plain\0", 6)},
        {"reference", Reg::REG_SZ, false, std::string("%HOME%/x"), true, Reg::REG_EXPAND_SZ, std::string("%HOME%/x\0", 9)},
        {"short reference", Reg::REG_SZ, false, std::string("a%b%"), true, Reg::REG_EXPAND_SZ, std::string("a%b%\0", 5)},
        {"not expanded", Reg::REG_SZ, true, std::string("%HOME%"), true, Reg::REG_SZ, std::string("%HOME%\0", 7)},
        {"expand asked but none", Reg::REG_EXPAND_SZ, false, std::string("100%"), true, Reg::REG_SZ, std::string("100%\0", 5)},
        {"adjacent signs", Reg::REG_SZ, false, std::string("a%%b"), true, Reg::REG_SZ, std::string("a%%b\0", 5)},
        {"nothing as text", Reg::REG_SZ, false, Variant{}, true, Reg::REG_SZ, std::string("\0", 1)},
        {"number as text", Reg::REG_SZ, false, int32_t{42}, true, Reg::REG_SZ, std::string("42\0", 3)},
        {"short", Reg::REG_DWORD, false, int16_t{7}, true, Reg::REG_DWORD, std::string("\x07\0\0\0", 4)},
        {"negative short", Reg::REG_DWORD, false, int16_t{-1}, true, Reg::REG_DWORD, std::string("\xff\xff\xff\xff", 4)},
        {"long", Reg::REG_DWORD, false, int32_t{0x01020304}, true, Reg::REG_DWORD, std::string("\x04\x03\x02\x01", 4)},
        {"big endian writes plain", Reg::REG_DWORD_BIG_ENDIAN, false, int32_t{0x01020304}, true, Reg::REG_DWORD,
         std::string("\x04\x03\x02\x01", 4)},
        {"number given as text", Reg::REG_DWORD, false, std::string("7"), false, 0, {}},
        {"bytes", Reg::REG_BINARY, false, std::vector<uint8_t>{0, 255, 1}, true, Reg::REG_BINARY, std::string("\0\xff\x01", 3)},
        {"no bytes", Reg::REG_BINARY, false, std::vector<uint8_t>{}, true, Reg::REG_BINARY, std::string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cRegistry reg = On(HKLM, "SOFTWARE\\Writes", c.name);
        // Type and expansion flag must be set before Value is assigned, because the write happens
        // in that assignment.
        reg.ValueType(c.valueType);
        reg.NoExpandStrings(c.noExpand);
        // This holds for the dropped case too: text given for a REG_DWORD neither raises nor
        // stores, unlike text given for REG_BINARY, which raises in the failure test.
        ASSERT_NO_THROW(reg.Value(c.value));
        Reg::RegValue stored;
        // Read through Reg::Registry, which hands back the raw type and bytes without the
        // conversions of cRegistry.
        const int32_t rc = m_reg.GetValue(Reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Writes", c.name, stored);
        if (!c.stored) {
            EXPECT_EQ(rc, Reg::ERROR_FILE_NOT_FOUND);
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(stored.Type, c.storedType);
        EXPECT_EQ(stored.Data, c.storedData);
    }
}

// The values are stored raw and read with cRegistry under names and a section in different letter
// case, so the lookups also show that case does not matter.
TEST_F(cRegistryTest, ReadsConvertByTypeAndMissingValuesGiveTheDefault) {
    ::setenv("TESSALY_TEST_VAR", "expanded", 1);
    const std::string key = "SOFTWARE\\Reads";
    // An ASSERT inside a lambda returns from the lambda only. A failed write is reported, but the
    // test goes on to the reads.
    const auto set = [&](const char* name, const Reg::RegValue& value) {
        ASSERT_EQ(m_reg.SetValue(Reg::HKEY_LOCAL_MACHINE, key, name, value), 0);
    };
    set("Empty", Reg::RegValue::String(""));
    set("Cut", Reg::RegValue{Reg::REG_SZ, std::string("ab\0cd\0", 6)});
    set("Expand", Reg::RegValue::String("<%TESSALY_TEST_VAR%|%UNSET_TESSALY_VAR%|%>", Reg::REG_EXPAND_SZ));
    set("Multi", Reg::RegValue::MultiString({"a", "b"}));
    set("Dword", Reg::RegValue::Dword(0xFFFFFFFE));
    set("Big", Reg::RegValue{Reg::REG_DWORD_BIG_ENDIAN, std::string("\x01\x02\x03\x04", 4)});
    set("None", Reg::RegValue{Reg::REG_NONE, ""});
    set("Bytes", Reg::RegValue::Binary(std::string("\x05\x06", 2)));

    struct Case {
        const char* name;
        bool noExpand;
        Variant expected;
        int32_t type;
    };
    // "ab\0cd\0" is cut at its first NUL and gives "ab", while a multi-string keeps the NUL after
    // each entry. 0xFFFFFFFE comes back as the signed number -2. The big-endian bytes 01 02 03 04
    // give 0x01020304, so here the byte order is honoured on reading. In the expanded text a set
    // variable is replaced, an unset one stays with its percent signs, and so does a lone sign.
    const Case cases[] = {
        {"empty", false, std::string(), Reg::REG_SZ},
        {"CUT", false, std::string("ab"), Reg::REG_SZ},
        {"expand", false, std::string("<expanded|%UNSET_TESSALY_VAR%|%>"), Reg::REG_EXPAND_SZ},
        {"Expand", true, std::string("<%TESSALY_TEST_VAR%|%UNSET_TESSALY_VAR%|%>"), Reg::REG_EXPAND_SZ},
        {"multi", false, std::string("a\0b\0", 4), Reg::REG_MULTI_SZ},
        {"dword", false, int32_t{-2}, Reg::REG_DWORD},
        {"big", false, int32_t{0x01020304}, Reg::REG_DWORD_BIG_ENDIAN},
        {"none", false, std::vector<uint8_t>{}, Reg::REG_NONE},
        {"bytes", false, std::vector<uint8_t>{5, 6}, Reg::REG_BINARY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cRegistry reg = On(HKLM, "software\\READS", c.name);
        reg.NoExpandStrings(c.noExpand);
        // 99 is the type of none of the cases, so the check after the read proves that reading put
        // the stored type in its place.
        reg.ValueType(99);
        // The read has to come before the ValueType check, since it is Value that updates the
        // type.
        EXPECT_EQ(reg.Value(), c.expected);
        EXPECT_EQ(reg.ValueType(), c.type);
    }

    // Missing value, missing key, missing hive root: the Default, and the type stays.
    for (const auto& [section, name] : {std::pair{key, "Missing"}, std::pair{std::string("SOFTWARE\\None"), "x"}}) {
        cRegistry reg = On(HKLM, section, name);
        reg.ValueType(Reg::REG_DWORD);
        // Without a Default a missing value reads as the empty variant. An empty string set as
        // Default is a different result, as the next check shows, so callers can tell "not there"
        // from "there and blank".
        EXPECT_TRUE(cRegistry::IsEmpty(reg.Value()));
        reg.Default(std::string());
        EXPECT_EQ(reg.Value(), Variant(std::string()));
        reg.Default(int32_t{5});
        EXPECT_EQ(reg.Value(), Variant(int32_t{5}));
        // Three failed reads later the type is still the one set by hand: only a value that was
        // found replaces it.
        EXPECT_EQ(reg.ValueType(), Reg::REG_DWORD);
    }
    // Nothing has been written below the current user's root in this test, so the read has to cope
    // with a user hive that holds nothing yet.
    cRegistry user = On(cRegistry::HKEY_CURRENT_USER, "Software\\Access Tessaly", "Left");
    EXPECT_TRUE(cRegistry::IsEmpty(user.Value()));
}

// The texts are compared whole, including their punctuation, so rewording a message in cRegistry
// fails here. Later steps build on earlier ones: the key made for the refused deletion is also the
// one in which a value is then looked for.
TEST_F(cRegistryTest, FailuresRaiseTheirNumbersAndTexts) {
    cRegistry reg = On(HKLM, "SOFTWARE\\Fail", "Multi");
    reg.ValueType(Reg::REG_MULTI_SZ);
    // REG_MULTI_SZ can be read but not written through cRegistry. The write is refused with the
    // section, name and value in the text.
    auto error = Raised([&] { reg.Value(std::string("a")); });
    EXPECT_EQ(error.Number, cRegistry::Err::WriteFailed);
    EXPECT_EQ(error.Description,
              "Failed to set registry value Key: '-2147483646',Section: 'SOFTWARE\\Fail',Key: 'Multi' to value: 'a'");
    EXPECT_EQ(error.Source, "test_common_foundation.cRegistry");

    reg.ValueType(Reg::REG_BINARY);
    // A value of the wrong kind for REG_BINARY still carries an error number, but both source and
    // description stay empty, so a caller cannot rely on there being a text.
    error = Raised([&] { reg.Value(std::string("not bytes")); });
    EXPECT_EQ(error.Number, 26001);
    EXPECT_EQ(error.Source, "");
    EXPECT_EQ(error.Description, "");

    cRegistry parent = On(HKLM, "SOFTWARE\\Fail");
    parent.CreateKey();
    // The child key is what makes the deletion of its parent fail; a key is only deleted once it
    // has no subkeys.
    On(HKLM, "SOFTWARE\\Fail\\Child").CreateKey();
    error = Raised([&] { parent.DeleteKey(); });
    EXPECT_EQ(error.Number, 26001);
    EXPECT_EQ(error.Description, "Failed to delete registry Key: '-2147483646',Section: 'SOFTWARE\\Fail");

    // Two different failures: here the section does not exist and cannot be opened, whereas below
    // the section opens and only the value is absent. The second needs SOFTWARE\Fail to have
    // survived the refused deletion above.
    cRegistry missingKey = On(HKLM, "SOFTWARE\\Gone", "v");
    error = Raised([&] { missingKey.DeleteValue(); });
    EXPECT_EQ(error.Description, "Failed to open key '-2147483646',Section: 'SOFTWARE\\Gone' for delete access");
    cRegistry missingValue = On(HKLM, "SOFTWARE\\Fail", "v");
    error = Raised([&] { missingValue.DeleteValue(); });
    EXPECT_EQ(error.Description, "Failed to delete registry Key: '-2147483646',Section: 'SOFTWARE\\Fail',Key: 'v");

    cRegistry nowhere = On(cRegistry::HKEY_USERS, "X");
    error = Raised([&] { nowhere.CreateKey(); });
    EXPECT_EQ(error.Description, "Failed to create registry Key: 'X");
}

// Subkeys come back sorted and values in the order they were written. The key b is made before A
// and listed after it, while "second" is written before "first" and stays in front.
TEST_F(cRegistryTest, KeysEnumerateAndDelete) {
    cRegistry reg = On(HKLM, "SOFTWARE\\Tree\\b");
    EXPECT_FALSE(reg.KeyExists());
    EXPECT_TRUE(reg.CreateKey());
    // Found in other letter case, yet the enumeration below still returns the name "b" as it was
    // first written.
    EXPECT_TRUE(On(HKLM, "software\\tree\\B").KeyExists());
    On(HKLM, "SOFTWARE\\Tree\\A").CreateKey();
    for (const char* name : {"second", "first"}) {
        cRegistry value = On(HKLM, "SOFTWARE\\Tree", name);
        value.ValueType(Reg::REG_SZ);
        value.Value(std::string(name));
    }
    // Filled with leftovers on purpose: enumeration must replace the list and the count, not add
    // to them.
    std::vector<std::string> names{"stale"};
    int32_t count = -1;
    cRegistry tree = On(HKLM, "SOFTWARE\\Tree");
    EXPECT_TRUE(tree.EnumerateSections(names, count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b"}));
    EXPECT_TRUE(tree.EnumerateValues(names, count));
    EXPECT_EQ(names, (std::vector<std::string>{"second", "first"}));

    // A key that does not exist is no error for enumeration. It returns true, sets the count to 0
    // and clears the two names left from the call before.
    cRegistry missing = On(HKLM, "SOFTWARE\\Nothing");
    EXPECT_TRUE(missing.EnumerateSections(names, count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(missing.EnumerateValues(names, count));
    EXPECT_EQ(count, 0);

    // Deletion ignores letter case as well: FIRST removes "first" and B removes "b", leaving
    // "second" and "A".
    cRegistry first = On(HKLM, "SOFTWARE\\Tree", "FIRST");
    EXPECT_TRUE(first.DeleteValue());
    EXPECT_TRUE(On(HKLM, "SOFTWARE\\Tree\\B").DeleteKey());
    EXPECT_TRUE(tree.EnumerateValues(names, count));
    EXPECT_EQ(names, (std::vector<std::string>{"second"}));
    EXPECT_TRUE(tree.EnumerateSections(names, count));
    EXPECT_EQ(names, (std::vector<std::string>{"A"}));
}

// The program path is passed with spaces around it and must arrive trimmed and in quotes, so that
// a path containing spaces stays one argument of the command.
TEST_F(cRegistryTest, FileAssociations) {
    cRegistry reg;
    reg.CreateEXEAssociation("  /opt/tessaly/QAVClient ", "Tessaly.Frontend", "Tessaly frontend", "qav", "", true,
                             "", false, "", true, "", 0);
    // The fallback text makes an absent key differ from a key whose default value is empty, which
    // the checks for verbs that were not written depend on.
    const auto classes = [&](const std::string& key) {
        return m_reg.GetString(Reg::HKEY_CLASSES_ROOT, key, "", "<missing>");
    };
    EXPECT_EQ(classes(".qav"), "Tessaly.Frontend");
    EXPECT_EQ(classes("Tessaly.Frontend"), "Tessaly frontend");
    EXPECT_EQ(classes("Tessaly.Frontend\\shell\\open"), "&Open");
    EXPECT_EQ(classes("Tessaly.Frontend\\shell\\open\\command"), "\"/opt/tessaly/QAVClient\" \"%1\"");
    EXPECT_EQ(classes("Tessaly.Frontend\\shell\\print\\command"), "\"/opt/tessaly/QAVClient\" /p \"%1\"");
    EXPECT_EQ(classes("Tessaly.Frontend\\shell\\add"), "&Install qav");
    EXPECT_EQ(classes("Tessaly.Frontend\\shell\\new"), "<missing>");
    EXPECT_EQ(classes("Tessaly.Frontend\\DefaultIcon"), "\"/opt/tessaly/QAVClient\",0");

    // Extra verbs are given in threes: verb, menu text and command. Two entries do not make a
    // whole group, and the error comes back as a record instead of being raised.
    EXPECT_EQ(reg.CreateAdditionalEXEAssociations("Tessaly.Frontend", {"edit", "&Edit"}).Number,
              cRegistry::Err::InvalidAssociationList);
    // The list is complete here but the class was never created. The check must come before any
    // write, since the verb key has to be missing afterwards.
    const auto undefined = reg.CreateAdditionalEXEAssociations("No.Class", {"edit", "&Edit", "cmd"});
    EXPECT_EQ(undefined.Number, cRegistry::Err::ClassNotDefined);
    EXPECT_EQ(undefined.Description, "Error - attempt to create additional associations before class defined.");
    EXPECT_EQ(classes("No.Class\\shell\\edit"), "<missing>");
    EXPECT_EQ(reg.CreateAdditionalEXEAssociations("Tessaly.Frontend", {"edit", "&Edit", "editor %1"}).Number, 0);
    EXPECT_EQ(classes("Tessaly.Frontend\\shell\\edit"), "&Edit");
    EXPECT_EQ(classes("Tessaly.Frontend\\shell\\edit\\command"), "editor %1");
}

// Covers names and texts with quotes and backslashes, empty values, each kind of data and nested
// keys. A change in the export format, even in line ends, shows up as a difference from the golden
// files.
TEST_F(cRegistryTest, ExportMatchesTheGoldenFilesByteForByte) {
    const std::string key = "SOFTWARE\\Export Test";
    const auto write = [&](const std::string& section, const std::string& name, int32_t type, const Variant& value) {
        cRegistry reg = On(HKLM, section, name);
        reg.ValueType(type);
        reg.Value(value);
    };
    std::vector<uint8_t> blob;
    for (uint8_t i = 0; i < 40; ++i) blob.push_back(i);
    // Writes past cRegistry to get contents it would not store that way: it turns a big-endian
    // request into a plain REG_DWORD, refuses REG_MULTI_SZ, and stores a text without a reference
    // as REG_SZ.
    const auto raw = [&](const char* name, const Reg::RegValue& value) {
        ASSERT_EQ(m_reg.SetValue(Reg::HKEY_LOCAL_MACHINE, key, name, value), 0);
    };
    // The empty name is the default value of the key.
    write(key, "", Reg::REG_SZ, std::string("C:\\Path \"quoted\""));
    write(key, "Name", Reg::REG_SZ, std::string("plain"));
    write(key, "Quote\"d\\Name", Reg::REG_SZ, std::string("x"));
    write(key, "Count", Reg::REG_DWORD, int32_t{255});
    write(key, "Negative", Reg::REG_DWORD, int16_t{-1});
    write(key, "Blob", Reg::REG_BINARY, blob);
    write(key, "Empty Blob", Reg::REG_BINARY, std::vector<uint8_t>{});
    // Asked for as REG_SZ but stored as REG_EXPAND_SZ because of the %HOME% reference.
    write(key, "Expand", Reg::REG_SZ, std::string("%HOME%\\x"));
    raw("Empty Expand", Reg::RegValue::String("", Reg::REG_EXPAND_SZ));
    raw("Multi", Reg::RegValue::MultiString({"a", "b"}));
    raw("None", Reg::RegValue{Reg::REG_NONE, "\x01\x02"});
    raw("Big", Reg::RegValue{Reg::REG_DWORD_BIG_ENDIAN, "\x01\x02\x03\x04"});
    write(key, "A Long Expandable Value Name", Reg::REG_SZ,
          std::string("%SystemRoot%\\system32\\a-rather-long-file-name.dll"));
    write(key, "Empty Text", Reg::REG_SZ, std::string());
    // Subkeys are made out of alphabetical order and with mixed case, and Sub comes into being
    // through its own subkey b before it gets a value.
    On(HKLM, key + "\\sub2").CreateKey();
    write(key + "\\Sub\\b", "", Reg::REG_SZ, std::string("deep"));
    write(key + "\\Sub", "In Sub", Reg::REG_DWORD, int32_t{7});
    On(HKLM, key + "\\Alpha").CreateKey();

    const std::string golden = ReadFileText(Fixture("export-tree.reg"));
    cRegistry reg;
    reg.ExportReg(m_root / "tree.reg", HKLM, key);
    EXPECT_EQ(ReadFileText(m_root / "tree.reg"), golden);
    // A trailing backslash on the section must not change the result, neither in the key names nor
    // as an extra empty level.
    reg.ExportReg(m_root / "slash.reg", HKLM, key + "\\");
    EXPECT_EQ(ReadFileText(m_root / "slash.reg"), golden);

    for (const char* name : {"Left", "Maximized"}) {
        cRegistry user = On(cRegistry::HKEY_CURRENT_USER, "Software\\Access Tessaly\\Client\\WindowPos", name);
        user.ValueType(Reg::REG_SZ);
        // Left gets "10" and Maximized gets "True", both as text.
        user.Value(std::string(name[0] == 'L' ? "10" : "True"));
    }
    // An empty section exports the whole root. The golden file can match only because the user
    // hive of this fresh root holds nothing but the two values above.
    reg.ExportReg(m_root / "user.reg", cRegistry::HKEY_CURRENT_USER, "");
    EXPECT_EQ(ReadFileText(m_root / "user.reg"), ReadFileText(Fixture("export-user-root.reg")));
}

// The permission check has to leave the registry without its test value, whether the answer is yes
// or no, so the helper looks for it after each answer.
TEST_F(cRegistryTest, AdminPermissionsFollowWriteAccessAndLeaveNoTestValue) {
    const auto testValueLeft = [&] {
        cRegistry reg = SettingsModule::GetLocalMachineReg();
        reg.ValueKey(RegistryKeys::PermissionTest);
        return !cRegistry::IsEmpty(reg.Value());
    };
    EXPECT_TRUE(SettingsModule::HasAdminPermissions());
    EXPECT_FALSE(testValueLeft());
    EXPECT_TRUE(On(HKLM, RegistryKeys::AccessTessaly).KeyExists());

    // Running a child as another user needs root. The checks above have already run by then,
    // though the test is reported as skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    const std::string child = TestProgramFolder() + "/foundation_child";
    const auto asNobody = RunChild(AsNobody({child, "has-admin"}));
    // The child ends with 0 when it has answered and with 100 when it did not understand its
    // argument, so this tells a real "0" from a failed start.
    EXPECT_EQ(asNobody.ExitCode, 0);
    EXPECT_EQ(asNobody.Output, "0");
    EXPECT_FALSE(testValueLeft());
    // The same program run as root answers "1", which shows that the "0" came from the user and
    // not from the way the child is started.
    const auto asRoot = RunChild({child, "has-admin"});
    EXPECT_EQ(asRoot.Output, "1");
    EXPECT_FALSE(testValueLeft());
}

// The default is checked before anything is written. The site's value then replaces it without a
// restart, as the passphrase is read when asked for.
TEST_F(cRegistryTest, PassphraseIsAMachineSettingWithTheBuiltInDefault) {
    EXPECT_EQ(SettingsModule::PasswordPassphrase(), "Rw7PqLm2");
    cRegistry reg = SettingsModule::GetLocalMachineReg();
    reg.ValueKey(RegistryKeys::PasswordPassphrase);
    reg.ValueType(Reg::REG_SZ);
    reg.Value(std::string("site's own"));
    EXPECT_EQ(SettingsModule::PasswordPassphrase(), "site's own");
}

// With no holder active, the keys are looked up for each call, so a change takes effect on the
// next check value.
TEST_F(cRegistryTest, CheckValueKeysAreMachineSettingsWithTheBuiltInDefaultsReadAfreshWhenChanged) {
    const auto builtIn = Globals::CheckValueKeys();
    EXPECT_EQ(builtIn, Globals::BuiltInCheckValueKeys());
    EXPECT_TRUE(Globals::CheckValueKeysAreBuiltIn());
    EXPECT_EQ(builtIn.first.size(), 8u);
    EXPECT_EQ(builtIn.second.size(), 8u);
    EXPECT_NE(builtIn.first, builtIn.second);

    // Set while the process runs: the next check value uses them.
    cRegistry reg = SettingsModule::GetLocalMachineReg();
    // The type set here applies to the later writes as well; only the value name changes between
    // them.
    reg.ValueType(Reg::REG_SZ);
    reg.ValueKey(RegistryKeys::CheckValuePrefix);
    reg.Value(std::string("SiteKey1"));
    reg.ValueKey(RegistryKeys::CheckValueSuffix);
    reg.Value(std::string("SiteKey2"));
    EXPECT_EQ(Globals::CheckValueKeys(), std::make_pair(std::string("SiteKey1"), std::string("SiteKey2")));
    EXPECT_FALSE(Globals::CheckValueKeysAreBuiltIn());
    // Without explicit keys the checksum takes the current pair. Comparing it with both the site's
    // pair and the built-in pair shows that it neither ignores the setting nor falls back.
    EXPECT_EQ(Globals::GenerateQAVChecksum("abc"), Globals::GenerateQAVChecksum("abc", {"SiteKey1", "SiteKey2"}));
    EXPECT_NE(Globals::GenerateQAVChecksum("abc"), Globals::GenerateQAVChecksum("abc", Globals::BuiltInCheckValueKeys()));
    // Kept with the secrets, not in the hive that everyone reads.
    EXPECT_TRUE(std::filesystem::exists(Reg::SecretsHivePath()));
    // A second change after the keys have been used shows that the first site value was not kept
    // in memory.
    reg.ValueKey(RegistryKeys::CheckValuePrefix);
    reg.Value(std::string("SiteKey3"));
    EXPECT_EQ(Globals::CheckValueKeys().first, "SiteKey3");
}

// While a CheckKeysHeld exists on a thread, that thread goes on with one pair of keys, so the
// check values made during a pass agree even if the setting changes halfway.
TEST_F(cRegistryTest, CheckValueKeysHeldAreReadOnceUntilTheLastHolderEnds) {
    cRegistry reg = SettingsModule::GetLocalMachineReg();
    reg.ValueType(Reg::REG_SZ);
    const auto setPrefix = [&](const char* prefix) {
        reg.ValueKey(RegistryKeys::CheckValuePrefix);
        reg.Value(std::string(prefix));
    };
    setPrefix("HeldKey1");
    {
        Globals::CheckKeysHeld pass;
        // Read once before the setting changes, so the old key is in use by the time the new one
        // is written.
        EXPECT_EQ(Globals::CheckValueKeys().first, "HeldKey1");
        setPrefix("HeldKey2");
        {
            // A nested holder neither reads the changed key when it starts nor releases the hold
            // when it ends; only the end of the outermost one does.
            Globals::CheckKeysHeld inner;
            EXPECT_EQ(Globals::CheckValueKeys().first, "HeldKey1");
        }
        // Still held by the outer one.
        EXPECT_EQ(Globals::CheckValueKeys().first, "HeldKey1");
        // Only the prefix was ever written, so the second key is still the built-in one. Each half
        // falls back on its own.
        EXPECT_EQ(Globals::GenerateQAVChecksum("abc"), Globals::GenerateQAVChecksum("abc", {"HeldKey1", Globals::BuiltInCheckValueKeys().second}));
        // Another thread reads its own.
        std::string elsewhere;
        // A hold counts for its own thread only. The join comes before the result is read, so the
        // two threads never touch the string at the same time.
        std::thread([&] { elsewhere = Globals::CheckValueKeys().first; }).join();
        EXPECT_EQ(elsewhere, "HeldKey2");
    }
    // The next holder (the service's next pass) reads them afresh.
    Globals::CheckKeysHeld next;
    EXPECT_EQ(Globals::CheckValueKeys().first, "HeldKey2");
}

// The first three variants change a single character: the end of the challenge, the end of the
// token and its beginning. The last moves 16 characters from the token to the challenge, so that
// the joined text is the same; the proof must still differ, or the boundary between the two could
// be shifted.
TEST_F(cRegistryTest, ServerLoginProofBindsTheChallengeAndTheWholeToken) {
    const std::string proof = Globals::ServerLoginProof("Ch4llengeCh4llen", "0123456789abcdefSALTSALTSALTSALT");
    EXPECT_EQ(proof.size(), 16u);
    struct Case {
        const char* challenge;
        const char* token;
    } others[] = {{"Ch4llengeCh4lleN", "0123456789abcdefSALTSALTSALTSALT"},
                  {"Ch4llengeCh4llen", "0123456789abcdefSALTSALTSALTSALt"},
                  {"Ch4llengeCh4llen", "1123456789abcdefSALTSALTSALTSALT"},
                  {"Ch4llengeCh4llen0123456789abcdef", "SALTSALTSALTSALT"}};
    for (const auto& c : others) EXPECT_NE(Globals::ServerLoginProof(c.challenge, c.token), proof) << c.challenge;
    // Not the check value of the same text without the label.
    EXPECT_NE(Globals::GenerateQAVChecksum(std::string("Ch4llengeCh4llen\0", 17) + "0123456789abcdefSALTSALTSALTSALT"), proof);
}

// Taking keys is all or nothing. The refused files that exist hold a usable prefix, yet after each
// of them the built-in pair must still be in force.
TEST_F(cRegistryTest, CheckValueKeysAreTakenFromAHandedOverFileKeepingTheOtherSecrets) {
    cRegistry reg = SettingsModule::GetLocalMachineReg();
    reg.ValueType(Reg::REG_SZ);
    reg.ValueKey(RegistryKeys::PasswordPassphrase);
    reg.Value(std::string("kept passphrase"));
    // A handed-over file with the values given (a missing one left out).
    const auto handedOver = [&](const std::string& name, const std::vector<std::pair<std::string, Reg::RegValue>>& values) {
        const std::string path = m_root / ("handed/" + name);
        std::filesystem::create_directories(m_root / "handed");
        Reg::RegistryHive file(path, Reg::RegistryHive::Kind::User);
        EXPECT_EQ(file.CreateKey(Reg::SecretsHive::SecretKey()), 0);
        for (const auto& [value, data] : values) EXPECT_EQ(file.SetValue(Reg::SecretsHive::SecretKey(), value, data), 0);
        return path;
    };
    const Reg::RegValue prefix = Reg::RegValue::String("Handed1"), suffix = Reg::RegValue::String("Handed2");
    // A missing file and a missing value both give 2. A value that is present but empty, or a
    // number instead of text, gives 13.
    struct Case {
        std::string path;
        int32_t result;
    } refused[] = {
        {m_root / "handed/none", 2},
        {handedOver("prefix-only", {{RegistryKeys::CheckValuePrefix, prefix}}), 2},
        {handedOver("empty", {{RegistryKeys::CheckValuePrefix, prefix}, {RegistryKeys::CheckValueSuffix, Reg::RegValue::String("")}}), 13},
        {handedOver("number", {{RegistryKeys::CheckValuePrefix, prefix}, {RegistryKeys::CheckValueSuffix, Reg::RegValue::Dword(7)}}), 13},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(SettingsModule::TakeCheckValueKeysFrom(c.path), c.result) << c.path;
        EXPECT_TRUE(Globals::CheckValueKeysAreBuiltIn()) << c.path << ": a key was taken";
    }

    ASSERT_EQ(SettingsModule::TakeCheckValueKeysFrom(handedOver("both", {{RegistryKeys::CheckValuePrefix, prefix},
                                                                         {RegistryKeys::CheckValueSuffix, suffix}})),
              0);
    EXPECT_EQ(Globals::CheckValueKeys(), std::make_pair(std::string("Handed1"), std::string("Handed2")));
    // The passphrase lies with the same secrets, so this shows that the two keys were merged in
    // and the rest not overwritten.
    EXPECT_EQ(SettingsModule::PasswordPassphrase(), "kept passphrase");
}

// Follows the keys through their whole life: made on the server, kept on a second call, written to
// a file and taken from it by another machine.
TEST_F(cRegistryTest, OwnCheckValueKeysAreMadeOnceAndWrittenForTheWorkstations) {
    cRegistry reg = SettingsModule::GetLocalMachineReg();
    reg.ValueType(Reg::REG_SZ);
    reg.ValueKey(RegistryKeys::PasswordPassphrase);
    reg.Value(std::string("kept passphrase"));
    const std::string handedOver = m_root / "site-keys.db";
    // The built-in keys are no site's own: there is nothing to hand over.
    EXPECT_EQ(Globals::WriteCheckValueKeys(handedOver), 1168);
    EXPECT_FALSE(std::filesystem::exists(handedOver));

    bool made = false;
    ASSERT_EQ(Globals::MakeOwnCheckValueKeys(made), 0);
    EXPECT_TRUE(made);
    const Globals::CheckKeys own = Globals::CheckValueKeys();
    EXPECT_FALSE(Globals::CheckValueKeysAreBuiltIn());
    EXPECT_NE(own.first, own.second);
    // Both halves are 24 letters or digits. The lambda takes an unsigned char because std::isalnum
    // is undefined for negative values, which a plain char can hold.
    for (const std::string& key : {own.first, own.second}) {
        EXPECT_EQ(key.size(), 24u) << key;
        EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c); })) << key;
    }
    // The workstations hold the keys a site has: a second call keeps them.
    ASSERT_EQ(Globals::MakeOwnCheckValueKeys(made), 0);
    EXPECT_FALSE(made);
    EXPECT_EQ(Globals::CheckValueKeys(), own);
    EXPECT_EQ(SettingsModule::PasswordPassphrase(), "kept passphrase");

    ASSERT_EQ(Globals::WriteCheckValueKeys(handedOver), 0);
    // Compared for equality, so any right for the group or others fails the test, not just a
    // missing one for the owner.
    EXPECT_EQ(std::filesystem::status(handedOver).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // An existing file is not overwritten; the caller gets 183 instead.
    EXPECT_EQ(Globals::WriteCheckValueKeys(handedOver), 183);
    Reg::RegValue passphrase;
    Reg::RegistryHive written(handedOver, Reg::RegistryHive::Kind::User);
    EXPECT_NE(written.GetValue(Reg::SecretsHive::SecretKey(), RegistryKeys::PasswordPassphrase, passphrase), 0)
        << "only the keys leave the server";

    // Another machine, with the built-in keys, takes them from the file.
    const Globals::CheckKeys builtIn = Globals::BuiltInCheckValueKeys();
    // Plays the other machine within the same root by putting the built-in pair back. The values
    // are now stored explicitly and still count as built in, so that test goes by what the keys
    // are and not by whether they were set.
    ASSERT_EQ(Reg::SetSecrets({{RegistryKeys::CheckValuePrefix, Reg::RegValue::String(builtIn.first)},
                               {RegistryKeys::CheckValueSuffix, Reg::RegValue::String(builtIn.second)}}),
              0);
    ASSERT_TRUE(Globals::CheckValueKeysAreBuiltIn());
    ASSERT_EQ(SettingsModule::TakeCheckValueKeysFrom(handedOver), 0);
    EXPECT_EQ(Globals::CheckValueKeys(), own);
}

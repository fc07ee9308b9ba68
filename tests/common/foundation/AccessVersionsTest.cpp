/*
 * Checks how the program file of an installed Access version is found and which version is chosen
 * for a database. Each fixture test starts with an empty temporary root, then plants executable
 * files and registry values that point to them. The lookup of one version comes first, then the
 * search for the closest version, and then GetBestAccessPath, which combines the allowed versions,
 * the installed ones and the version stored in the database. The last test works on fixed tables
 * and needs no root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "ErrorRecord.h"
#include "GlobalsAccessVersions.h"
#include "MDBTools.h"
#include "Registry.h"
#include "platform/jet/Database.h"
#include "platform/jet/Field.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace {

using Reg::HKEY_CLASSES_ROOT;
using Reg::HKEY_LOCAL_MACHINE;

LongVector Versions(const std::string& text) {
    LongVector v;
    v.FromString(text, ",");
    return v;
}

class AccessVersionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(m_root.Path().c_str(), 0755);
        ::setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    }
    // An executable file at a path inside the machine root.
    std::string Exe(const std::string& relative) {
        const std::string path = m_root / relative;
        std::string folder = path.substr(0, path.rfind('/'));
        // The single quotes keep a folder with a blank in its name, such as "srv/quoted dir", in
        // one piece for the shell.
        std::system(("mkdir -p '" + folder + "'").c_str());
        WriteFileText(path, "#!/bin/sh\n");
        return path;
    }
    void Set(uint32_t root, const std::string& key, const std::string& name, const std::string& text) {
        ASSERT_EQ(Reg::MachineRegistry().SetValue(root, key, name, Reg::RegValue::String(text)), 0) << key;
    }
    // Version v installed through its open command (the first place looked at).
    std::string InstallByCommand(int v) {
        // For version 11 this creates office11/MSACCESS.EXE, and the command below holds its path
        // in quotes, followed by "%1".
        const std::string exe = Exe("office" + std::to_string(v) + "/MSACCESS.EXE");
        Set(HKEY_CLASSES_ROOT, "Access.Application." + std::to_string(v) + "\\shell\\open\\command", "",
            "\"" + exe + "\" \"%1\"");
        return exe;
    }

    // A small frontend file; its "AccessVersion" property only when given.
    std::string Frontend(const std::string& name, const std::string* accessVersion) {
        // A null pointer leaves the property out altogether, which is a different case from a
        // property with an unknown text.
        const std::string path = m_root / name;
        auto db = Jet::Database::Create(path);
        db->ExecuteScript("CREATE TABLE Orders (OrderID LONG);");
        if (accessVersion) db->AppendProperty("AccessVersion", Jet::FieldType::Text, *accessVersion);
        // Closed here so that the code under test opens the finished file by itself.
        db->Close();
        return path;
    }

    TempDir m_root;
};

// The places are filled from the weakest to the strongest and the earlier ones stay filled, so
// each new result proves precedence and not just that the place works on its own.
TEST_F(AccessVersionsTest, FourPlacesInTheirOrder) {
    // Place 4 only: the program files folder.
    const std::string inProgramFiles = Exe("var/lib/access-tessaly/Microsoft Office/Office11/MSACCESS.EXE");
    EXPECT_EQ(MDBTools::FindAccessLocation(11), inProgramFiles);

    // Place 3 wins over place 4.
    const std::string localServer = Exe("srv/a11/msaccess-server");
    // Place 3 takes two steps: the version's key gives a class id, and the LocalServer32 key below
    // that id gives the program.
    Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Access.Application.11\\CLSID", "", "{73A4C9C1-D68D-11D0-98BF-00A0C90DC8D9}");
    Set(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{73A4C9C1-D68D-11D0-98BF-00A0C90DC8D9}\\LocalServer32", "",
        localServer);
    EXPECT_EQ(MDBTools::FindAccessLocation(11), localServer);

    // Place 2 wins over place 3; a missing separator is added, none is doubled.
    const std::string installRoot = Exe("srv/office11/MSACCESS.EXE");
    Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Office\\11.0\\Common\\InstallRoot", "Path", m_root / "srv/office11");
    EXPECT_EQ(MDBTools::FindAccessLocation(11), installRoot);
    Set(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Office\\11.0\\Common\\InstallRoot", "Path", m_root / "srv/office11/");
    EXPECT_EQ(MDBTools::FindAccessLocation(11), installRoot);

    // Place 1 is used only when it begins with a quoted path.
    const std::string command = Exe("srv/quoted dir/MSACCESS.EXE");
    // Without quotes the path, which contains a blank, is not taken from the command, so the
    // lookup falls through to place 2.
    Set(HKEY_CLASSES_ROOT, "Access.Application.11\\shell\\open\\command", "", command + " /NOSTARTUP \"%1\"");
    EXPECT_EQ(MDBTools::FindAccessLocation(11), installRoot);
    Set(HKEY_CLASSES_ROOT, "Access.Application.11\\shell\\open\\command", "", "\"" + command + "\" /NOSTARTUP \"%1\"");
    EXPECT_EQ(MDBTools::FindAccessLocation(11), command);

    // A place naming a file that does not exist moves the lookup on.
    Set(HKEY_CLASSES_ROOT, "Access.Application.11\\shell\\open\\command", "", "\"" + (m_root / "gone.exe") + "\"");
    EXPECT_EQ(MDBTools::FindAccessLocation(11), installRoot);

    // Nothing was registered for version 10, and the entries for 11 must not answer for it. The
    // result is an empty string, not an error.
    EXPECT_EQ(MDBTools::FindAccessLocation(10), "");
}

TEST_F(AccessVersionsTest, InstalledAndClosestVersions) {
    EXPECT_EQ(MDBTools::InstalledAccessVersions().Count(), 0);
    const std::string a2003 = InstallByCommand(11);
    EXPECT_EQ(MDBTools::GetClosestAccessVersion(9), a2003);
    // This is the smallest 32-bit integer, written as a difference because 2147483648 does not fit
    // an int. A search that counted up from the wanted version one by one would need over two
    // billion steps to reach 11.
    EXPECT_EQ(MDBTools::GetClosestAccessVersion(-2147483647 - 1), a2003);
    const std::string a97 = InstallByCommand(8);
    // Version 8 was installed after 11, yet the list comes out in ascending order.
    EXPECT_EQ(MDBTools::InstalledAccessVersions().ToString(","), "8,11");
    EXPECT_EQ(MDBTools::GetClosestAccessVersion(8), a97);
    // Both 8 and 11 are older than 12, so there is no candidate.
    EXPECT_EQ(MDBTools::GetClosestAccessVersion(12), "");
}

TEST_F(AccessVersionsTest, ClosestVersionIsNeverOlder) {
    InstallByCommand(8);
    EXPECT_EQ(MDBTools::GetClosestAccessVersion(9), "");
}

TEST_F(AccessVersionsTest, BestPathTakesTheHighestAllowedInstalledVersion) {
    const std::string a2000 = InstallByCommand(9);
    InstallByCommand(11);
    // The lists share only 9: version 11 is higher but not allowed, and 8 and 10 are not
    // installed. The database path names no file, which does not matter as long as allowed
    // versions are given.
    EXPECT_EQ(Globals::GetBestAccessPath("/nowhere.mdb", Versions("8,9,10"), Versions("9,11")), a2000);
    EXPECT_EQ(Globals::GetBestAccessPath("/nowhere.mdb", Versions("8"), Versions("9,11")), "");
    // Allowed and said to be installed, but not found: nothing.
    EXPECT_EQ(Globals::GetBestAccessPath("/nowhere.mdb", Versions("10"), Versions("10")), "");
}

TEST_F(AccessVersionsTest, StandInRegisteredAsAccess2003IsFound) {
    Set(HKEY_CLASSES_ROOT, "Access.Application.11\\shell\\open\\command", "",
        std::string("\"") + STANDIN_ACCESS_PATH + "\" \"%1\"");
    const LongVector installed = MDBTools::InstalledAccessVersions();
    EXPECT_EQ(installed.ToString(","), "11");
    EXPECT_EQ(Globals::GetBestAccessPath("/srv/Orders.mdb", Versions("9,10,11"), installed), STANDIN_ACCESS_PATH);
    // The allowed list ends at 10 while only 11 is installed. A newer version does not step in for
    // an allowed one here, unlike in GetClosestAccessVersion.
    EXPECT_EQ(Globals::GetBestAccessPath("/srv/Orders.mdb", Versions("2,7,8,9,10"), installed), "");
}

TEST_F(AccessVersionsTest, UnreadableDatabaseOpensWithTheHighestInstalledVersion) {
    InstallByCommand(9);
    const std::string a2003 = InstallByCommand(11);
    const std::string notADatabase = m_root / "broken.mdb";
    WriteFileText(notADatabase, "this is not a database");
    // The installed versions are passed as 11,9 here and as 9,11 in the next check, so the highest
    // must be picked by value and not by position.
    EXPECT_EQ(Globals::GetBestAccessPath(notADatabase, LongVector(), Versions("11,9")), a2003);
    EXPECT_EQ(Globals::GetBestAccessPath(m_root / "missing.mdb", LongVector(), Versions("9,11")), a2003);
    // Both programs are still registered, but the installed list passed in is empty, and that list
    // decides.
    EXPECT_EQ(Globals::GetBestAccessPath(notADatabase, LongVector(), LongVector()), "");
}

TEST_F(AccessVersionsTest, WithoutAllowedVersionsTheDatabasesOwnVersionDecides) {
    const std::string a2000 = InstallByCommand(9);
    const std::string a2003 = InstallByCommand(11);
    const std::string v97 = "07.53", v2002 = "09.50", unknown = "10.00";
    const std::string access97 = Frontend("a97.mdb", &v97);
    const std::string access2002 = Frontend("a2002.mdb", &v2002);
    const std::string otherAnswer = Frontend("other.mdb", &unknown);
    const std::string noProperty = Frontend("none.mdb", nullptr);

    // The stored text is not the version number itself: "07.53" means 8 and "09.50" means 10. An
    // unknown text and a missing property both give 0.
    EXPECT_EQ(MDBTools::DatabaseAccessVersionOfFile(access97), 8);
    EXPECT_EQ(MDBTools::DatabaseAccessVersionOfFile(access2002), 10);
    EXPECT_EQ(MDBTools::DatabaseAccessVersionOfFile(otherAnswer), 0);
    EXPECT_EQ(MDBTools::DatabaseAccessVersionOfFile(noProperty), 0);

    // Its own version or the nearest newer one; unknown: the highest installed.
    EXPECT_EQ(Globals::GetBestAccessPath(access97, LongVector(), Versions("9,11")), a2000);
    // The database wants 10. Of the installed versions 9 is older and is passed over, so 11 is
    // taken.
    EXPECT_EQ(Globals::GetBestAccessPath(access2002, LongVector(), Versions("9,11")), a2003);
    EXPECT_EQ(Globals::GetBestAccessPath(otherAnswer, LongVector(), Versions("9,11")), a2003);
    EXPECT_EQ(Globals::GetBestAccessPath(noProperty, LongVector(), Versions("9,11")), a2003);
    // An allowed list is not overruled by the database's version.
    EXPECT_EQ(Globals::GetBestAccessPath(access97, Versions("11"), Versions("9,11")), a2003);

    // Reading the version left the frontend's tables as they were.
    auto db = Jet::Database::Open(access97);
    EXPECT_EQ(db->TableNames(), std::vector<std::string>{"Orders"});
    // The same answer must come from a database that is already open as from the file path above.
    EXPECT_EQ(MDBTools::DatabaseAccessVersion(*db), 8);
}

TEST(AccessVersionNames, TableAndUnknownVersion) {
    const std::vector<std::pair<int32_t, std::string>> names = {{0, ""},           {2, "Access 2.0"},
                                                                {7, "Access 95"},  {8, "Access 97"},
                                                                {9, "Access 2000"}, {10, "Access 2002"},
                                                                {11, "Access 2003"}};
    for (const auto& [v, name] : names) EXPECT_EQ(MDBTools::AccessVersionString(v), name);
    try {
        MDBTools::AccessVersionString(3);
        // FAIL also leaves the test, so a missing exception cannot go unnoticed.
        FAIL() << "no error raised";
    } catch (const QAVError& e) {
        // Number is a signed 32-bit value and this code has its top bit set, so it is compared as
        // unsigned.
        EXPECT_EQ(static_cast<uint32_t>(e.Record().Number), 0x800427DCu);
        EXPECT_EQ(e.Record().Description, "Unknown response from AccessVersion");
    }
    EXPECT_EQ(MDBTools::AllAccessVersions().ToString(","), "2,7,8,9,10,11");
    // A text that merely looks like a version is not enough: "7" and "10.00" give 0, although 7
    // and 10 are both known versions.
    const std::vector<std::pair<std::string, int32_t>> prefixes = {
        {"02.00", 2}, {"06.68", 7}, {"07.53", 8}, {"08.50", 9}, {"09.50", 10}, {"10.00", 0}, {"", 0}, {"7", 0}};
    for (const auto& [text, v] : prefixes) EXPECT_EQ(MDBTools::AccessVersionFromProperty(text), v) << text;
}

}  // namespace

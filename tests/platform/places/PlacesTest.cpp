// Where the system's files are: every machine-wide place below the machine
// root, and a program run from a build (as this test program is) keeping
// what it writes beside itself.
#include "Places.h"

#include "MachineRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
class PlacesTest : public ::testing::Test {
protected:
    void TearDown() override {
        ::unsetenv("TESSALY_ROOT");
        ::unsetenv("DPKG_ROOT");
    }
    static void Root(const char* root) {
        if (root == nullptr)
            ::unsetenv("TESSALY_ROOT");
        else
            ::setenv("TESSALY_ROOT", root, 1);
    }
};

TEST_F(PlacesTest, EveryMachinePlaceLiesBelowTheMachineRoot) {
    struct Case {
        const char* root;
        std::string prefix;
    };
    for (const Case& c : std::vector<Case>{{nullptr, "/"}, {"", "/"}, {"/tmp/machine", "/tmp/machine/"},
                                           {"/tmp/machine/", "/tmp/machine/"}}) {
        Root(c.root);
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(Places::InstalledPrograms(), c.prefix + "usr/lib/access-tessaly/");
        EXPECT_EQ(Places::Command("QAVServer"), c.prefix + "usr/bin/QAVServer");
        EXPECT_EQ(Places::MachineData(), c.prefix + "var/lib/access-tessaly/");
        EXPECT_EQ(Places::Settings(), c.prefix + "etc/access-tessaly/");
        EXPECT_EQ(Places::Runtime(), c.prefix + "run/access-tessaly/");
        EXPECT_EQ(Places::EarlierPrograms(), c.prefix + "opt/access-tessaly/");
    }
}

TEST_F(PlacesTest, ADevelopmentRunKeepsItsLogAndStateBesideTheExecutable) {
    Root("/tmp/machine");
    const std::string self = Places::Executable();
    ASSERT_FALSE(self.empty());
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    EXPECT_EQ(Places::Programs(), folder);
    EXPECT_FALSE(Places::Installed());
    EXPECT_EQ(Places::State(), folder);
    EXPECT_EQ(Places::Logs(), folder);
    EXPECT_EQ(Places::DefaultRepository(), folder + "Frontends/");
    // The machine-wide places stay the machine's.
    EXPECT_EQ(Places::MachineData(), "/tmp/machine/var/lib/access-tessaly/");
}

// While dpkg installs into another root that is the machine root, what is
// recorded names the machine's own paths, and such a path is reached below
// that root; elsewhere both are the path as it is.
TEST_F(PlacesTest, PathsRecordedWhileInstallingIntoAnotherRootNameTheMachinesOwn) {
    struct Case {
        const char* machineRoot;
        const char* installingInto;
        std::string path, inside, outside;
    };
    for (const Case& c : std::vector<Case>{
             {"/tmp/image", "/tmp/image", "/tmp/image/var/lib/x/", "/var/lib/x/", "/tmp/image/var/lib/x/"},
             {"/tmp/image", "/tmp/image/", "/var/lib/x/", "/var/lib/x/", "/tmp/image/var/lib/x/"},
             {"/tmp/image", "/tmp/other", "/tmp/image/var/lib/x/", "/tmp/image/var/lib/x/", "/tmp/image/var/lib/x/"},
             {"/tmp/image", nullptr, "/var/lib/x/", "/var/lib/x/", "/var/lib/x/"},
             {nullptr, "/", "/var/lib/x/", "/var/lib/x/", "/var/lib/x/"}}) {
        Root(c.machineRoot);
        if (c.installingInto != nullptr)
            ::setenv("DPKG_ROOT", c.installingInto, 1);
        else
            ::unsetenv("DPKG_ROOT");
        SCOPED_TRACE(c.path);
        EXPECT_EQ(MachineRoot::AsSeenInside(c.path), c.inside);
        EXPECT_EQ(MachineRoot::AsSeenOutside(c.path), c.outside);
    }
}

// The units name the state, log and runtime folders as systemd takes them
// (relative to /var/lib, /var/log and /run): the places' own.
TEST_F(PlacesTest, TheUnitsNameTheStateLogAndRuntimeFolders) {
    const std::string name = Places::SystemdDirectoryName;
    EXPECT_EQ(std::string(Places::StateBelowRoot), "var/lib/" + name + "/");
    EXPECT_EQ(std::string(Places::LogsBelowRoot), "var/log/" + name + "/");
    EXPECT_EQ(std::string(Places::RuntimeBelowRoot), "run/" + name + "/");
    for (const char* program : {"QAVServer", "QAVClient"}) {
        std::ifstream file(std::string(TESSALY_BUILD_SOURCE_DIR) + "/data/systemd/" + program + ".service");
        std::stringstream unit;
        unit << file.rdbuf();
        for (const char* directory : {"StateDirectory=", "LogsDirectory=", "RuntimeDirectory="})
            EXPECT_NE(unit.str().find("\n" + std::string(directory) + name + "\n"), std::string::npos)
                << program << " " << directory;
    }
}
}  // namespace

// Publishing on the real road: the main window in process, logged in to the
// real server service on a machine root of the test's own, and the real
// workstation service on another, logged in to it. A version published from
// the window through the version dialog and the copy dialog reaches the
// workstation's template folder byte for byte. Needs root (the workstation
// service sets its files' owners).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "ClientMachine.h"
#include "CurrentRow.h"
#include "GridControl.h"
#include "OrdersPublishing.h"
#include "RealServiceWindowFixture.h"
#include "UtilDigest.h"
#include "cRegistry.h"
#include "clsServerMainFrontend.h"
#include "frmServerMainFrontendVersion.h"
#include "platform/jet/Database.h"
#include "support/FileText.h"
#include "support/TestProcess.h"
#include "support/MachineRootPlaces.h"

namespace {
namespace fs = std::filesystem;

std::string Listing(const std::string& folder) {
    std::string text;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        text += it->path().string() + "\n";
    return text;
}

class PublishingRoadTest : public RealServiceWindowFixture {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the workstation service";
        RealServiceWindowFixture::SetUp();
    }
    void TearDown() override {
        if (::geteuid() == 0) {
            m_workstation.Stop();
            RealServiceWindowFixture::TearDown();
        }
    }

    // Access 11 on the workstation, whose hive this process writes for a moment.
    void RegisterAccessOnWorkstation() {
        const std::string program = m_workstation.Machine().Root() + "/opt/MSACCESS.EXE";
        fs::create_directories(fs::path(program).parent_path());
        WriteFileText(program, "#!/bin/sh\n");
        m_env.Set("TESSALY_ROOT", m_workstation.Machine().Root());
        Reg::MachineRegistry().SetValue(Reg::HKEY_CLASSES_ROOT, "Access.Application.11\\shell\\open\\command", "",
                                        Reg::RegValue::String("\"" + program + "\" \"%1\""));
        m_env.Set("TESSALY_ROOT", m_server.Machine().Root());
    }

    // Orders, granted to Everyone, with a source folder of two files.
    int32_t AddFrontend() {
        Globals::InitializeDatabase();
        return AddOrdersWithSource(m_root / "dev/");
    }

    ClientMachine m_workstation;
};

TEST_F(PublishingRoadTest, PublishedVersionReachesTheWorkstationByteForByte) {
    const int32_t frontendID = AddFrontend();
    ASSERT_GT(frontendID, 0);
    RegisterAccessOnWorkstation();
    m_workstation.Env()["TESSALY_SERVER_PORT"] = std::to_string(m_server.Port());
    m_workstation.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'"});
    ASSERT_TRUE(m_workstation.Start()) << m_workstation.Log();
    ASSERT_TRUE(m_server.WaitLog("Workstation connected")) << m_server.Log();

    ASSERT_NO_FATAL_FAILURE(OpenLoggedInWindow());
    CurrentRow::Set(*m_window->grdFrontends, 1);
    ASSERT_EQ(CurrentRow::Of(*m_window->grdFrontends), 1) << "the frontends list shows no row";
    ASSERT_TRUE(PublishAsOffered(*m_window)) << LogText();

    const auto versions = m_server.Query("SELECT FrontendVersionID FROM FrontendVersions WHERE FrontendID = " +
                                         std::to_string(frontendID));
    ASSERT_EQ(versions.size(), 1u) << LogText();
    const std::string templateFolder = MachineRootPlaces::Workstation(m_workstation.Machine().Root()) + "Frontends/" +
                                       std::to_string(frontendID) + "/_template/" + versions[0] + "/";
    ASSERT_TRUE(m_workstation.WaitLog("Download complete")) << m_workstation.Log() << m_server.Log();
    for (const char* name : {"Orders.mdb", "Reports/Header.bmp"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(m_server.WaitLog(std::string("File transfer completed for ") + templateFolder + name))
            << m_server.Log();
        ASSERT_TRUE(WaitUntil([&] { return fs::is_regular_file(templateFolder + name); })) << Listing(templateFolder);
        EXPECT_EQ(Util::MD5SumOfFile(templateFolder + name), Util::MD5SumOfFile(m_root / "dev/Orders/" + name));
    }
}

}  // namespace

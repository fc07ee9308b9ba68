// The service-control operations of the client program act on "QAVClient".
#include <gtest/gtest.h>

#include "ClientFixture.h"
#include "Registry.h"
#include "ServiceControl.h"
#include "ServiceManager.h"
#include "UtilPaths.h"

namespace {
// Follows one service registration through its life: absent, installed but stopped, and removed
// again. The operations take no service name; they read it from the process-wide hooks, which the
// fixture names for the client and later restores. A second service registered beside it shows
// that only the configured name counts.
class ClientServiceControl : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        m_saved = Globals::Hooks();
        Globals::Hooks().NameProgram("Client");
        Globals::Hooks().ServiceControl_ServiceInstalled = nullptr;
        Globals::Hooks().ServiceControl_ServiceRemoved = nullptr;
    }
    void TearDown() override {
        // The copy was taken after the base SetUp and so holds its database hooks. It must go back
        // before the base TearDown clears them; the other way round they would be set again.
        Globals::Hooks() = m_saved;
        ClientFixture::TearDown();
    }
    ProgramHooks m_saved;
};
}  // namespace

TEST_F(ClientServiceControl, InstalledMeansRegisteredUnderTheClientsName) {
    EXPECT_EQ(Globals::Hooks().ServiceName, "QAVClient");
    EXPECT_FALSE(ServiceControl::GetServiceInstalled());
    // Another program's service is not the client's.
    Svc::ServiceConfig other;
    other.BinaryPathName = "\"/opt/QAVServer\" -service_mode";
    ASSERT_EQ(ServiceControl::Manager().CreateService("QAVServer", other), 0);
    EXPECT_FALSE(ServiceControl::GetServiceInstalled());
    // 1060 is the Win32 code for a service that does not exist.
    EXPECT_EQ(ServiceControl::StartService(), 1060);

    // Registered and stopped.
    ASSERT_EQ(ServiceControl::InstallService("LocalSystem", "", true, "", false), 0);
    EXPECT_TRUE(ServiceControl::GetServiceInstalled());
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 1);
    EXPECT_EQ(ServiceControl::ServicePath(), "\"" + Util::Self() + "\" -service_mode");
    Reg::RegValue image;
    EXPECT_EQ(Reg::MachineRegistry().GetValue(Reg::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\QAVClient",
                                              "ImagePath", image),
              0);
    // 1062 means that the service is not running: stopping a stopped service reports an error, not
    // success.
    EXPECT_EQ(ServiceControl::StopService(), 1062);

    ASSERT_EQ(ServiceControl::UninstallService(), 0);
    EXPECT_FALSE(ServiceControl::GetServiceInstalled());
    EXPECT_EQ(ServiceControl::GetServiceStatus(), 0);
}

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "ComRuntime.h"
#include "RegSvr32Module.h"
#include "TessalyTools.h"
#include "support/DesktopTestSupport.h"

namespace {

using namespace std::chrono_literals;

// A machine root with the tools module registered, a display, and a QAVTools
// object created through the registry as the programs create it.
class AccessApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can count on a
        // display and a registered module.
        ASSERT_TRUE(m_xvfb.Ok()) << m_xvfb.Error();
        ::setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        ASSERT_TRUE(RegSvr32Module::RegisterServer(std::string(std::getenv("TESSALY_BIN_DIR")) + "/libTessalyTools.so",
                                                   true));
        m_tools = ComRuntime::CreateObject<IQAVTools>(CLSID_QAVTools, "Test");
    }

    ComPtr<IAccessApplication> Lookup(Desktop::WindowHandle window) {
        ComPtr<IAccessApplication> application;
        EXPECT_EQ(m_tools->GetAccessApplicationByHwnd(static_cast<int32_t>(window), application.Out()), S_OK);
        return application;
    }
    static AutomationValue Read(const ComPtr<IAccessApplication>& application, const std::string& name,
                                HRESULT expected = S_OK) {
        // Filled beforehand so that a call that leaves the value alone differs from one that
        // empties it: the failing reads below expect an empty value.
        AutomationValue value = std::string("untouched");
        EXPECT_EQ(application->GetValue(name, &value), expected) << name;
        return value;
    }

    // Members go in reverse order: the tools object is released first, then the folder is removed,
    // and the display stops last.
    XvfbServer m_xvfb;
    TempDir m_root;
    ComPtr<IQAVTools> m_tools;
};

TEST_F(AccessApplicationTest, FindsEachProgramByItsMainWindowAndNothingForOtherWindows) {
    StandIn orders(m_root, "orders", {"/srv/app/Orders.mdb", "/user", "Ann"});
    // Without a database argument and with the build set to "none", this program publishes neither
    // value, while its version differs from the default 11.0 of the first.
    StandIn plain(m_root, "plain", {}, {{"TESSALY_STANDIN_BUILD", "none"}, {"TESSALY_STANDIN_VERSION", "10.0"}});
    StandIn unregistered(m_root, "unregistered", {"/srv/x.mdb"}, {{"TESSALY_STANDIN_NO_AUTOMATION", "1"}});
    OtherProgramWindow other;
    const auto ordersWindow = orders.WaitMainWindow();
    const auto plainWindow = plain.WaitMainWindow();
    const auto unregisteredWindow = unregistered.WaitMainWindow();
    ASSERT_TRUE(ordersWindow && plainWindow && unregisteredWindow);

    ComPtr<IAccessApplication> app = Lookup(ordersWindow);
    ASSERT_TRUE(app);
    EXPECT_EQ(Read(app, "Version"), AutomationValue(std::string("11.0")));
    EXPECT_EQ(Read(app, "Build"), AutomationValue(int32_t{8166}));
    EXPECT_EQ(Read(app, "CurrentProject.FullName"), AutomationValue(std::string("/srv/app/Orders.mdb")));
    EXPECT_EQ(Read(app, "hWndAccessApp"), AutomationValue(static_cast<int32_t>(ordersWindow)));
    // A name that is not among the published values is refused, and the result is emptied.
    EXPECT_EQ(Read(app, "Quit", DISP_E_UNKNOWNNAME), AutomationValue());
    ComPtr<IUnknown> unknown = app.As<IUnknown>();
    EXPECT_TRUE(unknown);

    // Each window yields its own program: no build number, no open database.
    ComPtr<IAccessApplication> app2 = Lookup(plainWindow);
    ASSERT_TRUE(app2);
    EXPECT_EQ(Read(app2, "Version"), AutomationValue(std::string("10.0")));
    // The two missing values are reported differently: a missing build is an error, whereas a
    // missing database name is S_FALSE, a success code, as having no database open is an ordinary
    // state.
    EXPECT_EQ(Read(app2, "Build", DISP_E_EXCEPTION), AutomationValue());
    EXPECT_EQ(Read(app2, "CurrentProject.FullName", S_FALSE), AutomationValue());
    EXPECT_EQ(Read(app2, "hWndAccessApp"), AutomationValue(static_cast<int32_t>(plainWindow)));

    // A program that did not register its object, another program's window,
    // no window: null and S_OK.
    EXPECT_FALSE(Lookup(unregisteredWindow));
    EXPECT_FALSE(Lookup(other.Window()));
    EXPECT_FALSE(Lookup(0));

    // The object follows its program: once it has ended, every value says so.
    ::kill(orders.process->Pid(), SIGKILL);
    ASSERT_TRUE(orders.process->WaitExit(10s));
    // Polled because the display server may notice the lost connection a little after the process
    // has been reaped.
    EXPECT_TRUE(WaitUntil([&] {
        AutomationValue value;
        return app->GetValue("Version", &value) == RPC_E_DISCONNECTED;
    }));
    // The handle of the ended program now counts as no window: S_OK and null, as Lookup checks.
    EXPECT_FALSE(Lookup(ordersWindow));
}

TEST_F(AccessApplicationTest, NoDisplayIsAnErrorWithItsDescriptionNotTheEndOfTheProcess) {
    // Copied into a string, since the pointer from getenv may not be used after unsetenv.
    const std::string display = std::getenv("DISPLAY");
    ::unsetenv("DISPLAY");
    ComPtr<IAccessApplication> application;
    // No assertion stands between here and the restoring of DISPLAY, so a failed check cannot
    // leave it unset.
    const HRESULT hr = m_tools->GetAccessApplicationByHwnd(1, application.Out());
    ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(hr, HResultFromWin32(21));
    EXPECT_FALSE(application);
    // The failure must also leave an error record with source and text, which a caller can show.
    const ErrorRecord error = ComRuntime::ErrorFromCall(hr, m_tools.Get(), IID_IQAVTools, "Test");
    EXPECT_EQ(error.Source, "TessalyHelper.QAVTools");
    EXPECT_EQ(error.Description, "The display cannot be reached to look for Access instances");
}

}  // namespace

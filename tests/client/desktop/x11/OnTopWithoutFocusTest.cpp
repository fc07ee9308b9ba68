// Under a window manager (openbox on Xvfb), the dialogs that the helper opens
// stay above all other windows and leave the focus with the user's work.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>

#include "support/DesktopTestSupport.h"

namespace {

using namespace std::chrono_literals;

// A connection of the test's own for reading the window manager's state.
class Display {
public:
    Display() : m_conn(xcb_connect(nullptr, nullptr)) {}
    ~Display() { xcb_disconnect(m_conn); }

    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }
    std::vector<uint32_t> Longs(xcb_window_t window, const char* property)
    {
        std::vector<uint32_t> values;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, window, Atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        free(reply);
        return values;
    }
    xcb_window_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root; }
    bool WindowManagerRuns() { return !Longs(Root(), "_NET_SUPPORTING_WM_CHECK").empty(); }
    bool IsAbove(xcb_window_t window)
    {
        const std::vector<uint32_t> state = Longs(window, "_NET_WM_STATE");
        return std::find(state.begin(), state.end(), Atom("_NET_WM_STATE_ABOVE")) != state.end();
    }

private:
    xcb_connection_t* m_conn;
};

class OnTopWithoutFocusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_xvfb.Ok()) << m_xvfb.Error();
        if (access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "needs openbox (scripts/install-deps)";
        m_wm = std::make_unique<TestProcess>("/usr/bin/openbox", std::vector<std::string>{});
        ASSERT_TRUE(WaitUntil([&] { return m_display.WindowManagerRuns(); }));
        // The user's work: another program's window with the focus.
        m_work = std::make_unique<OtherProgramWindow>();
        ASSERT_TRUE(WaitUntil([&] {
            Desktop::SetForegroundWindow(m_work->Window());
            return Desktop::ForegroundWindow() == m_work->Window();
        }));
    }

    // The host's dialog window once it is shown (0 when it is not in time).
    static Desktop::WindowHandle WaitDialog(const TestProcess& host, const std::string& titleStart)
    {
        Desktop::WindowHandle found = 0;
        WaitUntil([&] {
            for (const auto& w : Desktop::TopLevelWindows()) {
                if (w.pid == host.Pid() && w.title.rfind(titleStart, 0) == 0) found = w.window;
            }
            return found != 0;
        });
        return found;
    }
    void ExpectAboveAndFocusKept(const TestProcess& host, const std::string& titleStart)
    {
        const Desktop::WindowHandle dialog = WaitDialog(host, titleStart);
        ASSERT_NE(0u, dialog) << titleStart;
        EXPECT_TRUE(WaitUntil([&] { return m_display.IsAbove(dialog); }, 5s)) << titleStart;
        // Give the window manager time to (wrongly) move the focus.
        EXPECT_FALSE(WaitUntil([&] { return Desktop::ForegroundWindow() != m_work->Window(); }, 1s)) << titleStart;
    }

    XvfbServer m_xvfb;
    Display m_display;
    std::unique_ptr<TestProcess> m_wm;
    std::unique_ptr<OtherProgramWindow> m_work;
    TempDir m_dir;
};

TEST_F(OnTopWithoutFocusTest, NewVersionNotice)
{
    TestProcess host(DIALOG_HOST_PATH, {"notice", "3", "Sales"}, {{"QT_QPA_PLATFORM", "xcb"}});
    ExpectAboveAndFocusKept(host, "New version of Sales");
}

TEST_F(OnTopWithoutFocusTest, CloseCountdown)
{
    StandIn access(m_dir, "access", {"/data/sales.mdb"});
    const Desktop::WindowHandle window = access.WaitMainWindow();
    ASSERT_NE(0u, window);
    ASSERT_TRUE(WaitUntil([&] {
        Desktop::SetForegroundWindow(m_work->Window());
        return Desktop::ForegroundWindow() == m_work->Window();
    }));
    TestProcess host(DIALOG_HOST_PATH, {"countdown", std::to_string(window), "Sales", "90", "1", "Closing soon."},
                     {{"QT_QPA_PLATFORM", "xcb"}});
    ExpectAboveAndFocusKept(host, "Sales");
}

// The fixed-size dialogs tell the window manager what it may offer: moving,
// and closing unless the close is forced; never minimising, maximising or
// resizing, and no minimise or maximise button. (Qt alone offers resizing,
// and every function for a window without a close box.) openbox 3.6 keeps its
// minimise and close buttons whatever the hints say; window managers that
// follow the hints drop them.
TEST_F(OnTopWithoutFocusTest, FixedSizeDialogsOfferOnlyMovingAndClosing)
{
    StandIn access(m_dir, "access", {"/data/sales.mdb"});
    const Desktop::WindowHandle window = access.WaitMainWindow();
    ASSERT_NE(0u, window);
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* titleStart;
        bool closable;
    } cases[] = {
        {"new-version notice", {"notice", "3", "Sales"}, "New version of Sales", true},
        {"countdown", {"countdown", std::to_string(window), "Sales", "90", "0", "Closing soon."}, "Sales", true},
        {"forced countdown", {"countdown", std::to_string(window), "Sales", "90", "1", "Closing soon."}, "Sales", false},
    };
    using namespace Desktop::MotifHints;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestProcess host(DIALOG_HOST_PATH, c.args, {{"QT_QPA_PLATFORM", "xcb"}});
        const Desktop::WindowHandle dialog = WaitDialog(host, c.titleStart);
        ASSERT_NE(0u, dialog);
        const uint32_t functions = FunctionMove | (c.closable ? FunctionClose : 0u);
        std::vector<uint32_t> hints;
        EXPECT_TRUE(WaitUntil([&] {
            hints = m_display.Longs(dialog, "_MOTIF_WM_HINTS");
            return hints.size() == 5 && hints[1] == functions;
        }, 5s)) << (hints.size() > 1 ? hints[1] : 0u);
        ASSERT_EQ(hints.size(), 5u);
        EXPECT_EQ(hints[0], FlagFunctions | FlagDecorations);
        EXPECT_EQ(hints[2], DecorBorder | DecorTitle | DecorMenu);
        // The window layer reads the same back.
        const auto read = Desktop::GetMotifWindowHints(dialog);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ((*read)[1], functions);
    }
}

}  // namespace

#pragma once
// What the tests of Access windows share: a display of their own, the stand-in
// Access program with its record file, and a plain window of "another program".
// A test program that includes it defines STANDIN_ACCESS_PATH and links xcb.

#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DesktopWindows.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/TestProcess.h"
#include "support/XvfbServer.h"

// The stand-in Access program, started with its record file in a folder of its own.
struct StandIn {
    // Who runs it: this test's user, or the user nobody (root only; the
    // folder must let nobody write its record file).
    enum class User { ThisOne, Nobody };

    StandIn(const TempDir& dir, const std::string& name, const std::vector<std::string>& args,
            std::map<std::string, std::string> env = {}, User user = User::ThisOne)
        : recordPath(dir / (name + ".log")) {
        env["TESSALY_STANDIN_LOG"] = recordPath;
        if (user == User::ThisOne) {
            process = std::make_unique<TestProcess>(STANDIN_ACCESS_PATH, args, env);
            return;
        }
        // setpriv becomes the program: the pid is the stand-in's.
        std::vector<std::string> asNobody{"--reuid=65534", "--regid=65534", "--clear-groups", STANDIN_ACCESS_PATH};
        asNobody.insert(asNobody.end(), args.begin(), args.end());
        process = std::make_unique<TestProcess>("/usr/bin/setpriv", asNobody, env);
    }
    std::string Records() const { return ReadFileText(recordPath); }
    bool HasRecord(const std::string& line) const { return ("\n" + Records()).find("\n" + line + "\n") != std::string::npos; }
    // The main window, once it has appeared (0 when it did not in time).
    Desktop::WindowHandle WaitMainWindow() const {
        Desktop::WindowHandle found = 0;
        WaitUntil([&] {
            for (const auto& w : Desktop::TopLevelWindows()) {
                if (w.className == "OMain" && w.pid == process->Pid()) found = w.window;
            }
            return found != 0;
        });
        return found;
    }

    std::string recordPath;
    std::unique_ptr<TestProcess> process;
};

// A mapped top-level window of some other program (class "Notepad"), alive
// as long as the object.
class OtherProgramWindow {
public:
    OtherProgramWindow() {
        m_conn = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        m_window = xcb_generate_id(m_conn);
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, m_window, root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        const char cls[] = "notepad\0Notepad";
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            sizeof cls, cls);
        xcb_map_window(m_conn, m_window);
        free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    }
    ~OtherProgramWindow() { xcb_disconnect(m_conn); }
    Desktop::WindowHandle Window() const { return m_window; }

private:
    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_window = 0;
};

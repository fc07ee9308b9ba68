// StandInAccess: a small X program that offers what the system relies on of
// Microsoft Access, for tests and the demo.
//
// Command line: as Access's, "<database> [/wrkgrp <file>] [/user <name>]
// [/pwd <password>]". The first argument, when it is not a switch, is the
// database it "opens".
//
// It shows a main window of WM_CLASS class "OMain" and publishes its
// automation values on it (the property names of AccessApplication.h):
// "Version", "Build", "CurrentProject.FullName", "hWndAccessApp".
//
// Behaviour is set through the environment (its own command line is the one
// the system builds for Access):
//   TESSALY_STANDIN_LOG           file to which argv and events are appended,
//                                 one line each (see Record below)
//   TESSALY_STANDIN_VERSION       "Version" (default "11.0")
//   TESSALY_STANDIN_BUILD         "Build" (default 8166); "none": not published
//   TESSALY_STANDIN_DELAY_MS      wait this long before the main window appears
//   TESSALY_STANDIN_EXIT_CODE     after the delay, exit with this code without
//                                 showing any window
//   TESSALY_STANDIN_IGNORE_CLOSE  "1": a close request on the main window is
//                                 recorded and ignored
//   TESSALY_STANDIN_IGNORE_TERM   "1": SIGTERM is recorded and ignored
//   TESSALY_STANDIN_NO_AUTOMATION "1": no automation values are published
//   TESSALY_STANDIN_MSGBOX        show a message box (class "#32770", title
//                                 "Microsoft Access") whose "MSOUNISTAT" child
//                                 holds this text
//   TESSALY_STANDIN_MSGBOX_TITLE  that box's title instead of "Microsoft Access"
//   TESSALY_STANDIN_SWITCH_TO     the database that the control message below
//                                 opens in place of the current one
//   TESSALY_STANDIN_LEAVE_WINDOW  "1": once its windows are shown, it ends and
//                                 leaves them behind (the display retains the
//                                 resources of its connection)
//
// Control message (a window message of number 0x8001 to the main window, see
// Desktop::SendWindowMessage): wParam 1 opens TESSALY_STANDIN_SWITCH_TO as
// the user would open another file, wParam 0 closes the open database.
//
// Records (text lines; in values "\" is written "\\" and a line break "\n"):
//   start <pid>, argc <n>, argv <i> <value>, window <id>, msgbox <id>,
//   close-request, close-ignored, msgbox-closed, message <msg> <wParam> <lParam>,
//   database <path> (after a switch; "database " alone when closed),
//   sigterm, sigterm-ignored, window-left, exit <code>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AccessApplication.h"

namespace {

constexpr uint32_t kSwitchDatabase = 0x8001;

int g_logFd = -1;
bool g_ignoreTerm = false;

std::string Env(const char* name, const std::string& fallback = {}) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

void WriteAll(const char* data, size_t size) {
    if (g_logFd < 0) return;
    while (size > 0) {
        const ssize_t n = write(g_logFd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

std::string Escape(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

void Record(const std::string& line) {
    const std::string text = line + "\n";
    WriteAll(text.data(), text.size());
}

[[noreturn]] void Exit(int code) {
    Record("exit " + std::to_string(code));
    std::exit(code);
}

void OnTerm(int) {
    static const char ignored[] = "sigterm-ignored\n";
    static const char ending[] = "sigterm\nexit 143\n";
    if (g_ignoreTerm) {
        WriteAll(ignored, sizeof ignored - 1);
        return;
    }
    WriteAll(ending, sizeof ending - 1);
    _exit(143);
}

class Display {
public:
    Display() {
        m_conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_conn)) {
            Record("error no-display");
            Exit(1);
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
    }
    xcb_connection_t* Conn() const { return m_conn; }

    xcb_atom_t Atom(const char* name) {
        auto cookie = xcb_intern_atom(m_conn, 0, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_conn, cookie, nullptr);
        const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }

    xcb_window_t CreateWindow(xcb_window_t parent, int16_t x, int16_t y, uint16_t width, uint16_t height) {
        const xcb_window_t window = xcb_generate_id(m_conn);
        const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, window, parent ? parent : m_root, x, y, width, height, 1,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);
        return window;
    }

    void SetText(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::string& text) {
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, property, type, 8, static_cast<uint32_t>(text.size()),
                            text.data());
    }
    void SetCardinal(xcb_window_t w, xcb_atom_t property, uint32_t value) {
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, property, XCB_ATOM_CARDINAL, 32, 1, &value);
    }
    void SetTitle(xcb_window_t w, const std::string& title) {
        SetText(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
        SetText(w, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), title);
    }
    void SetClass(xcb_window_t w, const std::string& instance, const std::string& cls) {
        SetText(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, instance + '\0' + cls + '\0');
    }
    void TakePart(xcb_window_t w) {
        const xcb_atom_t deleteWindow = Atom("WM_DELETE_WINDOW");
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, Atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1,
                            &deleteWindow);
        SetCardinal(w, Atom("_NET_WM_PID"), static_cast<uint32_t>(getpid()));
    }
    // Waits until the server has processed every request sent so far.
    void Sync() { free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr)); }

private:
    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0;
};

std::string DatabaseArgument(int argc, char** argv) {
    if (argc < 2) return {};
    const std::string first = argv[1];
    for (const char* sw : {"/wrkgrp", "/user", "/pwd", "/cmd", "/x", "/excl", "/ro"}) {
        if (strcasecmp(first.c_str(), sw) == 0) return {};
    }
    return first;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string logPath = Env("TESSALY_STANDIN_LOG");
    if (!logPath.empty()) g_logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    g_ignoreTerm = Env("TESSALY_STANDIN_IGNORE_TERM") == "1";
    struct sigaction action {};
    action.sa_handler = OnTerm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);

    Record("start " + std::to_string(getpid()));
    Record("argc " + std::to_string(argc));
    for (int i = 0; i < argc; ++i) Record("argv " + std::to_string(i) + " " + Escape(argv[i]));

    const long delay = std::strtol(Env("TESSALY_STANDIN_DELAY_MS", "0").c_str(), nullptr, 10);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    const std::string exitCode = Env("TESSALY_STANDIN_EXIT_CODE");
    if (!exitCode.empty()) Exit(std::atoi(exitCode.c_str()));

    Display display;
    xcb_connection_t* c = display.Conn();
    const xcb_atom_t protocols = display.Atom("WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = display.Atom("WM_DELETE_WINDOW");
    const xcb_atom_t windowMessage = display.Atom("_QAV_WINDOW_MESSAGE");

    // The automation values go on before the class, so that a window found
    // by its class already offers them.
    const std::string database = DatabaseArgument(argc, argv);
    const xcb_window_t main = display.CreateWindow(0, 0, 0, 480, 320);
    if (Env("TESSALY_STANDIN_NO_AUTOMATION") != "1") {
        const xcb_atom_t utf8 = display.Atom("UTF8_STRING");
        display.SetText(main, display.Atom(kAccessAppVersionProperty), utf8, Env("TESSALY_STANDIN_VERSION", "11.0"));
        const std::string build = Env("TESSALY_STANDIN_BUILD", "8166");
        if (build != "none") {
            display.SetCardinal(main, display.Atom(kAccessAppBuildProperty),
                                static_cast<uint32_t>(std::strtoul(build.c_str(), nullptr, 10)));
        }
        if (!database.empty()) display.SetText(main, display.Atom(kAccessAppFullNameProperty), utf8, database);
        display.SetCardinal(main, display.Atom(kAccessAppHwndProperty), main);
    }
    std::string title = "Microsoft Access";
    if (!database.empty()) title += " - " + database.substr(database.find_last_of('/') + 1);
    display.SetTitle(main, title);
    display.TakePart(main);
    display.SetClass(main, "msaccess", "OMain");
    xcb_map_window(c, main);
    display.Sync();
    Record("window " + std::to_string(main));

    xcb_window_t box = 0;
    const std::string boxText = Env("TESSALY_STANDIN_MSGBOX");
    if (!boxText.empty()) {
        box = display.CreateWindow(0, 40, 40, 320, 120);
        display.SetTitle(box, Env("TESSALY_STANDIN_MSGBOX_TITLE", "Microsoft Access"));
        display.TakePart(box);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, box, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &main);
        const xcb_window_t text = display.CreateWindow(box, 10, 10, 300, 60);
        display.SetClass(text, "msaccess", "MSOUNISTAT");
        display.SetTitle(text, boxText);
        xcb_map_window(c, text);
        display.SetClass(box, "msaccess", "#32770");
        xcb_map_window(c, box);
        display.Sync();
        Record("msgbox " + std::to_string(box));
    }

    if (Env("TESSALY_STANDIN_LEAVE_WINDOW") == "1") {
        xcb_set_close_down_mode(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
        display.Sync();
        Record("window-left");
        Exit(0);
    }

    // A program that ends takes its window down first, then does its exit
    // work: the window must not outlive the decision by that work's length
    // (a sanitized build's leak check at exit takes longer than the closing
    // dialog waits before it signals). The record comes first, as it always
    // did, for whoever reads it once the window has gone.
    auto leave = [&] {
        Record("exit 0");
        xcb_destroy_window(c, main);
        display.Sync();
        std::exit(0);
    };
    const bool ignoreClose = Env("TESSALY_STANDIN_IGNORE_CLOSE") == "1";
    auto closeMain = [&] {
        Record("close-request");
        if (ignoreClose) {
            Record("close-ignored");
            return;
        }
        leave();
    };
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            const uint32_t* data = message->data.data32;
            if (message->type == protocols && data[0] == deleteWindow) {
                if (message->window == main) {
                    closeMain();
                } else if (box && message->window == box) {
                    xcb_destroy_window(c, box);
                    xcb_flush(c);
                    box = 0;
                    Record("msgbox-closed");
                }
            } else if (message->type == windowMessage) {
                Record("message " + std::to_string(data[0]) + " " + std::to_string(data[1]) + " " +
                       std::to_string(data[2]));
                if (data[0] == 0x12) leave();                          // WM_QUIT
                if (data[0] == kSwitchDatabase) {
                    const std::string next = data[1] == 1 ? Env("TESSALY_STANDIN_SWITCH_TO") : std::string();
                    const xcb_atom_t fullName = display.Atom(kAccessAppFullNameProperty);
                    if (next.empty()) {
                        xcb_delete_property(c, main, fullName);
                    } else {
                        display.SetText(main, fullName, display.Atom("UTF8_STRING"), next);
                    }
                    display.Sync();
                    Record("database " + Escape(next));
                }
                if (data[0] == 0x112 && data[1] == 0xF060) closeMain();  // WM_SYSCOMMAND, SC_CLOSE
            }
        }
        free(event);
    }
    Record("error display-lost");
    Exit(1);
}

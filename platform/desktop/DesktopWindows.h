#pragma once
// The window layer: what the system asks of the desktop's windows.
//
// Windows are the X11 windows of the display named by $DISPLAY, reached
// through a connection of the layer's own (XConnection), independent of the
// Qt platform the program runs on. A window handle is the 32-bit X window id.
//
// "Top-level windows" are the client windows of applications: the children of
// the root window that carry WM_CLASS, or, under a reparenting window manager,
// the client window found inside each frame. Hidden windows are included, as
// a window enumeration of the system always did.
//
// Failures return false / 0 / nothing and leave a Windows error code for
// Desktop::LastError(): 21 (no display), 1400 (not a window), 5 (the window's
// process is not the expected user's), 50 (the window does not support the
// request), 87 (invalid argument or the process is gone).

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace Desktop {

using WindowHandle = uint32_t;

inline constexpr int32_t ERROR_NOT_READY = 21;
inline constexpr int32_t ERROR_INVALID_WINDOW_HANDLE = 1400;

struct WindowInfo {
    WindowHandle window = 0;
    std::string className;     // WM_CLASS class part ("OMain")
    std::string instanceName;  // WM_CLASS instance part
    std::string title;         // _NET_WM_NAME, else WM_NAME
    int32_t pid = 0;           // _NET_WM_PID, else the owning client's pid as the server knows it; 0 unknown
};

// The Windows error code of the last failure in this process.
int32_t LastError();

// Whether a display can be reached.
bool DisplayAvailable();

// Top-level windows, the front-most first. Both listings count as sightings
// of the windows they name (WindowOfUser).
std::vector<WindowInfo> TopLevelWindows();
// The same windows with their class only (no title, no pid): one request per
// window fewer than four, for a poll that looks for a class.
std::vector<WindowInfo> TopLevelWindowClasses();
// The direct children of a window, with their class and title.
std::vector<WindowInfo> ChildWindows(WindowHandle parent);

bool IsWindow(WindowHandle window);
std::string WindowClassName(WindowHandle window);
std::string WindowTitle(WindowHandle window);
// _NET_WM_PID, else the owning client's pid; 0 when unknown.
int32_t WindowProcessId(WindowHandle window);
// The pid of the process whose display connection created the window, as the
// X server knows it (XRes); where the server cannot tell, _NET_WM_PID. 0 unknown.
int32_t WindowOwnerProcessId(WindowHandle window);
// True when the process that owns the window (WindowOwnerProcessId) runs as
// uid, really and effectively, and had started when this process first saw
// the window (WindowSightings): a display can carry several users' programs,
// and a window left behind by a program that ended still names its pid,
// which a later process may have taken.
bool WindowOfUser(WindowHandle window, uid_t uid);
// The windows of those that are uid's, in their order (asked all at once).
std::vector<WindowHandle> WindowsOfUser(const std::vector<WindowHandle>& windows, uid_t uid);
// Waits until a program just started is ready for input, which for the
// programs started here means it shows a top-level window: at most timeoutMs,
// looking every few milliseconds, and returning at once when processFd (a
// pidfd, or -1 for none) reports that the process has ended. True when the
// process has a window.
bool WaitForInputIdle(int32_t processId, int processFd, int32_t timeoutMs);

// 32-bit CARDINAL properties, named exactly as given ("QAV_FrontendID").
bool SetWindowProperty(WindowHandle window, const std::string& name, uint32_t value);
// Nothing when the window or the property does not exist.
std::optional<uint32_t> GetWindowProperty(WindowHandle window, const std::string& name);
bool RemoveWindowProperty(WindowHandle window, const std::string& name);
// UTF-8 text properties (UTF8_STRING; STRING is read as well).
std::optional<std::string> GetWindowTextProperty(WindowHandle window, const std::string& name);

// Several properties of one window asked together, in one round trip to the
// display: each read gives what GetWindowProperty (a number) or
// GetWindowTextProperty (text) would.
struct WindowPropertyRead {
    std::string name;
    bool text = false;
};
struct WindowPropertyValue {
    std::optional<uint32_t> number;
    std::optional<std::string> text;
};
std::vector<WindowPropertyValue> GetWindowProperties(WindowHandle window, const std::vector<WindowPropertyRead>& reads);

// The window that has the user's attention: the window manager's active
// window, else the top-level window holding the input focus; 0 for none.
WindowHandle ForegroundWindow();
// Asks for the window to become the active window (through the window
// manager when one runs, else by raising it and giving it the focus).
bool SetForegroundWindow(WindowHandle window);
// Iconified (WM_STATE IconicState).
bool IsMinimized(WindowHandle window);
// Maps the window, which also restores an iconified one.
bool ShowWindow(WindowHandle window);

// Sends a numbered message with two parameters to the window's program as a
// client message of type "_QAV_WINDOW_MESSAGE" (data: message, wParam,
// lParam) and waits until the display has delivered it. X has no reply to a
// sent event, so the program's handling is not waited for.
bool SendWindowMessage(WindowHandle window, uint32_t message, uint32_t wParam, uint32_t lParam);

// What the window manager offers for a window of fixed size
// (_MOTIF_WM_HINTS): moving it, and closing it when closable; no resizing,
// minimising or maximising; a frame with a border, a title and the window
// menu, without minimise and maximise buttons. A toolkit writes the property
// itself when it creates the window or changes its flags: write after that,
// through the toolkit's own connection (via) so that this write comes after
// the toolkit's, or through the layer's own connection (via null).
bool SetFixedWindowHints(WindowHandle window, bool closable, xcb_connection_t* via = nullptr);
// The window's _MOTIF_WM_HINTS: flags, functions, decorations, input mode,
// status; nothing when the window has none.
std::optional<std::array<uint32_t, 5>> GetMotifWindowHints(WindowHandle window);
// The bits of _MOTIF_WM_HINTS.
namespace MotifHints {
inline constexpr uint32_t FlagFunctions = 1;
inline constexpr uint32_t FlagDecorations = 2;
inline constexpr uint32_t FunctionAll = 1;
inline constexpr uint32_t FunctionResize = 2;
inline constexpr uint32_t FunctionMove = 4;
inline constexpr uint32_t FunctionMinimize = 8;
inline constexpr uint32_t FunctionMaximize = 16;
inline constexpr uint32_t FunctionClose = 32;
inline constexpr uint32_t DecorAll = 1;
inline constexpr uint32_t DecorBorder = 2;
inline constexpr uint32_t DecorResizeHandle = 4;
inline constexpr uint32_t DecorTitle = 8;
inline constexpr uint32_t DecorMenu = 16;
inline constexpr uint32_t DecorMinimize = 32;
inline constexpr uint32_t DecorMaximize = 64;
}  // namespace MotifHints

// Polite close: WM_DELETE_WINDOW, as a user's click on the close button.
// False (50) when the window does not take part in that protocol.
bool RequestClose(WindowHandle window);

// Sends a signal (SIGTERM, SIGKILL) to the process that owns the window, but
// only when that process is the window's (WindowOfUser for expectedUid) and
// still owns the window at the moment of sending; the process is held by a
// pidfd across the checks, so a pid reused meanwhile cannot be hit.
bool SignalWindowProcess(WindowHandle window, uid_t expectedUid, int signal);

}  // namespace Desktop

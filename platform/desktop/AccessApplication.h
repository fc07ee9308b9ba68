#pragma once
// The automation values of a running Microsoft Access program, as the
// system reads them late-bound by name: "Version", "Build",
// "CurrentProject.FullName" and "hWndAccessApp".
//
// On this desktop an Access program publishes them as properties of its
// main window (a top-level window of class "OMain"):
//
//   _ACCESS_APP_HWNDACCESSAPP   CARDINAL     its main window's id. Publishing
//                                            it registers the object: a window
//                                            without it offers no object.
//   _ACCESS_APP_VERSION         UTF8_STRING  the program version ("11.0")
//   _ACCESS_APP_BUILD           CARDINAL     the build number; absent when the
//                                            program cannot tell (reading
//                                            "Build" then fails)
//   _ACCESS_APP_CURRENTPROJECT_FULLNAME
//                               UTF8_STRING  full path of the open database;
//                                            absent while none is open
//                                            ("CurrentProject" is nothing)
//
// An AccessApplication names the window that published the values and reads
// them afresh on every call, so a value changed by the program or a program
// that has gone away is seen at once.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "DesktopWindows.h"

inline constexpr const char* kAccessAppHwndProperty = "_ACCESS_APP_HWNDACCESSAPP";
inline constexpr const char* kAccessAppVersionProperty = "_ACCESS_APP_VERSION";
inline constexpr const char* kAccessAppBuildProperty = "_ACCESS_APP_BUILD";
inline constexpr const char* kAccessAppFullNameProperty = "_ACCESS_APP_CURRENTPROJECT_FULLNAME";

class AccessApplication {
public:
    using Value = std::variant<std::monostate, int32_t, std::string>;

    explicit AccessApplication(Desktop::WindowHandle publisher) : m_publisher(publisher) {}

    // The window that carries the values.
    Desktop::WindowHandle Publisher() const { return m_publisher; }

    // Nothing when the value cannot be read (the program has gone, or never
    // published it).
    std::optional<std::string> Version() const;
    std::optional<int32_t> Build() const;
    // Nothing while no database is open.
    std::optional<std::string> CurrentProjectFullName() const;
    std::optional<int32_t> hWndAccessApp() const;

    // Late-bound read by one of the four names above; false when the name is
    // unknown or its value cannot be read.
    bool GetValue(const std::string& name, Value& out) const;
    // The published handle (whether the program is still there) and the
    // value of one of the four names, asked together in one request to the
    // display; value stays empty when it cannot be read.
    std::optional<int32_t> ReadWithHandle(const std::string& name, Value& value) const;

private:
    Desktop::WindowHandle m_publisher;
};

namespace Desktop {
// The Access program whose published "hWndAccessApp" equals hWnd: the
// top-level windows are examined front-most first and the first match wins.
// Nothing when no running program has published that handle.
std::optional<AccessApplication> GetAccessApplicationByHwnd(int32_t hWnd);
}  // namespace Desktop

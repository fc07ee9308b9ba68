/*
 * Reads what an Access program publishes as properties of one of its windows, and finds that
 * window from the handle the program reports. The lookup builds an object around the publishing
 * window, and later calls read that window's properties afresh, so a value can be missing at one
 * call and present at the next. Values are read singly, by name, or by name together with the
 * handle.
 */
#include "AccessApplication.h"

std::optional<std::string> AccessApplication::Version() const {
    return Desktop::GetWindowTextProperty(m_publisher, kAccessAppVersionProperty);
}

std::optional<int32_t> AccessApplication::Build() const {
    auto value = Desktop::GetWindowProperty(m_publisher, kAccessAppBuildProperty);
    if (!value) return std::nullopt;
    return static_cast<int32_t>(*value);
}

std::optional<std::string> AccessApplication::CurrentProjectFullName() const {
    return Desktop::GetWindowTextProperty(m_publisher, kAccessAppFullNameProperty);
}

std::optional<int32_t> AccessApplication::hWndAccessApp() const {
    auto value = Desktop::GetWindowProperty(m_publisher, kAccessAppHwndProperty);
    if (!value) return std::nullopt;
    return static_cast<int32_t>(*value);
}

namespace {
// The window property that publishes a value of the given name; nothing for
// a name the program does not publish.
std::optional<Desktop::WindowPropertyRead> PublishedAs(const std::string& name) {
    // The flag says how the property is read: true for text, false for a number, matching the
    // single getters above.
    if (name == "Version") return Desktop::WindowPropertyRead{kAccessAppVersionProperty, true};
    if (name == "Build") return Desktop::WindowPropertyRead{kAccessAppBuildProperty, false};
    if (name == "CurrentProject.FullName") return Desktop::WindowPropertyRead{kAccessAppFullNameProperty, true};
    if (name == "hWndAccessApp") return Desktop::WindowPropertyRead{kAccessAppHwndProperty, false};
    return std::nullopt;
}

// A property that yielded neither text nor number becomes monostate, which the callers take as no
// value.
AccessApplication::Value ValueOf(const Desktop::WindowPropertyValue& read) {
    if (read.text) return *read.text;
    if (read.number) return static_cast<int32_t>(*read.number);
    return std::monostate{};
}
}  // namespace

// On false, for an unknown name or a property that is not there, out keeps its earlier content.
bool AccessApplication::GetValue(const std::string& name, Value& out) const {
    const auto property = PublishedAs(name);
    if (!property) return false;
    const Value value = ValueOf(Desktop::GetWindowProperties(m_publisher, {*property}).front());
    if (std::holds_alternative<std::monostate>(value)) return false;
    out = value;
    return true;
}

std::optional<int32_t> AccessApplication::ReadWithHandle(const std::string& name, Value& value) const {
    const Desktop::WindowPropertyRead handle{kAccessAppHwndProperty, false};
    // Handle and value are asked for in a single call, the handle first. A name without a property
    // asks for the handle twice, so read[1] exists for it too.
    const auto read = Desktop::GetWindowProperties(m_publisher, {handle, PublishedAs(name).value_or(handle)});
    // Unlike in GetValue, value is overwritten in every case: without a published handle it
    // becomes monostate, even if the named property was read.
    value = read[0].number ? ValueOf(read[1]) : AccessApplication::Value{};
    if (!read[0].number) return std::nullopt;
    return static_cast<int32_t>(*read[0].number);
}

namespace Desktop {
std::optional<AccessApplication> GetAccessApplicationByHwnd(int32_t hWnd) {
    if (hWnd == 0) return std::nullopt;
    // An Access program publishes on its main window: that window alone is
    // asked first, so that a poll over several instances does not list the
    // display's windows once more for each.
    const auto mainWindow = static_cast<WindowHandle>(static_cast<uint32_t>(hWnd));
    // The property must hold the very handle asked for; its mere presence is not enough. Going
    // through uint32_t keeps a handle with its top bit set from being sign-extended: -2147483647
    // becomes 0x80000001.
    if (auto own = GetWindowProperty(mainWindow, kAccessAppHwndProperty); own && static_cast<int32_t>(*own) == hWnd)
        return AccessApplication(mainWindow);
    // Reached when the handle's own window does not publish it; the first top-level window that
    // publishes the same number is taken.
    for (const WindowInfo& window : TopLevelWindows()) {
        auto published = GetWindowProperty(window.window, kAccessAppHwndProperty);
        if (published && static_cast<int32_t>(*published) == hWnd) return AccessApplication(window.window);
    }
    return std::nullopt;
}
}  // namespace Desktop

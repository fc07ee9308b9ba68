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

bool AccessApplication::GetValue(const std::string& name, Value& out) const {
    auto assign = [&out](const auto& value) {
        if (!value) return false;
        out = *value;
        return true;
    };
    if (name == "Version") return assign(Version());
    if (name == "Build") return assign(Build());
    if (name == "CurrentProject.FullName") return assign(CurrentProjectFullName());
    if (name == "hWndAccessApp") return assign(hWndAccessApp());
    return false;
}

std::optional<int32_t> AccessApplication::ReadWithHandle(const std::string& name, Value& value) const {
    value = std::monostate{};
    const char* property = name == "Version"                   ? kAccessAppVersionProperty
                           : name == "Build"                   ? kAccessAppBuildProperty
                           : name == "CurrentProject.FullName" ? kAccessAppFullNameProperty
                                                               : kAccessAppHwndProperty;
    const bool text = property == kAccessAppVersionProperty || property == kAccessAppFullNameProperty;
    const auto read = Desktop::GetWindowProperties(m_publisher, {{kAccessAppHwndProperty, false}, {property, text}});
    if (!read[0].number) return std::nullopt;
    if (text && read[1].text) value = *read[1].text;
    else if (!text && read[1].number) value = static_cast<int32_t>(*read[1].number);
    return static_cast<int32_t>(*read[0].number);
}

namespace Desktop {
std::optional<AccessApplication> GetAccessApplicationByHwnd(int32_t hWnd) {
    if (hWnd == 0) return std::nullopt;
    // An Access program publishes on its main window: that window alone is
    // asked first, so that a poll over several instances does not list the
    // display's windows once more for each.
    const auto mainWindow = static_cast<WindowHandle>(static_cast<uint32_t>(hWnd));
    if (auto own = GetWindowProperty(mainWindow, kAccessAppHwndProperty); own && static_cast<int32_t>(*own) == hWnd)
        return AccessApplication(mainWindow);
    for (const WindowInfo& window : TopLevelWindows()) {
        auto published = GetWindowProperty(window.window, kAccessAppHwndProperty);
        if (published && static_cast<int32_t>(*published) == hWnd) return AccessApplication(window.window);
    }
    return std::nullopt;
}
}  // namespace Desktop

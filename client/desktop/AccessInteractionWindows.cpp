/*
 * Finds the user's Access windows, reads the marks set on them as window properties, and gets from
 * a window to its Application object. The searches narrow the display's top-level windows by class
 * and then by owner. The automation calls share one tools object held by GlobalsClient:
 * FindOpenAccessObjectByDBFilename creates it when needed, whereas GetAccessApplication expects it
 * to exist.
 */
#include "AccessInteractionWindows.h"

#include <unistd.h>

#include <QString>

#include "ComRuntime.h"
#include "GlobalsClient.h"
#include "GlobalsErrors.h"
#include "UtilNumbers.h"

namespace AccessInteraction {
namespace {
int32_t Property(Desktop::WindowHandle window, const std::string& name) {
    // A missing property becomes 0, which WithBackup in turn takes as "not set" when it is the
    // backup.
    return static_cast<int32_t>(Desktop::GetWindowProperty(window, name).value_or(0));
}

// A property and its backup: the backup wins when it is set and differs.
int32_t WithBackup(int32_t value, int32_t backup) { return backup != value && backup != 0 ? backup : value; }

// For example, 7 with backup 9 gives 9, 7 with backup 0 gives 7, and 0 with backup 9 gives 9.
int32_t PropertyWithBackup(Desktop::WindowHandle window, const std::string& name) {
    return WithBackup(Property(window, name), Property(window, name + "_Backup"));
}

// Returns a reference to the shared slot itself, so an object created here is the one
// GetAccessApplication finds later.
ComPtr<IQAVTools>& ToolsCreated(const std::string& source) {
    ComPtr<IQAVTools>& tools = GlobalsClient::Tools();
    if (!tools) tools = ComRuntime::CreateObject<IQAVTools>(CLSID_QAVTools, source);
    return tools;
}
}  // namespace

int32_t GetWindowFrontendID(Desktop::WindowHandle window) { return PropertyWithBackup(window, "QAV_FrontendID"); }

int32_t GetWindowFrontendVersionID(Desktop::WindowHandle window) {
    return PropertyWithBackup(window, "QAV_FrontendVersionID");
}

// For example, high 1 and low -1 give 4294967296 + 4294967295 = 8589934591.
int64_t GetWindowStartTick(Desktop::WindowHandle window) {
    return Util::HiLoToCurrency(Property(window, "QAV_StartTick_High"), Property(window, "QAV_StartTick_Low"));
}

WindowMarks GetWindowMarks(Desktop::WindowHandle window) {
    // The positions matter: the at() calls below pick the results by index, so a name added or
    // moved here must be followed there.
    const auto read = Desktop::GetWindowProperties(
        window, {{"QAV_FrontendID"}, {"QAV_FrontendID_Backup"}, {"QAV_FrontendVersionID"},
                 {"QAV_FrontendVersionID_Backup"}, {"QAV_StartTick_High"}, {"QAV_StartTick_Low"}});
    const auto at = [&](size_t i) { return static_cast<int32_t>(read[i].number.value_or(0)); };
    return WindowMarks{WithBackup(at(0), at(1)), WithBackup(at(2), at(3)), Util::HiLoToCurrency(at(4), at(5))};
}

bool IsUsersWindow(Desktop::WindowHandle window) { return Desktop::WindowOfUser(window, ::getuid()); }

std::vector<Desktop::WindowHandle> UsersWindows(const std::vector<Desktop::WindowHandle>& windows) {
    return Desktop::WindowsOfUser(windows, ::getuid());
}

std::vector<Desktop::WindowHandle> GetAccessWindows() {
    std::vector<Desktop::WindowHandle> windows;
    for (const Desktop::WindowInfo& info : Desktop::TopLevelWindows()) {
        if (info.className == "OMain") windows.push_back(info.window);
    }
    return UsersWindows(windows);
}

ComPtr<IAccessApplication> GetAccessApplication(Desktop::WindowHandle window, const std::string& source) {
    ComPtr<IQAVTools>& tools = GlobalsClient::Tools();
    // The tools object is not created here; a caller that has not done so gets error 91.
    if (!tools) RaiseError(91, source, "Object variable or With block variable not set");
    ComPtr<IAccessApplication> application;
    const HRESULT hr = tools->GetAccessApplicationByHwnd(static_cast<int32_t>(window), application.Out());
    if (Failed(hr)) RaiseError(ComRuntime::ErrorFromCall(hr, tools.Get(), IID_IQAVTools, source));
    return application;
}

ComPtr<IAccessApplication> FindOpenAccessObjectByDBFilename(const std::string& filePath) {
    const char* const source = "AccessInteraction.FindOpenAccessObjectByDBFilename";
    try {
        // Called for its effect only: without it GetAccessApplication would raise on the first
        // window.
        ToolsCreated(source);
        // Compared as QString, so that case is also ignored for letters outside ASCII.
        const QString wanted = QString::fromStdString(filePath);
        for (Desktop::WindowHandle window : GetAccessWindows()) {
            ComPtr<IAccessApplication> application = GetAccessApplication(window, source);
            if (!application) continue;
            AutomationValue fullName;
            const HRESULT hr = application->GetValue("CurrentProject.FullName", &fullName);
            // An error on one window ends the whole search: it leaves the loop for the handler
            // below, and later windows are not tried.
            if (Failed(hr)) RaiseError(ComRuntime::ErrorFromCall(hr, application.Get(), IID_IAccessApplication, source));
            if (hr != S_OK) continue;  // no database open
            if (QString::fromStdString(AutomationText(fullName)).compare(wanted, Qt::CaseInsensitive) == 0)
                return application;
        }
    } catch (...) {
        Globals::HandleError(source);
    }
    return {};
}

std::string AutomationText(const AutomationValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* number = std::get_if<int32_t>(&value)) return std::to_string(*number);
    // Any other kind of value, an unset one included, gives empty text.
    return {};
}
}  // namespace AccessInteraction

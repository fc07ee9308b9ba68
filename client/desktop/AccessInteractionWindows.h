#pragma once
// What the per-user helper reads of Access main windows: the system's window
// properties, the user's main windows and the Application object of a window
// (through the process-wide QAVTools object of GlobalsClient).

#include <cstdint>
#include <string>
#include <vector>

#include "ComTypes.h"
#include "DesktopWindows.h"
#include "TessalyTools.h"

namespace AccessInteraction {
// "QAV_FrontendID", unless "QAV_FrontendID_Backup" differs from it and is not
// 0: then the backup. A missing property reads 0.
int32_t GetWindowFrontendID(Desktop::WindowHandle window);
// The same rule on "QAV_FrontendVersionID" and its backup.
int32_t GetWindowFrontendVersionID(Desktop::WindowHandle window);
// "QAV_StartTick_High" * 2^32 + "QAV_StartTick_Low" taken unsigned; 0 without them.
int64_t GetWindowStartTick(Desktop::WindowHandle window);
// The three above at once, asked of the display in one request (a poll over
// every Access window reads them all).
struct WindowMarks {
    int32_t frontendID = 0;
    int32_t frontendVersionID = 0;
    int64_t startTick = 0;
};
WindowMarks GetWindowMarks(Desktop::WindowHandle window);

// The window belongs to a program of this process's user. A display can carry
// several users' programs: another's Access is neither this user's frontend
// nor this user's to touch, whatever its window's properties say.
bool IsUsersWindow(Desktop::WindowHandle window);
// The windows of those that are this user's, in their order.
std::vector<Desktop::WindowHandle> UsersWindows(const std::vector<Desktop::WindowHandle>& windows);

// This user's top-level windows whose class is exactly "OMain", in enumeration order.
std::vector<Desktop::WindowHandle> GetAccessWindows();

// The Application object of an Access main window, null when the program
// offers none; a failed look-up (no QAVTools object, no display) is raised.
ComPtr<IAccessApplication> GetAccessApplication(Desktop::WindowHandle window, const std::string& source);

// The Application object of the first Access program whose open database is
// filePath (compared without regard to case); null when none has it open.
// Errors are reported and give null.
ComPtr<IAccessApplication> FindOpenAccessObjectByDBFilename(const std::string& filePath);

// A value read late-bound, as text (a number in decimal).
std::string AutomationText(const AutomationValue& value);
}  // namespace AccessInteraction

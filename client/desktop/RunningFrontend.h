#pragma once
// One Microsoft Access main window as the per-user helper's poll saw it.

#include <cstdint>
#include <string>

#include "DesktopWindows.h"

struct RunningFrontend {
    Desktop::WindowHandle hWnd = 0;
    int32_t FrontendID = 0;         // the window's properties; 0 without them
    int32_t FrontendVersionID = 0;
    std::string AccessVersion;      // "Version" + "." + "Build"; "" without an Application object
    int64_t StartTick = 0;          // the tick of the start (Util::GetTickCountEx scale); 0 unknown
    std::string FullName;           // the open database; "" when none or no Application object
};

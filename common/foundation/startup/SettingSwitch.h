#pragma once
// The "-setting" switch of both programs, over the program's list of the
// settings a site may change (SiteSetting):
//   -setting                     lists every setting with its value
//   -setting NAME                shows that one
//   -setting NAME VALUE ...      checks the value(s), stores them and shows the
//                                setting; "" removes a setting where it may go
//   -setting NAME -              a secret, read from standard input (without
//                                echo on a terminal); a secret is never taken
//                                from the command line, where others see it
// Names compare without regard to case. After a change the running service
// is told with the setting's control code, so it takes the change at once.

#include <functional>
#include <vector>

#include "ConsoleSwitches.h"
#include "SiteSetting.h"

namespace SettingSwitch {
// The console switch over the program's settings (asked for when it runs).
ConsoleSwitch Make(std::function<std::vector<SiteSetting>()> settings);
}  // namespace SettingSwitch

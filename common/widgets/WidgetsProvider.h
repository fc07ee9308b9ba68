#pragma once
// Connects the foundation's GUI table (GlobalsGui.h) and the error display
// hook to Qt Widgets: the QApplication for interactive roles, message boxes,
// the help window and the error dialog. main() of each program calls it once,
// before Globals::Run.

namespace Widgets {
void InstallWidgetsProvider();
}  // namespace Widgets

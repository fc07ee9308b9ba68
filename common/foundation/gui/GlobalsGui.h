#pragma once
// The gui room: what the foundation shows on a screen without depending on a
// widget library: the GUI provider table and the application object
// (GlobalsGui), message boxes (GlobalsMsgBox), help pages (HTMLHelpModule)
// and bringing a window to the front (ForceFore).
//
// What the foundation needs of a GUI, without depending on one. A service runs
// on QCoreApplication and must never create a widget; the widget library
// (common_widgets) fills this table for programs that have interactive roles,
// and the start-up routine creates the GUI application object only for those
// roles. Everything here degrades to "nothing shown" when the table is empty
// or no GUI application exists.

#include <cstdint>
#include <functional>
#include <string>

class QObject;

struct GuiProvider {
    // Creates the QApplication (argc and argv live as long as the process).
    std::function<void(int& argc, char** argv)> CreateGuiApplication;
    // Shows a message box with the standard style and answer values; centred
    // on the active window when centred is true, else where the system puts it.
    std::function<int32_t(const std::string& prompt, int32_t buttons, const std::string& title, bool centred)>
        ShowMessageBox;
    // Shows a help page (a local HTML file) at an anchor; false when it cannot.
    std::function<bool(const std::string& page, const std::string& anchor)> ShowHelpPage;
};

namespace Globals {
GuiProvider& Gui();

// True when a GUI application object exists (QApplication, not only
// QCoreApplication).
bool GuiApplicationExists();
// A display to show windows on, tested before the GUI application is made
// (Qt ends the process when its platform cannot open one): the platform Qt
// would load needs no display (QT_QPA_PLATFORM=offscreen ...), or a
// connection to its display (X: DISPLAY; Wayland: WAYLAND_DISPLAY) opens.
bool DisplayAvailable();
// TESSALY_AUTO_ANSWER=1: message boxes answer themselves (unattended runs).
bool AutoAnswer();
// Boxes and dialogs may be shown: not the service role, not unattended, and a
// GUI application with a provider exists.
bool CanShowDialogs();

// Creates the application object when none exists yet: QApplication when gui
// is true and the provider can make one (after the check below), else
// QCoreApplication.
void EnsureApplication(bool gui);
// Before Qt opens the X display: when the display would take shared memory
// that it does not share with this process (DisplaySharedMemory), Qt is told
// to draw without (QT_XCB_NO_MITSHM=1), and the log says so. Nothing when
// Qt draws elsewhere or has been told already.
void KeepUnsharedMemoryFromTheDisplay();
// The process's own arguments, for the application object.
void SetProcessArguments(int argc, char** argv);

// The process lives as long as a form is loaded: a form (the service's hidden
// form, an interactive window) registers itself and the process ends when the
// last registered object is destroyed. Windows set Qt::WA_DeleteOnClose so
// that closing them unloads them.
void KeepProcessAlive(QObject* form);
int32_t LoadedForms();
}  // namespace Globals

#include "WidgetsProvider.h"

#include <QApplication>

#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"
#include "HelpWindow.h"
#include "frmError.h"
#include "mMsgBoxEx.h"

namespace Widgets {
void InstallWidgetsProvider() {
    GuiProvider& gui = Globals::Gui();
    gui.CreateGuiApplication = [](int& argc, char** argv) {
        auto* app = new QApplication(argc, argv);
        // The process ends when its last form unloads (Globals::KeepProcessAlive),
        // not when the last visible window closes: a hidden form may remain.
        app->setQuitOnLastWindowClosed(false);
    };
    gui.ShowMessageBox = [](const std::string& prompt, int32_t buttons, const std::string& title, bool centred) {
        return centred ? mMsgBoxEx::MsgBoxEx(prompt, buttons, title, -1, -1)
                       : mMsgBoxEx::PlainMsgBox(prompt, buttons, title);
    };
    gui.ShowHelpPage = [](const std::string& page, const std::string& anchor) {
        return HelpWindow::ShowPage(page, anchor);
    };
    Globals::ErrorDisplayHooks().ShowErrorDialog = frmError::ShowModal;
    Globals::ErrorDisplayHooks().ShowCriticalError = Globals::CriticalErrorBox;
}
}  // namespace Widgets

/*
 * Decides whether dialogs can be shown, creates the Qt application object and ends its event loop
 * when the last tracked form is gone. SetProcessArguments must run before EnsureApplication to
 * have an effect, because the latter does nothing once an application exists.
 */
#include "GlobalsGui.h"

#include "GlobalsState.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <cstdlib>
#include <cstring>

namespace Globals {
namespace {
int g_argc = 0;
char** g_argv = nullptr;
// Qt keeps referring to argc and argv while the application object lives, so the fallback vector
// has static storage.
char g_programName[] = "tessaly";
char* g_defaultArgv[] = {g_programName, nullptr};
int32_t g_loadedForms = 0;

bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}
}  // namespace

GuiProvider& Gui() {
    static GuiProvider provider;
    return provider;
}

bool GuiApplicationExists() {
    const QCoreApplication* app = QCoreApplication::instance();
    // Testing the class by name needs no widgets header here.
    return app != nullptr && app->inherits("QApplication");
}

bool DisplayAvailable() { return EnvSet("QT_QPA_PLATFORM") || EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY"); }

bool AutoAnswer() {
    const char* value = std::getenv("TESSALY_AUTO_ANSWER");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool CanShowDialogs() {
    return !ServiceMode() && !AutoAnswer() && GuiApplicationExists() && Gui().ShowMessageBox != nullptr;
}

void SetProcessArguments(int argc, char** argv) {
    g_argc = argc;
    g_argv = argv;
}

void EnsureApplication(bool gui) {
    if (QCoreApplication::instance() != nullptr) return;
    if (g_argv == nullptr) {
        g_argc = 1;
        g_argv = g_defaultArgv;
    }
    if (gui && Gui().CreateGuiApplication) {
        Gui().CreateGuiApplication(g_argc, g_argv);
        if (QCoreApplication::instance() != nullptr) return;
    }
    // Also reached when the provider is unset or created no application.
    new QCoreApplication(g_argc, g_argv);
}

void KeepProcessAlive(QObject* form) {
    if (form == nullptr) return;
    ++g_loadedForms;
    QObject::connect(form, &QObject::destroyed, [] {
        // With two forms, the first destruction leaves a count of 1 and nothing happens; the
        // second reaches 0 and quits.
        if (--g_loadedForms == 0 && QCoreApplication::instance() != nullptr) {
            // Posted, so that the form's own clean-up finishes first.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                                      Qt::QueuedConnection);
        }
    });
}

int32_t LoadedForms() { return g_loadedForms; }
}  // namespace Globals

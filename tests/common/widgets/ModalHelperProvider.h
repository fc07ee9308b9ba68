#pragma once
// The widget provider as the programs' interactive roles install it, for the
// tests that show boxes and dialogs; removed again when the test ends, so that
// other tests of this program never see a dialog block.
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "WidgetsProvider.h"

struct WidgetsProviderScope {
    WidgetsProviderScope() { Widgets::InstallWidgetsProvider(); }
    ~WidgetsProviderScope() {
        Globals::Gui() = GuiProvider{};
        Globals::ErrorDisplayHooks() = Globals::ErrorDisplay{};
    }
};

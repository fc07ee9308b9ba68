// The widget tests run on one QApplication (offscreen) with the widget
// provider installed, as the programs' interactive roles do.
#include <gtest/gtest.h>

#include <QApplication>

#include "ProgramHooks.h"
#include "WidgetsProvider.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Listing the tests at build time happens without ctest's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Globals::Hooks().ProgramTag = "Test";
    Globals::Hooks().ProgramTitle = "Access Tessaly Test";
    Widgets::InstallWidgetsProvider();
    return RUN_ALL_TESTS();
}

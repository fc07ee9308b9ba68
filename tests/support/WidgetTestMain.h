#pragma once
// The body of every widget test program's main(): the tests run inside one
// QApplication on the offscreen platform (also when the test list is read at
// build time, where no test environment is set).
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

#include "ProgramHooks.h"

inline int RunWidgetTests(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Globals::Hooks().ProgramTitle = "Access Tessaly Test";
    return RUN_ALL_TESTS();
}

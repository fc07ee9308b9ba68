#pragma once
// Points the text log of the test process at a private temporary file and
// resets the process-wide report state around each test.

#include <gtest/gtest.h>

#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsState.h"
#include "ProgramHooks.h"
#include "support/FileText.h"
#include "support/TempDir.h"

class LogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedHooks = Globals::Hooks();
        Globals::SetLogFilePath(m_dir / "Test.log");
        Globals::Role().clear();
        Globals::ServiceMode() = false;
        Globals::ErrorDepth() = 0;
    }
    void TearDown() override {
        Globals::SetLogFilePath("");
        Globals::Hooks() = m_savedHooks;
        Globals::ErrorDisplayHooks() = {};
        Globals::Role().clear();
        Globals::ServiceMode() = false;
        Globals::ErrorDepth() = 0;
    }
    std::string LogText() const { return ReadFileText(m_dir / "Test.log"); }
    std::string LogPath() const { return m_dir / "Test.log"; }

    TempDir m_dir;
    ProgramHooks m_savedHooks;
};

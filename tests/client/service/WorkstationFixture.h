/*
 * Gives each test a temporary machine root and points the environment variable, the log and the
 * frontend folders into it before the test body runs. A handler under test gets the callback from
 * Sink, and its replies collect in m_sent in sending order, ready to be compared as whole values.
 * The log helpers read the file afresh at each call, so they see what was logged up to that
 * moment. TearDown detaches the log and the variable, which outlive the fixture.
 */
#pragma once
// A machine root of its own for in-process tests of the client service's file
// orders: TESSALY_ROOT, the log and the frontend folders inside a temporary
// folder, and the replies that a handler sends, recorded.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ConfinedPaths.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "Registry.h"
#include "UtilPaths.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/MachineRootPlaces.h"

struct SentReply {
    std::string Context;
    std::string Command;
    std::vector<std::string> Params;
    bool operator==(const SentReply&) const = default;
};

// GoogleTest uses this operator to print replies when a comparison fails.
inline std::ostream& operator<<(std::ostream& out, const SentReply& reply) {
    out << reply.Context << " " << reply.Command << " [";
    for (const std::string& param : reply.Params) out << "\"" << param << "\" ";
    return out << "]";
}

class WorkstationFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TESSALY_ROOT", m_root.Path().c_str(), 1);
        Globals::SetLogFilePath(m_root / "Test.log");
        // The depth lives outside the fixture, so it is reset in case an earlier test left it
        // raised.
        Globals::ErrorDepth() = 0;
        ::chmod(m_root.Path().c_str(), 0755);
        m_frontends = MachineRootPlaces::Workstation(m_root.Path()) + "Frontends/";
        m_template = m_frontends + "12/_template/";
        ASSERT_TRUE(Util::CreateLongDirectory(m_template));
    }
    void TearDown() override {
        Globals::SetLogFilePath("");
        ::unsetenv("TESSALY_ROOT");
    }

    // Records what the handler under test sends.
    auto Sink() {
        return [this](const std::string& context, const std::string& command, const std::vector<std::string>& params) {
            m_sent.push_back({context, command, params});
        };
    }
    std::string LogText() const { return ReadFileText(m_root / "Test.log"); }
    // The closing CRLF makes a longer message with the same beginning fail to match.
    bool Logged(const std::string& message) const { return LogText().find("] " + message + "\r\n") != std::string::npos; }
    // The number of log lines whose message begins with start.
    size_t LinesStarting(const std::string& start) const {
        const std::string text = LogText();
        size_t count = 0;
        for (size_t at = text.find("] " + start); at != std::string::npos; at = text.find("] " + start, at + 1)) ++count;
        return count;
    }
    void SetCustomRoots(const std::vector<std::string>& folders) {
        ASSERT_EQ(Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, ConfinedPaths::ClientKey,
                                                  ConfinedPaths::CustomFrontendRoots,
                                                  Reg::RegValue::MultiString(folders)),
                  0);
    }
    static bool Exists(const std::string& path) {
        // lstat does not follow links, so a dangling link counts as existing.
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    }

    TempDir m_root;
    std::string m_frontends;
    std::string m_template;
    std::vector<SentReply> m_sent;
};

#pragma once
// An in-process workstation: a machine root of the test's own (TESSALY_ROOT),
// the client's hooks, the text log in a file of the test, and the workstation
// database made from the built template.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "GlobalsClient.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "ProgramHooks.h"
#include "support/FileText.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"
#include "support/MachineRootPlaces.h"

// A message the code under test sent: command and parameters.
struct Sent {
    std::string cmd;
    std::vector<std::string> params;
    bool operator==(const Sent&) const = default;
};

class ClientFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TESSALY_ROOT", root.Path().c_str(), 1);
        Globals::SetLogFilePath(root / "client.log");
        Globals::Hooks().DatabasePath = GlobalsClient::DatabasePath;
        Globals::Hooks().UpdateDatabaseFormat = GlobalsClient::UpdateDatabaseFormat;
    }
    void TearDown() override {
        Globals::CloseDatabase();
        Globals::Hooks().DatabasePath = nullptr;
        Globals::Hooks().UpdateDatabaseFormat = nullptr;
        Globals::SetLogFilePath(std::string());
        ::unsetenv("TESSALY_ROOT");
    }
    std::string CommonDatabasePath() const { return MachineRootPlaces::Workstation(root.Path()) + "QAVClient.mdb"; }
    // A new workstation: the template copied where the program looks for its
    // database (the template beside this test program is not there).
    void PlaceTemplate() const {
        std::filesystem::create_directories(std::filesystem::path(CommonDatabasePath()).parent_path());
        std::filesystem::copy_file(BinFile("QAVClientTemplate.mdb"), CommonDatabasePath(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    static std::string BinFile(const std::string& name) {
        const char* bin = std::getenv("TESSALY_BIN_DIR");
        return std::string(bin ? bin : ".") + "/" + name;
    }
    std::vector<std::string> LogMessages() const {
        std::vector<std::string> messages;
        for (const auto& line : LogLines(ReadFileText(root / "client.log"))) messages.push_back(LogMessageOf(line));
        return messages;
    }
    bool Logged(const std::string& message) const {
        for (const auto& line : LogMessages())
            if (line == message) return true;
        return false;
    }
    bool LoggedPrefix(const std::string& prefix) const {
        for (const auto& line : LogMessages())
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }

    TempDir root;
};

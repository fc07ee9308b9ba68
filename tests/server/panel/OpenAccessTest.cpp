// Opening a frontend's source in Access from the main window: which installed
// Access is chosen, the refusals, and what Access receives. The window runs
// offscreen; the stand-in Access, copied once per installed version so that
// the record of its argv tells which one ran, shows its window on an Xvfb of
// the test's own. Versions count as installed through their registered open
// command, as on a real machine.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "CurrentRow.h"
#include "DesktopWindows.h"
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GridControl.h"
#include "MainWindowFixture.h"
#include "RegSvr32Module.h"
#include "Registry.h"
#include "clsServerMainFrontend.h"
#include "platform/jet/Database.h"
#include "platform/jet/Field.h"
#include "support/TestProcess.h"
#include "support/XvfbServer.h"

namespace {
std::string ReadIfAny(const std::string& path) {
    try {
        return ReadFileText(path);
    } catch (...) {
        return {};
    }
}

// The file's bytes and modification time, and the names in its folder.
struct FileState {
    std::string bytes;
    std::filesystem::file_time_type written;
    std::set<std::string> folder;
    bool operator==(const FileState&) const = default;
};

FileState StateOf(const std::string& path) {
    FileState state{ReadFileText(path), std::filesystem::last_write_time(path), {}};
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        state.folder.insert(entry.path().filename().string());
    return state;
}
}  // namespace

class OpenAccessTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        ASSERT_TRUE(m_xvfb.Ok()) << m_xvfb.Error();
        ::setenv("TESSALY_STANDIN_LOG", record.c_str(), 1);
        for (const char* name : {"TESSALY_STANDIN_EXIT_CODE", "TESSALY_STANDIN_DELAY_MS",
                                 "TESSALY_STANDIN_NO_AUTOMATION", "TESSALY_TIME_SCALE"})
            ::unsetenv(name);
        Globals::Gui().ShowMessageBox = [this](const std::string& prompt, int32_t style, const std::string&, bool) {
            boxes.push_back({prompt, style});
            return 1;
        };
        Globals::ErrorDisplayHooks().ShowErrorDialog = [this](int32_t, const std::string& source,
                                                               const std::string&, const std::string&) {
            errors.push_back(source);
        };
        PrepareRepository();
        // Access's automation object is looked for through the tools module.
        ASSERT_TRUE(RegSvr32Module::RegisterServer(BinFile("libTessalyTools.so"), true));
        sourceFolder = root / "dev/Orders/";
        std::filesystem::create_directories(sourceFolder);
        sourceFile = sourceFolder + "Orders.mdb";
        MakeSourceDatabase(sourceFile, "08.50");  // made by Access 2000 (9)
    }
    void TearDown() override {
        const pid_t pid = StandInPid();
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        Globals::Gui().ShowMessageBox = nullptr;
        Globals::ErrorDisplayHooks().ShowErrorDialog = nullptr;
        ::unsetenv("TESSALY_STANDIN_LOG");
        MainWindowFixture::TearDown();
    }

    // Back to a machine without Access and a repository without frontends,
    // for the next case of a table.
    void NextCase() {
        CloseWindow();
        const pid_t pid = StandInPid();
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        std::filesystem::remove(record);
        boxes.clear();
        errors.clear();
        for (int32_t version : {2, 7, 8, 9, 10, 11}) {
            Reg::MachineRegistry().DeleteKey(Reg::HKEY_CLASSES_ROOT,
                                             "Access.Application." + std::to_string(version) + "\\shell\\open\\command");
            std::filesystem::remove_all(root / ("Office" + std::to_string(version)));
        }
        for (const char* table : {"FrontendGroups", "FrontendUsers", "FrontendWorkstations", "FrontendFiles", "Frontends"})
            Globals::ExecuteSQL(std::string("DELETE FROM ") + table);
    }

    static void MakeSourceDatabase(const std::string& path, const std::string& accessVersion) {
        auto db = Jet::Database::Create(path);
        db->ExecuteScript("CREATE TABLE Customers (ID INTEGER PRIMARY KEY, Name TEXT(50))");
        db->AppendProperty("AccessVersion", Jet::FieldType::Text, accessVersion);
        db->Close();
    }

    // Registers a copy of the stand-in as the executable of an Access version.
    std::string InstallAccess(int32_t version) {
        const std::string folder = root / ("Office" + std::to_string(version));
        std::filesystem::create_directories(folder);
        const std::string program = folder + "/MSACCESS.EXE";
        std::filesystem::copy_file(STANDIN_ACCESS_PATH, program, std::filesystem::copy_options::overwrite_existing);
        EXPECT_EQ(Reg::MachineRegistry().SetValue(
                      Reg::HKEY_CLASSES_ROOT, "Access.Application." + std::to_string(version) + "\\shell\\open\\command",
                      "", Reg::RegValue::String("\"" + program + "\" \"%1\"")),
                  0);
        return program;
    }

    // Saves a frontend as the editor does (the password encrypted in its row).
    int32_t SaveFrontend(const std::string& allowed, const std::string& workgroup = {}, const std::string& user = {},
                         const std::string& password = {}) {
        clsServerMainFrontend record;
        record.Name = "Orders";
        record.SourcePath = sourceFolder;
        record.SourceFilename = sourceFile;
        record.DesktopIconName = "Orders";
        record.MenuIconName = "Orders";
        record.AllowedAccessVersions.FromString(allowed, ",");
        record.MDWPath = workgroup;
        record.AdminUsername = user;
        record.AdminPassword = password;
        auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = 0");
        return record.SaveToRecordset(*rs, true);
    }

    // The command as the Frontends page gives it: the FrontendID of the
    // list's current row.
    void OpenFromList() {
        ASSERT_NE(OpenWindow(), nullptr);
        const int32_t row = CurrentRow::Of(*window->grdFrontends);
        ASSERT_GT(row, 0);
        window->OpenAccess(static_cast<int32_t>(window->grdFrontends->Value(row, 1).ToLong()));
    }

    std::string Records() const { return ReadIfAny(record); }
    bool HasRecord(const std::string& line) const {
        return ("\n" + Records()).find("\n" + line + "\n") != std::string::npos;
    }
    // The argv the stand-in recorded, in order.
    std::vector<std::string> RecordedArgs() const {
        std::map<int, std::string> args;
        std::istringstream in(Records());
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("argv ", 0) != 0) continue;
            const size_t space = line.find(' ', 5);
            args[std::stoi(line.substr(5, space - 5))] = line.substr(space + 1);
        }
        std::vector<std::string> ordered;
        for (const auto& [index, value] : args) ordered.push_back(value);
        return ordered;
    }
    pid_t StandInPid() const {
        std::istringstream in(Records());
        std::string word;
        pid_t pid = 0;
        while (in >> word)
            if (word == "start") in >> pid;
        return pid;
    }
    Desktop::WindowHandle StandInWindow() const {
        Desktop::WindowHandle window = 0;
        WaitUntil([&] {
            std::istringstream in(Records());
            std::string word;
            while (in >> word)
                if (word == "window") in >> window;
            return window != 0;
        });
        return window;
    }
    std::vector<std::string> Prompts() const {
        std::vector<std::string> prompts;
        for (const auto& box : boxes) prompts.push_back(box.prompt);
        return prompts;
    }

    struct Box {
        std::string prompt;
        int32_t style;
    };
    XvfbServer m_xvfb;
    std::string record = root / "standin.log";
    std::string sourceFolder;
    std::string sourceFile;
    std::vector<Box> boxes;
    std::vector<std::string> errors;
};

TEST_F(OpenAccessTest, TheHighestAllowedInstalledVersionOpensAndOthersAreRefused) {
    struct Case {
        const char* allowed;
        std::vector<int32_t> installed;
        std::optional<int32_t> opens;  // none: refused
    };
    const Case cases[] = {
        {"8,11", {9, 11}, 11},
        {"11,8", {9, 11}, 11},  // the stored order does not matter
        {"8,9,10", {9, 11}, 9},
        {"8,11", {9}, std::nullopt},
        {"8,11", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("allowed ") + c.allowed + ", installed " + std::to_string(c.installed.size()));
        NextCase();
        std::map<int32_t, std::string> programs;
        for (int32_t version : c.installed) programs[version] = InstallAccess(version);
        SaveFrontend(c.allowed);
        OpenFromList();
        EXPECT_TRUE(errors.empty());
        if (c.opens) {
            ASSERT_NE(StandInWindow(), 0u) << Records();
            EXPECT_EQ(RecordedArgs(), (std::vector<std::string>{programs[*c.opens], sourceFile}));
            EXPECT_TRUE(boxes.empty()) << boxes.front().prompt;
        } else {
            EXPECT_EQ(Prompts(), std::vector<std::string>{"The required version of Microsoft Access is not installed."});
            EXPECT_EQ(boxes.front().style, 16);
            EXPECT_EQ(Records(), "");
        }
    }
}

TEST_F(OpenAccessTest, AMovedSourceIsNotFoundAndNothingStarts) {
    InstallAccess(11);
    SaveFrontend("11");
    std::filesystem::rename(sourceFile, root / "Orders.mdb");
    OpenFromList();
    EXPECT_EQ(Prompts(), std::vector<std::string>{"Frontend file not found."});
    EXPECT_EQ(boxes.front().style, 16);
    EXPECT_EQ(Records(), "");
    EXPECT_TRUE(errors.empty());
}

// The lookup accepts only a program that exists, so a registered Access whose
// program was removed counts as not installed: another allowed one opens the
// frontend, and with none the administrator learns that none is installed.
TEST_F(OpenAccessTest, ARemovedRegisteredProgramIsPassedOver) {
    const std::string access9 = InstallAccess(9);
    std::filesystem::remove(InstallAccess(11));
    SaveFrontend("9,11");
    OpenFromList();
    ASSERT_NE(StandInWindow(), 0u) << Records();
    EXPECT_EQ(RecordedArgs().front(), access9);

    NextCase();
    std::filesystem::remove(InstallAccess(11));
    SaveFrontend("11");
    OpenFromList();
    EXPECT_EQ(Prompts(), std::vector<std::string>{"The required version of Microsoft Access is not installed."});
    EXPECT_EQ(Records(), "");
}

TEST_F(OpenAccessTest, WithoutWorkgroupOrLoginAccessGetsTheDatabaseOnly) {
    const std::string program = InstallAccess(11);
    const int32_t id = SaveFrontend("11");
    OpenFromList();
    const Desktop::WindowHandle accessWindow = StandInWindow();
    ASSERT_NE(accessWindow, 0u) << Records();
    EXPECT_EQ(RecordedArgs(), (std::vector<std::string>{program, sourceFile}));
    // The window is marked as the frontend's, of no published version.
    EXPECT_EQ(Desktop::GetWindowProperty(accessWindow, "QAV_FrontendID"), static_cast<uint32_t>(id));
    EXPECT_EQ(Desktop::GetWindowProperty(accessWindow, "QAV_FrontendVersionID"), 0u);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(OpenAccessTest, WorkgroupLoginAndThePasswordAsTypedReachAccessButNotTheLog) {
    const std::string program = InstallAccess(11);
    const std::string workgroup = root / "dev/Orders/sec ure.mdw";
    WriteFileText(workgroup, "workgroup");
    const std::string password = "s3cr\"et /excl x";
    const int32_t id = SaveFrontend("11", workgroup, "Dev Admin", password);
    OpenFromList();
    const Desktop::WindowHandle accessWindow = StandInWindow();
    ASSERT_NE(accessWindow, 0u) << Records();
    EXPECT_EQ(RecordedArgs(), (std::vector<std::string>{program, sourceFile, "/wrkgrp", workgroup, "/user",
                                                        "Dev Admin", "/pwd", password}));
    EXPECT_EQ(Desktop::GetWindowProperty(accessWindow, "QAV_FrontendID"), static_cast<uint32_t>(id));
    EXPECT_TRUE(Logged("Attempting to launch \"Orders\" at \"" + sourceFile + "\" using \"" + program + "\" (ID #" +
                       std::to_string(id) + "/0)."));
    EXPECT_EQ(ReadFileText(root / "server.log").find("s3cr"), std::string::npos);
    EXPECT_TRUE(errors.empty());
}

TEST_F(OpenAccessTest, WithoutAnAllowedListTheSourcesOwnVersionChoosesAndTheSourceStaysAsItWas) {
    struct Case {
        const char* accessVersion;  // the source's "AccessVersion"
        std::vector<int32_t> installed;
        int32_t opens;
    };
    const Case cases[] = {
        {"08.50", {8, 9, 11}, 9},   // its own version
        {"08.50", {8, 10, 11}, 10},  // else the nearest newer one
        {"", {9, 11}, 11},           // of no known version: the newest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accessVersion);
        NextCase();
        std::filesystem::remove(sourceFile);
        MakeSourceDatabase(sourceFile, c.accessVersion);
        std::map<int32_t, std::string> programs;
        for (int32_t version : c.installed) programs[version] = InstallAccess(version);
        SaveFrontend("");
        // A moment later than the file's own time, so a write would show.
        std::filesystem::last_write_time(sourceFile, std::filesystem::last_write_time(sourceFile) -
                                                         std::chrono::hours(1));
        const FileState before = StateOf(sourceFile);
        OpenFromList();
        ASSERT_NE(StandInWindow(), 0u) << Records();
        EXPECT_EQ(RecordedArgs().front(), programs[c.opens]);
        // The stand-in itself writes nothing there; only the choice looked at it.
        EXPECT_TRUE(StateOf(sourceFile) == before);
        EXPECT_TRUE(boxes.empty());
    }
}

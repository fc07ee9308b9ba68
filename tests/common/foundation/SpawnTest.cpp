/*
 * Starts real child processes through Globals::SpawnProcess and Globals::SpawnProcessArgs and
 * checks the returned ids, the log entries and what the child left behind. The children run beside
 * the test, so their files are polled for with a deadline instead of being read straight after the
 * call. The last test keeps the process handle and collects the exit code itself.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "GlobalsErrors.h"
#include "GlobalsSpawn.h"
#include "LogLinesOfThisProcess.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {
bool Contains(const std::vector<std::string>& messages, const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// Existence only shows that the child has created the file; its content may still be on the way.
bool WaitForFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
}  // namespace

TEST(Spawn, MissingProgramLogsTheErrorAndItsText) {
    const std::string line = "/nonexistent/program -a \"b c\"";
    Globals::SpawnedProcess started;
    // Starts at a value other than 0, so the check below proves that a failed start resets the id.
    started.ProcessId = 77;
    EXPECT_FALSE(Globals::SpawnProcess(line, &started));
    EXPECT_EQ(started.ProcessId, 0);
    const auto messages = OwnLogMessages();
    EXPECT_TRUE(Contains(messages, "Error spawning " + line));
    EXPECT_TRUE(Contains(messages, "    Error 2: " + Win32::GetErrorString(2)));
}

TEST(Spawn, StartsFromAnArgumentVectorWithoutAShell) {
    TempDir dir;
    // Were this run by a shell, the ";" and "$(...)" would create "pwned".
    const std::string name = dir / "a; touch pwned; $(touch pwned2)";
    // The quotes keep the name, with its blanks, together as a single argument.
    const std::string line = "/usr/bin/touch " + std::string("\"") + name + "\"";
    Globals::SpawnedProcess started;
    ASSERT_TRUE(Globals::SpawnProcess(line, &started));
    EXPECT_GT(started.ProcessId, 0);
    EXPECT_TRUE(Contains(OwnLogMessages(), "Spawned " + line));
    ASSERT_TRUE(WaitForFile(name));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    // This name is relative, so a shell would have created it in the working directory and not in
    // the temporary folder.
    EXPECT_FALSE(fs::exists("pwned2"));
}

TEST(Spawn, PasswordIsMaskedInTheLog) {
    TempDir dir;
    const std::string secret = "s3cr\"et pass";
    // After "sh -c script" the next word becomes $0, so $1 is the output path, $2 is "/pwd" and $3
    // is the password.
    const std::vector<std::string> argv = {"/bin/sh", "-c", "printf '%s' \"$3\" > \"$1\"", "sh", dir / "pwd",
                                           "/pwd", secret};
    ASSERT_TRUE(Globals::SpawnProcessArgs(argv));
    ASSERT_TRUE(WaitForFile(dir / "pwd"));
    // The program received the password whole ...
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The shell creates the file when it opens the redirection, before printf writes, so the file
    // can exist and still be empty.
    while (ReadFileText(dir / "pwd") != secret && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFileText(dir / "pwd"), secret);
    // ... and the log never saw it.
    const std::string log = ReadFileText(Globals::LogFilePath());
    // Searches just the part before the quote character, which reads the same whether or not the
    // log escapes quotes.
    EXPECT_EQ(log.find("s3cr"), std::string::npos);
    EXPECT_EQ(Globals::MaskCommandLineSecrets("\"C:/x/MSACCESS\" db.mdb /wrkgrp w.mdw /user u /PWD \"a b\""),
              "C:/x/MSACCESS db.mdb /wrkgrp w.mdw /user u /PWD ********");
    EXPECT_EQ(Globals::MaskCommandLineSecrets("prog /user u"), "prog /user u");

    // The failure path logs the command line too, so it needs the same masking.
    EXPECT_FALSE(Globals::SpawnProcess("/nonexistent/access /pwd hidden"));
    EXPECT_EQ(ReadFileText(Globals::LogFilePath()).find("hidden"), std::string::npos);
}

TEST(Spawn, KeptHandleLetsTheCallerWaitForTheExitCode) {
    Globals::SpawnedProcess started;
    ASSERT_TRUE(Globals::SpawnProcessArgs({"/bin/sh", "-c", "exit 5"}, &started, true));
    int status = 0;
    ASSERT_EQ(::waitpid(started.ProcessId, &status, 0), started.ProcessId);
    EXPECT_EQ(WEXITSTATUS(status), 5);
    // With a kept handle the caller owns the descriptor and has to close it.
    if (started.ProcessHandle >= 0) ::close(started.ProcessHandle);
}

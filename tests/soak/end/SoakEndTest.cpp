// The site goes with the soak however the soak ends: a small soak (one
// workstation, a crowd of 20) is ended in the middle of its work, by a kill
// of its caller or of the soak itself, or by its output's reader going away;
// then no process of its namespace, no disk of its server and no folder of
// its machines is left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/FileText.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

std::string Link(const std::string& path) {
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    return error ? std::string() : target.string();
}

// The first child of a process, 0 when it has none.
pid_t ChildOf(pid_t pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

// The child of the soak that is the first process of its PID namespace (the
// soak's other child, its sweeper, stays in the caller's), 0 when none is.
pid_t InitOf(pid_t soak) {
    std::ifstream children("/proc/" + std::to_string(soak) + "/task/" + std::to_string(soak) + "/children");
    const std::string own = Link("/proc/" + std::to_string(soak) + "/ns/pid");
    for (pid_t child = 0; children >> child;)
        if (Link("/proc/" + std::to_string(child) + "/ns/pid") != own) return child;
    return 0;
}

// The processes of the PID namespace (its link text, "pid:[...]").
std::vector<pid_t> ProcessesOf(const std::string& pidNamespace) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (Link(entry.path().string() + "/ns/pid") == pidNamespace) found.push_back(std::stoi(name));
    }
    return found;
}

// The file a loop device is bound to, "" when it is free.
std::string BackingFile(const std::string& device) {
    std::ifstream backing("/sys/block/" + device + "/loop/backing_file");
    std::string file;
    std::getline(backing, file);
    return file;
}

// The loop devices mounted in the process's mount namespace, with the files they are bound to.
std::map<std::string, std::string> MountedLoops(pid_t pid) {
    std::map<std::string, std::string> loops;
    std::ifstream mounts("/proc/" + std::to_string(pid) + "/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        const size_t at = line.find(" /dev/loop");
        if (at == std::string::npos) continue;
        const std::string device = line.substr(at + 6, line.find(' ', at + 1) - at - 6);
        loops[device] = BackingFile(device);
    }
    return loops;
}

// The entries of the temporary folder that the process's environment names
// (its machine root, home, runtime folder...), those of this test left out.
std::set<std::string> TemporaryFoldersOf(pid_t pid) {
    const std::string temporary = fs::temp_directory_path().string() + "/";
    const std::string own = "tessaly-test-" + std::to_string(::getpid()) + "-";
    std::set<std::string> folders;
    std::istringstream environment(ReadFileText("/proc/" + std::to_string(pid) + "/environ"));
    for (std::string variable; std::getline(environment, variable, '\0');) {
        const size_t at = variable.find('=');
        if (at == std::string::npos || variable.compare(at + 1, temporary.size(), temporary) != 0) continue;
        const std::string entry = variable.substr(at + 1 + temporary.size());
        const std::string name = entry.substr(0, entry.find('/'));
        if (!name.empty() && name.rfind(own, 0) != 0) folders.insert(temporary + name);
    }
    return folders;
}

// What the temporary folder holds now.
std::set<std::string> TemporaryEntries() {
    std::set<std::string> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), error))
        entries.insert(entry.path().string());
    return entries;
}

// The temporary folders that the test support of the process made for it (its home).
std::set<std::string> TestFoldersOf(pid_t pid) {
    const std::string prefix = "tessaly-test-" + std::to_string(pid) + "-";
    std::set<std::string> folders;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), error))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) folders.insert(entry.path().string());
    return folders;
}

template <typename Predicate>
bool Within(std::chrono::seconds limit, Predicate done) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// Reads the soak's output until a line holds the text (false at its end or the deadline).
bool ReadUntil(int fd, const std::string& text, std::chrono::seconds limit, std::string& seen) {
    const auto deadline = Clock::now() + limit;
    char chunk[4096];
    while (seen.find(text) == std::string::npos) {
        if (Clock::now() > deadline) return false;
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) return false;
        seen.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

enum class End { KillCaller, KillSoak, CloseOutput };
}  // namespace

TEST(SoakEnd, TheSiteGoesWithTheSoakHoweverItEnds) {
    if (::geteuid() != 0) GTEST_SKIP() << "the soak needs root (its hosts are network namespaces)";
    const struct {
        const char* what;
        End end;
    } cases[] = {
        {"its caller killed", End::KillCaller},
        {"the soak killed", End::KillSoak},
        {"its output closed", End::CloseOutput},
    };
    for (const auto& c : cases) {
        TempDir run;
        // What the temporary folder held before (this checkout among them, when it lies there): not the soak's.
        const std::set<std::string> earlier = TemporaryEntries();
        int output[2];
        ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, (run.Path() + "/stderr").c_str(), O_WRONLY | O_CREAT, 0600);
        std::vector<std::string> args{TESSALY_SOAK_PROGRAM, "--minutes", "10", "--workstations", "1", "--crowd", "20",
                                      "--seed", "5", "--run-folder", run.Path() + "/run"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t caller = 0;
        ASSERT_EQ(posix_spawn(&caller, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);

        std::string seen;
        const bool working = ReadUntil(output[0], "work begins", std::chrono::seconds(300), seen);
        const pid_t init = InitOf(caller);
        const std::string pidNamespace = Link("/proc/" + std::to_string(init) + "/ns/pid");
        const std::vector<pid_t> site = ProcessesOf(pidNamespace);
        const size_t running = site.size();
        // The folders of the soak and of its machines.
        std::set<std::string> folders = TestFoldersOf(caller);
        for (const pid_t pid : site) folders.merge(TemporaryFoldersOf(pid));
        for (const std::string& folder : earlier) folders.erase(folder);
        EXPECT_TRUE(working) << c.what << ": " << seen << ReadFileText(run.Path() + "/stderr");
        // The site runs in the soak's namespace: a server, a workstation's service and helpers, a display, the crowd.
        EXPECT_GE(running, 6u) << c.what;
        // The server's two disks.
        const std::map<std::string, std::string> disks = MountedLoops(ChildOf(init));
        EXPECT_EQ(disks.size(), 2u) << c.what;
        EXPECT_FALSE(folders.empty()) << c.what << ": the machines' folders were not found";

        switch (c.end) {
            case End::KillCaller: ::kill(caller, SIGKILL); break;
            case End::KillSoak: ::kill(ChildOf(init), SIGKILL); break;
            case End::CloseOutput: ::close(output[0]); break;
        }
        EXPECT_TRUE(Within(std::chrono::seconds(180), [&] { return ProcessesOf(pidNamespace).empty(); }))
            << c.what << ": " << ProcessesOf(pidNamespace).size() << " processes of the site left";
        int status = 0;
        ::waitpid(caller, &status, 0);
        if (c.end == End::CloseOutput)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << c.what << ": the soak ended as interrupted";
        else
            ::close(output[0]);
        // The server's disks went with the namespace's mounts.
        EXPECT_TRUE(Within(std::chrono::seconds(30), [&] {
            for (const auto& [device, file] : disks)
                if (BackingFile(device) == file) return false;
            return true;
        })) << c.what;
        // Nothing of it is left in the temporary folder.
        EXPECT_TRUE(Within(std::chrono::seconds(30), [&] {
            for (const std::string& folder : folders)
                if (fs::exists(folder)) return false;
            return true;
        })) << c.what << ": " << [&] {
            std::string left;
            for (const std::string& folder : folders)
                if (fs::exists(folder)) left += " " + folder;
            return left;
        }();
    }
}

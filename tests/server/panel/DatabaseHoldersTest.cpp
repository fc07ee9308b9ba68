// The holders of a database are found from the processes' descriptor links:
// a fixture folder in the shape of /proc stands for the machine's processes.
#include "DatabaseHolders.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FileText.h"
#include "support/TempDir.h"

namespace {
namespace fs = std::filesystem;

struct Process {
    std::string Pid;
    std::string Name;
    std::vector<std::string> Links;  // what its descriptors lead to
};

// <proc>/<pid>/comm and <proc>/<pid>/fd/<n> -> target, as the kernel shows them.
void MakeProcesses(const std::string& proc, const std::vector<Process>& processes) {
    for (const Process& process : processes) {
        const std::string folder = proc + "/" + process.Pid;
        fs::create_directories(folder + "/fd");
        WriteFileText(folder + "/comm", process.Name + "\n");
        for (size_t i = 0; i < process.Links.size(); ++i)
            fs::create_symlink(process.Links[i], folder + "/fd/" + std::to_string(i));
    }
}
}  // namespace

TEST(DatabaseHoldersTest, TheProcessesHoldingTheFileOrItsCompanionsAreFound) {
    TempDir dir;
    const std::string folder = fs::weakly_canonical(dir.Path()).string();
    const std::string database = folder + "/Frontends.mdb";
    WriteFileText(database, "");
    const std::string self = std::to_string(::getpid());
    const std::string proc = dir / "proc";
    MakeProcesses(proc, {
                            {"101", "QAVServer", {"/dev/null", database}},
                            {"102", "sqlite3", {"socket:[4711]", database + "-wal"}},
                            {"103", "panel", {database + "-shm", database + "-journal"}},
                            {"104", "other", {folder + "/Frontends.mdb.bak", folder, "pipe:[12]"}},
                            {"105", "none", {}},
                            {self, "myself", {database}},
                            {"self", "alias", {database}},
                        });
    fs::create_directories(proc + "/sys/fd");  // not a process

    const std::vector<DatabaseHolders::Holder> holders = DatabaseHolders::Find(database, proc);
    std::vector<std::string> found;
    for (const DatabaseHolders::Holder& holder : holders) found.push_back(DatabaseHolders::Describe(holder));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"QAVServer (process 101)", "panel (process 103)",
                                               "sqlite3 (process 102)"}));
    // Through a link to its folder the file is the same file.
    const std::string linked = dir / "linked";
    fs::create_directory_symlink(folder, linked);
    EXPECT_EQ(DatabaseHolders::Find(linked + "/Frontends.mdb", proc).size(), 3u);
    EXPECT_TRUE(DatabaseHolders::Find(folder + "/Other.mdb", proc).empty());
}

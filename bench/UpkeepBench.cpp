// The server's upkeep switches on a repository of 1 GiB, with the real
// service running on it (a machine root of its own): 8 frontends of 2
// versions, each version one file of 48 MiB and 40 of 400 KiB.
//  - QAVServer -backup beside what an administrator typed before it: the
//    stock sqlite3 shell's ".backup" of the repository database and of the
//    settings, then tar of the version folders; both with their files on
//    the disk (the backup flushes what it wrote, so the recipe's files are
//    flushed too: `sync` of them), and the recipe without that as well.
//  - QAVServer -check beside `md5sum -c` of the same files (the recipe's
//    check).
// Every file is read once before the rounds (a warm cache for both sides).
// Best of the rounds; targets: each ratio <= 1.2.
//
// Usage: bench_upkeep [rounds, default 3]
// BENCH_WRAP: a command line the backup runs under, to see where its time
// goes (`strace -f -c -w -o FILE`, `perf record -e cpu-clock -g -o FILE`).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Md5Digest.h"
#include "ServerMachine.h"
#include "platform/jet/Database.h"
#include "support/NssWrapper.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFrontends = 8;
constexpr int kVersions = 2;
constexpr size_t kBigFile = size_t{48} << 20;
constexpr int kSmallFiles = 40;
constexpr size_t kSmallFile = size_t{400} << 10;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

std::string Load() { return RunCommand("uptime | sed 's/.*load average/load average/'"); }

// One file of random bytes; its digest.
std::string WriteFile(const std::string& path, std::mt19937& random, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const uint32_t value = random();
        std::memcpy(&bytes[i], &value, 4);
    }
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return Md5Digest::HexOf(bytes);
}

// The versions' rows and files, as a publish leaves them.
int64_t Fill(const std::string& database) {
    const std::string repository = fs::path(database).parent_path().string() + "/";
    auto db = Jet::Database::Open(database);
    std::mt19937 random(93);
    int64_t bytes = 0;
    db->BeginTrans();
    for (int f = 1; f <= kFrontends; ++f) {
        db->Execute("INSERT INTO Frontends (FrontendID, FrontendName) VALUES (?, ?)",
                    {int64_t{f}, "Frontend " + std::to_string(f)});
        for (int v = 0; v < kVersions; ++v) {
            db->Execute("INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber, Released) VALUES (?, ?, 1)",
                        {int64_t{f}, "1." + std::to_string(v)});
            int64_t version = 0;
            db->ForEachRow("SELECT max(FrontendVersionID) FROM FrontendVersions", {},
                           [&](const std::vector<Jet::Value>& row) {
                               version = Jet::ToLong(row[0]);
                               return false;
                           });
            const std::string folder = repository + std::to_string(f) + "/" + std::to_string(version) + "/";
            std::vector<std::pair<std::string, size_t>> files = {{"App.mdb", kBigFile}};
            for (int s = 0; s < kSmallFiles; ++s) files.emplace_back("Forms/form" + std::to_string(s) + ".bin", kSmallFile);
            for (const auto& [name, size] : files) {
                const std::string md5 = WriteFile(folder + name, random, size);
                db->Execute("INSERT INTO FrontendVersionFiles (FrontendVersionID, Filename, fileSize, MD5Hash) "
                            "VALUES (?, ?, ?, ?)",
                            {version, name, static_cast<int64_t>(size), md5});
                bytes += static_cast<int64_t>(size);
            }
        }
    }
    db->CommitTrans();
    db->Close();
    return bytes;
}

double Timed(const std::string& command) {
    const auto start = Clock::now();
    int status = -1;
    RunCommand(command, &status);
    const double seconds = Seconds(start);
    if (status != 0) std::printf("  FAILED (%d): %s\n", status, command.c_str());
    return seconds;
}

struct Best {
    double seconds = 1e9;
    void Take(double s) { seconds = std::min(seconds, s); }
};
}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    std::printf("bench_upkeep: %s", Load().c_str());
    ServerMachine server;
    if (!server.Start()) {
        std::printf("the service did not start:\n%s\n", server.Log().c_str());
        return 1;
    }
    const std::string database = server.DatabaseFile();
    const std::string repository = fs::path(database).parent_path().string();
    const int64_t bytes = Fill(database);
    const std::string root = server.Machine().Root();
    const std::string env = "env TESSALY_ROOT=" + ShellQuote(root) + " TESSALY_SERVER_PORT=" + std::to_string(server.Port()) +
                            " TESSALY_LOCAL_PORT=" + std::to_string(server.Machine().LocalPort()) + " ";
    const std::string program = env + ShellQuote(server.Machine().BinDir() + "/QAVServer");
    const std::string hive = root + "/etc/access-tessaly/HKLM.db";
    const std::string list = root + "/md5sums";
    RunCommand("cd " + ShellQuote(repository) + " && find . -type f ! -name 'Frontends.mdb*' -exec md5sum {} + > " +
               ShellQuote(list));  // the list md5sum -c checks, and a warm cache
    std::printf("repository: %.0f MiB in %d files\n", static_cast<double>(bytes) / (1 << 20),
                kFrontends * kVersions * (1 + kSmallFiles));

    Best ours, recipe, recipeSynced, check, md5sum;
    for (int round = 0; round < rounds; ++round) {
        const std::string backup = root + "/backup";
        fs::remove_all(backup);
        const char* wrap = std::getenv("BENCH_WRAP");
        ours.Take(Timed(std::string(wrap ? wrap : "") + " " + program + " -backup " + ShellQuote(backup)));
        fs::remove_all(backup);
        fs::create_directories(backup);
        const std::string typed =
            "sqlite3 " + ShellQuote(database) + " \".backup '" + backup + "/Frontends.mdb'\" && sqlite3 " +
            ShellQuote(hive) + " \".backup '" + backup + "/HKLM.db'\" && tar -C " + ShellQuote(repository) +
            " --exclude='./Frontends.mdb*' -cf " + ShellQuote(backup + "/versions.tar") + " .";
        recipe.Take(Timed(typed));
        fs::remove_all(backup);
        fs::create_directories(backup);
        recipeSynced.Take(Timed(typed + " && sync " + ShellQuote(backup) + "/* " + ShellQuote(backup)));
        fs::remove_all(backup);
        check.Take(Timed(program + " -check > /dev/null"));
        md5sum.Take(Timed("cd " + ShellQuote(repository) + " && md5sum --quiet -c " + ShellQuote(list)));
    }
    std::printf("best of %d rounds\n", rounds);
    std::printf("QAVServer -backup:                      %6.2f s\n", ours.seconds);
    std::printf("sqlite3 .backup + tar, files synced:    %6.2f s   ratio %.2f (target <= 1.2)\n", recipeSynced.seconds,
                ours.seconds / recipeSynced.seconds);
    std::printf("sqlite3 .backup + tar, left in cache:   %6.2f s   ratio %.2f\n", recipe.seconds,
                ours.seconds / recipe.seconds);
    std::printf("QAVServer -check:                       %6.2f s\n", check.seconds);
    std::printf("md5sum -c:                              %6.2f s   ratio %.2f (target <= 1.2)\n", md5sum.seconds,
                check.seconds / md5sum.seconds);
    std::printf("bench_upkeep: %s", Load().c_str());
    return 0;
}

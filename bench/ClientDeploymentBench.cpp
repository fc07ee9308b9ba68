// Users' copies of a 100 MiB version (a 90 MiB database and 50 files of
// 10 MiB in all) made for 20 users under USER_PROFILE (in their homes, by a
// helper process with each user's identity) and for 20 users under PROGRAM_FILES (by
// the service on descriptors). Prints the total time, MiB/s, the ratio to cp
// plus md5sum of the same bytes and to a plain copy that hashes on the way,
// the longest deployment (the service's event loop waits for it), the cost of
// one child's work (a run on the helper kept for the account, and on a new
// helper, beside a bare fork, _exit and wait of the same process, the least
// any new process costs here), and the peak RSS. Targets: at most 1.3 x
// (cp + md5sum), 1.1 x hashing while copying, RSS below 64 MiB, at most 5 ms
// per child.
//
// Needs root (the users' identities and the admin group's files). The users
// are nss_wrapper accounts with homes in the bench's own folder.
//
//   bench_client_deployment [users]   (default 20)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "AsUser.h"
#include "FrontendCache.h"
#include "FrontendDeploy.h"
#include "GlobalsClient.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "Md5Digest.h"
#include "ProgramHooks.h"
#include "UtilIdentity.h"
#include "support/MachineRootPlaces.h"
#include "support/NssWrapper.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr uint32_t kFirstUid = 6001;
constexpr size_t kMiB = 1024 * 1024;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string Login(int n) { return "benchuser" + std::to_string(n); }

// Starts the program again with accounts of its own whose homes lie in root.
void UseBenchAccounts(char** argv, const std::string& root, int users) {
    std::ofstream passwd(root + "/passwd");
    std::ofstream group(root + "/group");
    passwd << "root:x:0:0:root:/root:/bin/sh\n";
    group << "root:x:0:\n";
    for (int n = 0; n < users; ++n) {
        const std::string id = std::to_string(kFirstUid + n);
        const std::string home = root + "/home/" + Login(n);
        passwd << Login(n) << ":x:" << id << ":" << id << "::" << home << ":/bin/sh\n";
        group << Login(n) << ":x:" << id << ":\n";
        fs::create_directories(home);
        if (::chown(home.c_str(), kFirstUid + n, kFirstUid + n) != 0) std::perror("chown");
    }
    passwd.close();
    group.close();
    RestartWithNssFolder(argv, root);
}

// Random bytes written a MiB at a time, so that the bench's own memory stays small.
void WriteRandomFile(const std::string& path, size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> chunk(kMiB / 8);
    for (size_t done = 0; done < size; done += kMiB) {
        for (uint64_t& value : chunk) value = random();
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(std::min(kMiB, size - done)));
    }
}

// The version's files: the database and 49 more of 10 MiB in all.
std::vector<std::pair<std::string, size_t>> VersionFiles() {
    std::vector<std::pair<std::string, size_t>> files{{"orders.mdb", 90 * kMiB}};
    for (int i = 0; i < 49; ++i) files.emplace_back("lib/part" + std::to_string(i) + ".bin", 10 * kMiB / 49);
    return files;
}

// A cached version of the frontend with the given destination.
void CacheVersion(const std::string& templateFolder, int32_t frontend, int32_t version, const std::string& destination) {
    FrontendCache::Events events;
    events.Reply = [](const std::string& cmd, const std::vector<std::string>& params) {
        std::fprintf(stderr, "unexpected %s %s\n", cmd.c_str(), params.empty() ? "" : params.back().c_str());
    };
    events.Invalid = [] { std::fprintf(stderr, "invalid\n"); };
    FrontendCache::Version row;
    row.FrontendID = frontend;
    row.FrontendVersionID = version;
    row.FrontendName = "Orders";
    row.FrontendLocation = templateFolder;
    row.FrontendFilename = "orders.mdb";
    row.FriendlyVersionNumber = "1.0";
    row.DestinationLocation = destination == "USER_PROFILE" ? 1 : 2;
    row.FileCount = 50;
    FrontendCache::AddFrontendVersion(row);
    for (const auto& [name, size] : VersionFiles())
        FrontendCache::AddFrontendVersionFile(frontend, version, name, events);
}

// The same bytes copied by cp, then read by md5sum, once per user.
double CpAndMd5sum(const std::string& source, const std::string& root, int users) {
    ::sync();
    const auto start = Clock::now();
    for (int n = 0; n < users; ++n) {
        const std::string target = root + "/cp/" + std::to_string(n);
        const std::string command = "mkdir -p '" + target + "' && cp -r '" + source + ".' '" + target +
                                    "/' && find '" + target + "' -type f -exec md5sum {} + >/dev/null";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cp failed\n");
    }
    const double seconds = Seconds(start);
    fs::remove_all(root + "/cp");
    return seconds;
}

// A plain copy that hashes what it reads, once per user.
double CopyWhileHashing(const std::string& source, const std::string& root, int users) {
    std::vector<char> buffer(1 << 20);
    ::sync();
    const auto start = Clock::now();
    for (int n = 0; n < users; ++n) {
        for (const auto& [name, size] : VersionFiles()) {
            const std::string target = root + "/plain/" + std::to_string(n) + "/" + name;
            fs::create_directories(fs::path(target).parent_path());
            const int in = ::open((source + name).c_str(), O_RDONLY);
            const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            Md5Digest digest;
            ssize_t got = 0;
            while ((got = ::read(in, buffer.data(), buffer.size())) > 0) {
                digest.Append(buffer.data(), static_cast<size_t>(got));
                if (::write(out, buffer.data(), static_cast<size_t>(got)) != got) std::fprintf(stderr, "write\n");
            }
            digest.Finish();
            ::close(in);
            ::close(out);
        }
    }
    const double seconds = Seconds(start);
    fs::remove_all(root + "/plain");
    return seconds;
}

struct Run {
    double Total = 0;
    double Longest = 0;
    int Failures = 0;
};

Run DeployToAll(int32_t version, int users) {
    ::sync();  // each phase starts with nothing of the last one left to write
    Run run;
    FrontendCache::Events events;
    events.Reply = [&run](const std::string& cmd, const std::vector<std::string>& params) {
        ++run.Failures;
        std::fprintf(stderr, "%s %s\n", cmd.c_str(), params.size() > 1 ? params[1].c_str() : "");
    };
    events.Invalid = [&run] { ++run.Failures; };
    const auto start = Clock::now();
    for (int n = 0; n < users; ++n) {
        const auto one = Clock::now();
        FrontendDeploy::FrontendVersionDeploy(version, Util::FullUsernameOf(Login(n)), true, "FRONTEND_DEPLOY", events);
        run.Longest = std::max(run.Longest, Seconds(one));
    }
    run.Total = Seconds(start);
    return run;
}

// The least a child of this process costs: fork, _exit at once, wait.
double BareForkMs(int children) {
    const auto start = Clock::now();
    for (int i = 0; i < children; ++i) {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        int status = 0;
        while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return Seconds(start) * 1000 / children;
}

// The largest peak RSS among this process's children now running (the
// helpers kept for the accounts), in MiB. A spawned child's own rusage counts
// the parent's memory it shared until its exec, so it is read from /proc.
double LargestHelperPeakMiB() {
    double largest = 0;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ignored)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;) {
            std::ifstream status("/proc/" + std::to_string(child) + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("VmHWM:", 0) == 0) largest = std::max(largest, std::atof(line.c_str() + 6) / 1024);
        }
    }
    return largest;
}

void Print(const char* what, const Run& run, int users, double cp, double plain) {
    const double mib = 100.0 * users;
    std::printf("%-13s %d users: %.2f s, %.0f MiB/s, %.2f x (cp + md5sum), %.2f x hashing while copying, "
                "longest deployment (event-loop stall) %.0f ms%s\n",
                what, users, run.Total, mib / run.Total, run.Total / cp, run.Total / plain, run.Longest * 1000,
                run.Failures ? " (FAILURES)" : "");
}
}  // namespace

int main(int argc, char** argv) {
    const int users = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    if (::geteuid() != 0) {
        std::printf("bench_client_deployment needs root (the users' identities and the admin group's files)\n");
        return 0;
    }
    if (NssWrapperFolder().empty()) {
        char folderName[] = "/var/tmp/tessaly-bench-XXXXXX";
        if (::mkdtemp(folderName) == nullptr) return 1;
        ::chmod(folderName, 0755);
        UseBenchAccounts(argv, folderName, users);
    }
    const std::string root = NssWrapperFolder();
    ::setenv("TESSALY_ROOT", root.c_str(), 1);
    Globals::SetLogFilePath(root + "/client.log");
    Globals::Hooks().DatabasePath = GlobalsClient::DatabasePath;
    Globals::Hooks().UpdateDatabaseFormat = GlobalsClient::UpdateDatabaseFormat;
    const std::string client = MachineRootPlaces::Workstation(root);
    fs::create_directories(client);
    fs::copy_file(std::string(TESSALY_BENCH_BIN_DIR) + "/QAVClientTemplate.mdb", client + "QAVClient.mdb");
    Globals::InitializeDatabase();

    const std::string templateFolder = client + "Frontends/12/_template/57/";
    unsigned seed = 1;
    for (const auto& [name, size] : VersionFiles()) {
        fs::create_directories(fs::path(templateFolder + name).parent_path());
        WriteRandomFile(templateFolder + name, size, seed++);
    }
    CacheVersion(templateFolder, 12, 57, "USER_PROFILE");
    CacheVersion(templateFolder, 13, 58, "PROGRAM_FILES");
    for (int n = 0; n < users; ++n) {
        const std::string home = root + "/home/" + Login(n) + "/";
        Globals::ExecuteSQL(
            "INSERT INTO UserPaths (FullUsername, LocalSettingsAppDataPath, DesktopPath, StartMenuPath) "
            "VALUES (?, ?, ?, ?)",
            {Util::FullUsernameOf(Login(n)), home + ".local/share/", home + "Desktop/",
             home + ".local/share/applications/"});
    }

    const Run home = DeployToAll(57, users);
    const Run shared = DeployToAll(58, users);

    // One run as a user doing nothing much: on the helper kept for the
    // account (as the runs of a deployment go), and on a new helper each
    // time (the first run of a burst).
    AsUser::Account account;
    AsUser::AccountOfUid(kFirstUid, account);
    AsUser::Item look;
    look.What = AsUser::Action::MakeFolders;
    const int children = 100;
    auto start = Clock::now();
    for (int i = 0; i < children; ++i) AsUser::Run(account, {look});
    const double perChild = Seconds(start) * 1000 / children;
    const double helperPeak = LargestHelperPeakMiB();
    double newHelpers = 0;
    for (int i = 0; i < children; ++i) {
        AsUser::EndIdleHelpers();
        start = Clock::now();
        AsUser::Run(account, {look});
        newHelpers += Seconds(start);
    }
    AsUser::EndIdleHelpers();
    const double perNewHelper = newHelpers * 1000 / children;
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    const double bareFork = BareForkMs(children);

    const double cp = CpAndMd5sum(templateFolder, root, users);
    const double plain = CopyWhileHashing(templateFolder, root, users);
    std::printf("100 MiB version, %d users; cp + md5sum %.2f s, hashing while copying %.2f s\n", users, cp, plain);
    Print("USER_PROFILE", home, users, cp, plain);
    Print("PROGRAM_FILES", shared, users, cp, plain);
    std::printf("one child (a run on the helper kept for the account): %.2f ms (target at most 5 ms); on a new "
                "helper %.2f ms; a bare fork and wait of this process %.2f ms; %s\n",
                perChild, perNewHelper, bareFork, perChild <= 5 ? "target met" : "target NOT MET");
    std::printf("peak RSS: service %.1f MiB, a helper %.1f MiB (target < 64 MiB)\n", self.ru_maxrss / 1024.0,
                helperPeak);
    Globals::ShutdownDatabase();
    fs::remove_all(root);
    return 0;
}

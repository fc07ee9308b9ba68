// Publishing a version of 1 GiB (one file of 512 MiB and 5,000 of 100 KiB in
// 50 folders, in the build folder's file system) into a repository on the
// same file system, in process and offscreen: the release steps with the
// copy dialog, the read-back and the short transaction, from the call of the
// steps to the notice to the service. Against
// `cp -r --reflink=never <src>/. <dst>/ && find <dst> -type f -exec md5sum {} +`,
// timed around the child.
//
// Each figure is the median of 5 timed publishes (each a new version) after
// one untimed publish (a warm cache); the parts of each are printed.
// Target: the publish <= 1.5 x the baseline.
//
// Usage: bench_panel_publish [rounds, default 5]
#include <QApplication>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "ProgramHooks.h"
#include "VersionPublishing.h"
#include "clsServerMainFrontend.h"
#include "frmCopyFiles.h"
#include "platform/jet/Database.h"
#include "platform/jet/Field.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kBigFile = size_t{512} << 20;
constexpr int kFolders = 50;
constexpr int kFilesPerFolder = 100;
constexpr size_t kSmallFile = 100 << 10;

void WriteFile(const std::string& path, const std::string& block, size_t size) {
    std::ofstream out(path, std::ios::binary);
    for (size_t done = 0; done < size; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
}

// The source folder; answers the extra files (all but the main database).
std::vector<std::string> MakeSource(const std::string& root) {
    std::mt19937 random(46);
    std::string block(1 << 20, '\0');
    for (char& c : block) c = static_cast<char>(random());
    fs::create_directories(root);
    // The main database is a small real one (the release checks open it);
    // the big file travels as an extra file.
    auto db = Jet::Database::Create(root + "/App.mdb");
    db->ExecuteScript("CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Customer TEXT(50))");
    db->AppendProperty("AccessVersion", Jet::FieldType::Text, std::string("08.50"));
    db->Close();
    WriteFile(root + "/Big.bin", block, kBigFile);
    std::vector<std::string> extra{"Big.bin"};
    for (int folder = 0; folder < kFolders; ++folder) {
        const std::string dir = "f" + std::to_string(folder);
        fs::create_directories(root + "/" + dir);
        for (int file = 0; file < kFilesPerFolder; ++file) {
            const std::string name = dir + "/file" + std::to_string(file) + ".bin";
            WriteFile(root + "/" + name, block.substr(static_cast<size_t>(file) * 997, kSmallFile), kSmallFile);
            extra.push_back(name);
        }
    }
    return extra;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool RunBaseline(const std::string& source, const std::string& destination) {
    fs::remove_all(destination);
    fs::create_directories(destination);
    ::sync();
    const std::string command = "cp -r --reflink=never '" + source + "/.' '" + destination +
                                "/' && find '" + destination + "' -type f -exec md5sum {} + >/dev/null";
    const pid_t child = ::fork();
    if (child == 0) {
        ::execlp("sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string root = std::string(TESSALY_BENCH_BUILD_DIR) + "/bench-publish";
    fs::remove_all(root);
    const std::string source = root + "/dev/App";
    const std::vector<std::string> extra = MakeSource(source);

    ::setenv("TESSALY_ROOT", root.c_str(), 1);
    const std::string repository = root + "/repository/";
    fs::create_directories(repository);
    fs::copy_file(std::string(TESSALY_BENCH_BIN_DIR) + "/QAVServerTemplate.mdb", repository + "Frontends.mdb");
    GlobalsServer::SetRepositoryPath(repository);
    Globals::SetLogFilePath(root + "/panel.log");
    Globals::Hooks().DatabasePath = GlobalsServer::DatabasePath;
    Globals::Hooks().UpdateDatabaseFormat = GlobalsServer::UpdateDatabaseFormat;
    Globals::InitializeDatabase();
    int32_t frontendID = 0;
    {
        clsServerMainFrontend record;
        record.Name = "Bench";
        record.SourcePath = source + "/";
        record.SourceFilename = source + "/App.mdb";
        record.DesktopIconName = "Bench";
        record.MenuIconName = "Bench";
        auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = 0");
        frontendID = record.SaveToRecordset(*rs, true);
    }

    Clock::time_point start;
    double notified = 0;
    VersionPublishing::Host host;
    host.CurrentFrontendID = [&] { return frontendID; };
    host.CurrentVersionRow = [] { return 0; };
    host.CanEditVersion = [] { return false; };
    host.LoadFrontend = [](int32_t id) {
        auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?", {int64_t{id}});
        auto frontend = std::make_unique<clsServerMainFrontend>();
        frontend->LoadFromRecordset(*rs);
        return frontend;
    };
    // The administrator publishes the version offered with every extra file;
    // the clock starts when the dialog answers, at the call of the steps.
    host.ShowVersionDialog = [&](clsServerMainFrontend& frontend, const clsServerMainFrontendVersion& shown, bool) {
        clsServerMainFrontendVersion entered = shown.Clone();
        entered.Released = true;
        frontend.SourceFiles = StringVector();
        for (const auto& name : extra) frontend.SourceFiles.Add(name);
        start = Clock::now();
        return std::optional<clsServerMainFrontendVersion>(entered);
    };
    host.ShowVersions = [](const std::vector<clsServerMainFrontendVersion>&, int32_t) {};
    host.FrontendUpdated = [&](int32_t) { notified = Seconds(start); };
    host.RefreshVersions = [] {};
    host.RepositoryPath = [&] { return repository; };
    host.Copier = [](const StringVector& sources, const StringVector& destinations, std::vector<CopiedFile>& copied,
                     CopyFailure& failure) {
        frmCopyFiles dialog;
        dialog.SetTakeDigests(true);
        const bool done = dialog.ShowModal_ManySourceManyDest(sources, destinations, true, false);
        copied = dialog.CopiedFiles();
        failure = dialog.Failure();
        return done;
    };
    VersionPublishing publishing(host);

    std::printf("publish of 1 GiB (1 x 512 MiB, 5,000 x 100 KiB), %d rounds after one untimed\n", rounds);
    std::vector<double> totals, copies, readBacks, transactions;
    for (int round = 0; round <= rounds; ++round) {
        ::sync();
        notified = 0;
        publishing.NewFrontendVersion();
        if (notified == 0) {
            std::fprintf(stderr, "bench: the publish failed (see %s/panel.log)\n", root.c_str());
            return 1;
        }
        const auto& parts = publishing.LastReleaseTimings();
        std::printf("  %s %7.3f s  copy %7.3f  read-back %7.3f  transaction %6.3f\n", round == 0 ? "warm " : "timed",
                    notified, parts.CopyMs / 1000.0, parts.ReadBackMs / 1000.0, parts.TransactionMs / 1000.0);
        std::fflush(stdout);
        if (round == 0) continue;
        totals.push_back(notified);
        copies.push_back(parts.CopyMs / 1000.0);
        readBacks.push_back(parts.ReadBackMs / 1000.0);
        transactions.push_back(parts.TransactionMs / 1000.0);
    }
    const double publish = Median(totals);
    std::vector<double> baselines;
    const std::string destination = root + "/baseline";
    RunBaseline(source, destination);  // warm
    for (int round = 0; round < rounds; ++round) {
        const auto t = Clock::now();
        if (!RunBaseline(source, destination)) return 1;
        baselines.push_back(Seconds(t));
    }
    const double baseline = Median(baselines);
    std::printf("publish median %.3f s (copy %.3f, read-back %.3f, transaction %.3f)\n", publish, Median(copies),
                Median(readBacks), Median(transactions));
    std::printf("cp + md5sum    %.3f s\n", baseline);
    std::printf("ratio %.2f (target <= 1.50): %s\n", publish / baseline, publish / baseline <= 1.5 ? "met" : "NOT met");
    fs::remove_all(root);
    return 0;
}

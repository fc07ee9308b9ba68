// The workstation's report of what it holds: 1,000 cached versions of 20
// files each, every file looked at on disk (only its length is read).
// Prints the time of one report; the target is below 200 ms.
//
//   bench_client_report [rows] [files per row]   (default 1000 20)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "CurrentFrontends.h"
#include "GlobalsClient.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "ProgramHooks.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Arguments pass through atoi, so text that is not a number counts as 0 and gives a run without
// rows or files.
int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int files = argc > 2 ? std::atoi(argv[2]) : 20;
    // mkdtemp overwrites the trailing XXXXXX in place, so the name has to be a writable array and
    // not a pointer to a literal.
    char folderName[] = "/tmp/tessaly-bench-XXXXXX";
    if (::mkdtemp(folderName) == nullptr) return 1;
    const std::string root = folderName;
    const std::string database = root + "/QAVClient.mdb";
    fs::copy_file(std::string(TESSALY_BENCH_BIN_DIR) + "/QAVClientTemplate.mdb", database);
    Globals::SetLogFilePath(root + "/client.log");
    // The hooks are set before InitializeDatabase runs below. The lambda keeps its own copy of the
    // path.
    Globals::Hooks().DatabasePath = [database] { return database; };
    Globals::Hooks().UpdateDatabaseFormat = GlobalsClient::UpdateDatabaseFormat;

    // One folder of files that every row names.
    const std::string folder = root + "/tpl/";
    fs::create_directories(folder);
    // Each stream is a temporary that closes at the end of its statement, so the file is complete
    // on disk before the report. Its ten bytes match the FileSize of 10 inserted for it below.
    for (int f = 0; f < files; ++f) std::ofstream(folder + "file" + std::to_string(f) + ".bin") << "0123456789";
    // The comma operator fixes the order: the database is initialized first, and only then is its
    // handle fetched.
    auto db = (Globals::InitializeDatabase(), Globals::Database());
    // One transaction spans all the inserts, by default 1,000 rows and 20,000 file rows, instead
    // of a commit for each.
    db->BeginTrans();
    for (int r = 0; r < rows; ++r) {
        Globals::ExecuteSQL(
            "INSERT INTO DeployedFrontends (DeployedFrontendID, FrontendID, FrontendVersionID, FrontendName, "
            "FrontendLocation, FrontendFilename, FriendlyVersionNumber, DestinationLocation, FileCount) "
            "VALUES (?, ?, ?, 'App', ?, 'file0.bin', '1.0.0', 1, ?)",
            {int64_t{r + 1}, int64_t{r + 1}, int64_t{r + 1}, folder, int64_t{files}});
        for (int f = 0; f < files; ++f)
            Globals::ExecuteSQL("INSERT INTO DeployedFrontendFiles (DeployedFrontendID, Filename, FileSize, MD5Hash) "
                                "VALUES (?, ?, 10, '')",
                                {int64_t{r + 1}, "file" + std::to_string(f) + ".bin"});
    }
    db->CommitTrans();

    size_t messages = 0;
    // The clock starts after the commit, so filling the database is not part of the figure.
    const auto start = Clock::now();
    // The callback only counts the messages, so no sending is timed.
    CurrentFrontends::Report([&](const std::string&, const std::vector<std::string>&) { ++messages; });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("SendCurrentFrontends: %d rows x %d files, %zu messages, %.1f ms (target < 200 ms)\n", rows, files,
                messages, ms);
    // The database lies inside root, so it is shut down before the folder is removed.
    Globals::ShutdownDatabase();
    fs::remove_all(root);
    return 0;
}

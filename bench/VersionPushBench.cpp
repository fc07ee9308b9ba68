// What a new version of a front-end costs on the wire: a generated corpus
// (a front-end database of about 100 MB with tables, an index and binary
// forms, and a report template), version 2 with about 1 % of its rows and
// 10 forms edited, version 3 after deletions and a compaction, and a first
// copy with no base.
//
//   bench_version_push [MB] [--sizes-only | --network-only] [--n=1,10,100] [--whole-at-100]
//
// First half, the frames: per case it prints the frame the transfer cache
// makes (the file compressed, or the patch from the version before), its
// size and time, and beside it the zstd CLI's `-3` and `--patch-from` on the
// same files; the time the workstation takes to make the file from the frame
// (EncodedFile: the digests, taken on threads of their own, and the rename
// included; its CPU is that of all the process's threads but the heap's
// sampling); the heap
// each making and each apply held at its peak against the stated bounds.
// Targets: bytes on the wire <= 1.10x the CLI's, a making <= 2x the CLI's
// time, an apply <= 2 s per 100 MB, the heaps within FrameEncoder::HeapBound
// and FrameDecoder::HeapBound.
//
// Second half (root), the push: the versions pushed to N workstations across
// the bridge of the network-namespace tests, plain and shaped to 100 Mbit/s
// (VersionPushAcrossBridge.h), beside today's whole push and the CLI's sizes.
#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EncodedFile.h"
#include "FrameDecoder.h"
#include "FrameEncoder.h"
#include "Md5Digest.h"
#include "UniqueFd.h"
#include "VersionPushAcrossBridge.h"
#include "ZstdCommandLine.h"
#include "support/FormBytes.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// This thread's CPU time: on a loaded machine the wall time says little.
double ThreadCpu() {
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The process's CPU time: the apply digests on threads of its own.
double ProcessCpu() {
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The heap's peak above its level at the start, sampled while work runs.
class HeapPeak {
public:
    HeapPeak() : m_base(Heap()) {
        m_thread = std::thread([this] {
            while (!m_stop) {
                m_peak = std::max(m_peak.load(), Heap() - m_base);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            m_cpu = ThreadCpu();
        });
    }
    int64_t Stop() {
        m_stop = true;
        m_thread.join();
        return std::max(m_peak.load(), Heap() - m_base);
    }
    // The sampling's own CPU time, once stopped (to take from the process's).
    double OwnCpu() const { return m_cpu; }

private:
    static int64_t Heap() {
        const struct mallinfo2 info = mallinfo2();
        return static_cast<int64_t>(info.uordblks + info.hblkhd);
    }
    int64_t m_base;
    std::atomic<int64_t> m_peak{0};
    std::atomic<bool> m_stop{false};
    double m_cpu = 0;
    std::thread m_thread;
};

void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
        std::exit(1);
    }
}

// Version 1: customers, orders with an index, and 200 forms, to about mb MB.
void MakeVersion1(const std::string& path, int mb) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    Exec(db, "PRAGMA page_size=4096; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    Exec(db, "CREATE TABLE Customers (ID INTEGER PRIMARY KEY, Name TEXT, Street TEXT, City TEXT, Notes TEXT)");
    Exec(db, "CREATE TABLE Orders (ID INTEGER PRIMARY KEY, CustomerID INTEGER, Placed TEXT, Amount REAL, Lines TEXT)");
    Exec(db, "CREATE INDEX OrdersByCustomer ON Orders (CustomerID)");
    Exec(db, "CREATE TABLE Forms (ID INTEGER PRIMARY KEY, Name TEXT, Definition BLOB)");
    std::mt19937 random(1);
    Exec(db, "BEGIN");
    sqlite3_stmt* customer = nullptr;
    sqlite3_stmt* order = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Customers (Name, Street, City, Notes) VALUES (?, ?, ?, ?)", -1, &customer, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO Orders (CustomerID, Placed, Amount, Lines) VALUES (?, ?, ?, ?)", -1, &order, nullptr);
    const int64_t customers = static_cast<int64_t>(mb) * 2600;
    for (int64_t i = 0; i < customers; ++i) {
        const std::string name = "Customer " + std::to_string(random() % 100000);
        const std::string street = std::to_string(random() % 999) + " Market Street";
        const std::string city = "Town " + std::to_string(random() % 500);
        const std::string notes = "Preferred contact by mail; account " + std::to_string(random());
        sqlite3_bind_text(customer, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(customer, 2, street.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(customer, 3, city.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(customer, 4, notes.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(customer);
        sqlite3_reset(customer);
        for (int k = 0; k < 3; ++k) {
            const std::string placed = "2026-" + std::to_string(1 + random() % 12) + "-" + std::to_string(1 + random() % 28);
            const std::string lines = "item " + std::to_string(random() % 5000) + " x" + std::to_string(1 + random() % 9);
            sqlite3_bind_int64(order, 1, i + 1);
            sqlite3_bind_text(order, 2, placed.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(order, 3, (random() % 100000) / 100.0);
            sqlite3_bind_text(order, 4, lines.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(order);
            sqlite3_reset(order);
        }
    }
    sqlite3_finalize(customer);
    sqlite3_finalize(order);
    sqlite3_stmt* form = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Forms (Name, Definition) VALUES (?, ?)", -1, &form, nullptr);
    for (int i = 0; i < 200; ++i) {
        const std::string name = "frmForm" + std::to_string(i);
        const std::string definition = FormBytes(random, static_cast<size_t>(mb) * 1000);
        sqlite3_bind_text(form, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(form, 2, definition.data(), static_cast<int>(definition.size()), SQLITE_TRANSIENT);
        sqlite3_step(form);
        sqlite3_reset(form);
    }
    sqlite3_finalize(form);
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

// Version 2: 1 % of the rows and 10 forms edited. Version 3: a tenth of the
// orders deleted and the file compacted.
void Edit(const std::string& path, bool compact) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
    if (!compact) {
        Exec(db, "UPDATE Customers SET Notes = Notes || ' (edited)' WHERE ID % 100 = 7");
        Exec(db, "UPDATE Orders SET Amount = Amount + 1 WHERE ID % 100 = 3");
        std::mt19937 random(2);
        sqlite3_stmt* form = nullptr;
        sqlite3_prepare_v2(db, "UPDATE Forms SET Definition = ? WHERE ID = ?", -1, &form, nullptr);
        for (int i = 0; i < 10; ++i) {
            const std::string definition = FormBytes(random, 60000);
            sqlite3_bind_blob(form, 1, definition.data(), static_cast<int>(definition.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(form, 2, 1 + i * 17);
            sqlite3_step(form);
            sqlite3_reset(form);
        }
        sqlite3_finalize(form);
        Exec(db, "COMMIT");
    } else {
        Exec(db, "DELETE FROM Orders WHERE ID % 10 = 1; COMMIT; VACUUM");
    }
    sqlite3_close(db);
}

int64_t SizeOf(const std::string& path) {
    std::error_code ignored;
    return static_cast<int64_t>(fs::file_size(path, ignored));
}

struct Case {
    std::string name, file, base;  // base: empty for a first copy
};
}  // namespace

// The first half: each case's frame, its making and its apply, beside the CLI's.
bool MeasureFrames(const std::vector<Case>& cases, const fs::path& root) {
    Clock::time_point start;
    bool met = true;
    for (const Case& c : cases) {
        const std::string frame = root / "frame.zst", cliOut = root / "cli.zst";
        const ZstdCommandLine::Frame cli = ZstdCommandLine::Make(c.file, c.base, cliOut);
        const int64_t cliBytes = cli.bytes;
        const double cliSeconds = cli.seconds;
        const UniqueFd in(::open(c.file.c_str(), O_RDONLY)), base(c.base.empty() ? -1 : ::open(c.base.c_str(), O_RDONLY)),
            out(::open(frame.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
        HeapPeak makingHeap;
        double cpu = ThreadCpu();
        start = Clock::now();
        const FrameEncoder::Result made = FrameEncoder::Encode(in.Get(), base.Get(), out.Get());
        const double makeSeconds = Since(start), makeCpu = ThreadCpu() - cpu;
        const int64_t makeHeap = makingHeap.Stop();
        if (!made.error.empty()) {
            std::printf("%s: %s\n", c.name.c_str(), made.error.c_str());
            met = false;
            continue;
        }
        // The workstation's side: the base where a template folder keeps it, the frame beside the target.
        const fs::path folder = root / "ws";
        fs::remove_all(folder);
        fs::create_directories(folder);
        EncodedFile::Inputs inputs;
        inputs.folder.Reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY));
        inputs.name = "app.mdb";
        inputs.frame.Reset(::open(frame.c_str(), O_RDONLY));
        if (!c.base.empty()) inputs.base.Reset(::open(c.base.c_str(), O_RDONLY));
        inputs.announced.encoding = c.base.empty() ? "zstd" : "zstd-patch";
        inputs.announced.size = made.fileSize;
        inputs.announced.wireSize = made.frameSize;
        inputs.announced.fileMD5 = made.fileMD5;
        inputs.announced.wireMD5 = made.frameMD5;
        inputs.announced.basePath = c.base;
        inputs.announced.baseMD5 = made.baseMD5;
        HeapPeak applyHeap;
        cpu = ProcessCpu();
        start = Clock::now();
        const EncodedFile::Outcome applied = EncodedFile::Apply(inputs);
        const double applySeconds = Since(start);
        const int64_t applyPeak = applyHeap.Stop();
        const double applyCpu = ProcessCpu() - cpu - applyHeap.OwnCpu();
        const double perHundred = applySeconds * 100e6 / static_cast<double>(std::max<int64_t>(made.fileSize, 1));
        const double sizeRatio = cliBytes > 0 ? static_cast<double>(made.frameSize) / static_cast<double>(cliBytes) : 0;
        const double timeRatio = cliSeconds > 0 ? makeSeconds / cliSeconds : 0;
        std::printf("\n%s: file %lld bytes\n", c.name.c_str(), static_cast<long long>(made.fileSize));
        std::printf("  on the wire %lld bytes (%.2f %% of the file); zstd CLI %s %lld bytes: %.3fx\n",
                    static_cast<long long>(made.frameSize), 100.0 * made.frameSize / std::max<int64_t>(made.fileSize, 1),
                    c.base.empty() ? "-3" : "-3 --patch-from", static_cast<long long>(cliBytes), sizeRatio);
        std::printf("  made in %.3f s, %.3f s of CPU (CLI %.3f s: %.2fx), heap %.1f MiB (bound %.0f MiB)\n", makeSeconds,
                    makeCpu, cliSeconds, timeRatio, makeHeap / 1048576.0, FrameEncoder::HeapBound / 1048576.0);
        std::printf("  applied in %.3f s, %.3f s of CPU (%.2f s per 100 MB)%s, heap %.2f MiB (bound %.0f MiB)\n",
                    applySeconds, applyCpu, perHundred, applied.why.empty() ? "" : (" FAILED: " + applied.why).c_str(),
                    applyPeak / 1048576.0, FrameDecoder::HeapBound / 1048576.0);
        for (const int n : {1, 10, 100}) {
            const double bound = static_cast<double>(made.frameSize) * n * 8 / 100e6;
            const double whole = static_cast<double>(made.fileSize) * n * 8 / 100e6;
            std::printf("  N=%d on 100 Mbit/s: bound %.2f s, today's whole push at least %.2f s\n", n, bound, whole);
        }
        std::vector<std::string> unmet;
        if (cliBytes < 0) unmet.push_back("no frame of the CLI's to compare with");
        if (sizeRatio > 1.10) unmet.push_back("bytes > 1.10x the CLI's");
        if (!c.base.empty() && timeRatio > 2.0) unmet.push_back("making > 2x the CLI's time");
        if (perHundred > 2.0) unmet.push_back("apply > 2 s per 100 MB");
        if (makeHeap > FrameEncoder::HeapBound) unmet.push_back("making's heap above its bound");
        if (applyPeak > FrameDecoder::HeapBound) unmet.push_back("apply's heap above its bound");
        if (!applied.why.empty()) unmet.push_back("the file was not made");
        std::string why;
        for (const std::string& item : unmet) why += (why.empty() ? " (" : ", ") + item;
        if (!why.empty()) why += ")";
        std::printf("  targets %s%s\n", unmet.empty() ? "met" : "NOT MET", why.c_str());
        met = met && unmet.empty();
    }
    return met;
}

int main(int argc, char** argv) {
    if (argc == 11 && std::string(argv[1]) == "--peer") return VersionPushAcrossBridge::RunPeer(argv);
    int mb = 100;
    bool sizes = true, network = true, wholeAt100 = false;
    std::vector<int> counts = {1, 10, 100};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sizes-only") network = false;
        else if (arg == "--network-only") sizes = false;
        else if (arg == "--whole-at-100") wholeAt100 = true;
        else if (arg.rfind("--n=", 0) == 0) {
            counts.clear();
            std::istringstream list(arg.substr(4));
            for (std::string n; std::getline(list, n, ',');) counts.push_back(std::atoi(n.c_str()));
        } else mb = std::atoi(arg.c_str());
    }
    // Entered before this process starts a thread, so that they all run in the service's namespace.
    std::unique_ptr<BridgedNamespaces> bridge;
    if (network) {
        std::string why;
        bridge = BridgedNamespaces::PairEntered("vp", why);
        if (!bridge) {
            std::printf("The push across the bridge is not run: %s\n", why.c_str());
            network = false;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    const fs::path root = fs::temp_directory_path() / ("bench-version-push-" + std::to_string(::getpid()));
    fs::create_directories(root);
    std::printf("Load at start:");
    std::fflush(stdout);
    std::system("uptime");
    const std::string v1 = root / "v1.mdb", v2 = root / "v2.mdb", v3 = root / "v3.mdb";
    auto start = Clock::now();
    MakeVersion1(v1, mb);
    fs::copy_file(v1, v2);
    Edit(v2, false);
    fs::copy_file(v2, v3);
    Edit(v3, true);
    std::printf("Corpus of %.1f / %.1f / %.1f MB made in %.1f s\n", SizeOf(v1) / 1e6, SizeOf(v2) / 1e6, SizeOf(v3) / 1e6,
                Since(start));
    // A smaller file beside the database: a report template that does not change.
    std::mt19937 random(3);
    const std::string report = root / "report.bin";
    std::ofstream(report, std::ios::binary) << FormBytes(random, 2 << 20);

    bool met = true;
    if (sizes)
        met = MeasureFrames({{"first copy, no base (v1)", v1, ""},
                             {"v2 from v1 (1 % of rows, 10 forms)", v2, v1},
                             {"v3 from v2 (deletions, compacted)", v3, v2},
                             {"unchanged file from itself", report, report}},
                            root);
    if (network) {
        const std::vector<VersionPushAcrossBridge::Version> versions = {
            {"1.0.0", v1, report}, {"2.0.0", v2, report}, {"3.0.0", v3, report}};
        met = VersionPushAcrossBridge::Run(*bridge, versions, counts, wholeAt100, root, argc, argv) && met;
    }
    std::printf("\nLoad at end:");
    std::fflush(stdout);
    std::system("uptime");
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return met ? 0 : 1;
}

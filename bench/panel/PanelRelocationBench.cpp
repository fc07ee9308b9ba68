// Moving the repository from the options dialog, in process and offscreen,
// with the real server service running on it (its own machine root) and the
// main window logged in to it: a repository of 1 GiB (one file of 512 MiB and
// 5,000 of 100 KiB in a version folder, and the panel repository's database)
//  - to a tmpfs the bench mounts, and back (untimed);
//  - to another folder of its own volume, and back (untimed).
// Timed from ApplyRepositoryLocation's call (the choice "move" answered by
// the bench) to its return; the downtime is from the stop of the service to
// the end of its start at the new place. Each step's time is printed.
//
// Median of 3 after one untimed round trip (a warm cache). Targets: across
// volumes <= 1.5 x `cp -a <old>/. <new>/ && find <new> -type f -exec md5sum {} +`
// plus the run's own stop and start; within one volume <= 1 s plus them.
//
// As root only (it mounts a tmpfs); without root it says so and does
// nothing. Everything lives in one folder under /tmp; the tmpfs is unmounted
// and the folder removed at the end, also when a step fails.
//
// Usage (as root): bench_panel_relocation [rounds, default 3]
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BrowseForFolder.h"
#include "GlobalsDatabase.h"
#include "GlobalsGui.h"
#include "GlobalsMsgBox.h"
#include "GlobalsServerRepository.h"
#include "PanelBench.h"
#include "PanelBenchWindow.h"
#include "RepositoryRelocation.h"
#include "ServerMachine.h"
#include "ServiceLink.h"
#include "Util.h"
#include "frmServerMain.h"
#include "frmServerOptions.h"

namespace {
using Bench::Spin;
namespace fs = std::filesystem;
using Bench::Clock;

constexpr size_t kBigFile = size_t{512} << 20;
constexpr int kFolders = 50;
constexpr int kFilesPerFolder = 100;
constexpr size_t kSmallFile = 100 << 10;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The CPU seconds this process has used (all its threads): beside a step's
// wall time it tells work from waiting, on a machine shared with other work.
double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// The bench's one folder under /tmp and the tmpfs mounted in it: unmounted
// and removed whatever way the bench ends. Temporary folders of the test
// support (the service's machine root) are made inside it too.
class BenchFolder {
public:
    BenchFolder() {
        std::string pattern = "/tmp/tessaly-bench-relocation-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
        ::setenv("TMPDIR", m_path.c_str(), 1);
    }
    ~BenchFolder() {
        if (!m_mount.empty() && ::umount2(m_mount.c_str(), MNT_DETACH) != 0) std::perror("bench: umount");
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }
    // A tmpfs at <folder>/tmpfs; "" when it cannot be mounted.
    std::string MountTmpfs(const std::string& size) {
        const std::string point = m_path + "/tmpfs";
        fs::create_directories(point);
        if (::mount("tessaly-bench", point.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return {};
        m_mount = point;
        return point;
    }

private:
    std::string m_path;
    std::string m_mount;
};

void WriteFile(const std::string& path, const std::string& block, size_t size) {
    std::ofstream out(path, std::ios::binary);
    for (size_t done = 0; done < size; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
}

// A released version's files in the repository: the big file and 5,000 small ones.
void AddVersionFiles(const std::string& repository) {
    std::mt19937 random(48);
    std::string block(1 << 20, '\0');
    for (char& c : block) c = static_cast<char>(random());
    const std::string version = repository + "1/1/";
    fs::create_directories(version);
    WriteFile(version + "Big.bin", block, kBigFile);
    for (int folder = 0; folder < kFolders; ++folder) {
        const std::string dir = version + "f" + std::to_string(folder) + "/";
        fs::create_directories(dir);
        for (int file = 0; file < kFilesPerFolder; ++file)
            WriteFile(dir + "file" + std::to_string(file) + ".bin", block.substr(static_cast<size_t>(file) * 997, kSmallFile),
                      kSmallFile);
    }
}

int64_t BytesUnder(const std::string& folder) {
    int64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) total += static_cast<int64_t>(entry.file_size());
    return total;
}

// One move: the whole call, and when each step began.
struct Move {
    double total = 0;
    std::vector<std::pair<std::string, Clock::time_point>> steps;
    std::vector<double> stepCpu;  // the process's CPU seconds as each step began
    Clock::time_point start, end;
    double endCpu = 0;

    double Between(const std::string& from, const std::string& to) const {
        Clock::time_point a = end, b = end;
        for (size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].first == from) a = steps[i].second;
            if (steps[i].first == to) b = steps[i].second;
        }
        return Seconds(a, b);
    }
    // From a step's beginning to the next one's (or the call's end).
    double StepTime(size_t i) const { return Seconds(steps[i].second, i + 1 < steps.size() ? steps[i + 1].second : end); }
    double StepCpu(size_t i) const { return (i + 1 < stepCpu.size() ? stepCpu[i + 1] : endCpu) - stepCpu[i]; }
    double StopTime() const { return Between("Stopping the service", "Releasing the database"); }
    double StartTime() const {
        for (size_t i = 0; i < steps.size(); ++i)
            if (steps[i].first == "Starting the service") return StepTime(i);
        return 0;
    }
    // From the stop's beginning to the end of the start at the new place.
    double Downtime() const {
        for (size_t i = 0; i < steps.size(); ++i)
            if (steps[i].first == "Starting the service")
                return Seconds(steps.front().second, steps[i].second) + StepTime(i);
        return 0;
    }
};

class RelocationBench {
public:
    RelocationBench(BenchFolder& folder, ServerMachine& server) : m_folder(folder), m_server(server) {}

    bool Prepare() {
        // The panel runs in the machine's environment, boxes answered here.
        for (const auto& [name, value] : m_server.Machine().Environment())
            if (name != "TESSALY_AUTO_ANSWER" && name != "QT_QPA_PLATFORM") ::setenv(name.c_str(), value.c_str(), 1);
        Bench::PreparePanelRepository(m_server.Machine().Root(), m_folder.Path() + "/panel.log");
        for (const auto& [name, value] : m_server.Machine().Environment())
            if (name != "TESSALY_AUTO_ANSWER" && name != "QT_QPA_PLATFORM") ::setenv(name.c_str(), value.c_str(), 1);
        Globals::Hooks().NameProgram("Server");
        m_home = GlobalsServer::RepositoryPath();
        AddVersionFiles(m_home);
        std::printf("repository %s: %.1f MiB\n", m_home.c_str(), BytesUnder(m_home) / 1048576.0);
        Globals::Gui().ShowMessageBox = [](const std::string& prompt, int32_t, const std::string&, bool) {
            std::fprintf(stderr, "bench: box: %s\n", prompt.c_str());
            return Globals::MsgBoxAnswer::OK;
        };
        if (!m_server.Start()) {
            std::fprintf(stderr, "bench: the service did not start:\n%s\n", m_server.Log().c_str());
            return false;
        }
        ServiceLink::SetLoginExecutableForTests(m_server.Machine().BinDir() + "/QAVServer");
        m_window = new frmServerMain;
        m_window->Load();
        if (!Spin([&] { return m_window->ServerConnected(); }, 30000)) {
            std::fprintf(stderr, "bench: the window did not log in to the service\n");
            return false;
        }
        return true;
    }

    ~RelocationBench() {
        Globals::Gui().ShowMessageBox = nullptr;
        if (m_window) {
            QPointer<frmServerMain> alive(m_window);
            m_window->close();
            while (alive) QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        GlobalsServer::CloseRecordsets();
        Globals::CloseDatabase();
        ServiceLink::SetLoginExecutableForTests("");
    }

    const std::string& Home() const { return m_home; }

    // Moves the repository to the empty folder to; false with the reason printed.
    bool MoveTo(const std::string& to, Move& move) {
        fs::create_directories(to);
        frmServerOptions options(m_window);
        options.ReleaseWindowDatabase = [this] { m_window->CloseDB(); };
        options.ReopenWindowDatabase = [this] { m_window->OpenDB(); };
        options.AskRepositoryChoice = [](const std::string&, const std::string&) {
            return static_cast<int32_t>(RepositoryRelocation::Move);
        };
        options.BeforeRelocationStep = [&move](const std::string& step) {
            move.steps.emplace_back(step, Clock::now());
            move.stepCpu.push_back(ProcessCpuSeconds());
        };
        options.txtRepositoryPath->SetPath(to);
        move.start = Clock::now();
        const bool done = options.ApplyRepositoryLocation();
        move.end = Clock::now();
        move.endCpu = ProcessCpuSeconds();
        move.total = Seconds(move.start, move.end);
        if (!done || GlobalsServer::RepositoryPath() != Util::AddBackslash(to)) {
            std::fprintf(stderr, "bench: the move to %s failed (see %s/panel.log)\n", to.c_str(), m_folder.Path().c_str());
            return false;
        }
        // The service runs again and the window is logged in to it.
        if (!Spin([&] { return m_window->ServerConnected(); }, 60000)) {
            std::fprintf(stderr, "bench: the window did not log in again after the move to %s\n", to.c_str());
            return false;
        }
        EmptyTrash();
        return true;
    }

    // What a move across volumes sends to the trash goes before the next.
    void EmptyTrash() {
        std::error_code ignored;
        fs::remove_all(m_server.Machine().Root() + "/home/.local/share/Trash", ignored);
        for (const char* name : {"/tmpfs/.Trash", "/tmpfs/.Trash-0"}) fs::remove_all(m_folder.Path() + name, ignored);
        ::sync();
    }

private:
    BenchFolder& m_folder;
    ServerMachine& m_server;
    std::string m_home;
    QPointer<frmServerMain> m_window;
};

void PrintSteps(const Move& move) {
    for (size_t i = 0; i < move.steps.size(); ++i)
        std::printf("      %-45s %7.3f s  (this process's CPU %.3f s)\n", move.steps[i].first.c_str(), move.StepTime(i),
                    move.StepCpu(i));
}

bool RunBaseline(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::create_directories(to);
    ::sync();
    const std::string command =
        "cp -a '" + from + "/.' '" + to + "/' && find '" + to + "' -type f -exec md5sum {} + >/dev/null";
    const pid_t child = ::fork();
    if (child == 0) {
        ::execlp("sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Rounds of there (timed) and back (untimed) after one untimed round trip;
// answers the timed moves, none when one failed.
std::vector<Move> RoundTrips(RelocationBench& bench, const std::string& there, int rounds, const char* name) {
    std::vector<Move> timed;
    const std::string home = bench.Home();
    for (int round = 0; round <= rounds; ++round) {
        Move out, back;
        if (!bench.MoveTo(there, out)) return {};
        if (!bench.MoveTo(home, back)) return {};
        std::printf("  %s %s %7.3f s, downtime %7.3f s (stop %.3f, start %.3f); back %7.3f s\n",
                    round == 0 ? "warm " : "timed", name, out.total, out.Downtime(), out.StopTime(), out.StartTime(),
                    back.total);
        PrintSteps(out);
        std::fflush(stdout);
        if (round > 0) timed.push_back(out);
    }
    return timed;
}

double MedianOf(const std::vector<Move>& moves, double (*figure)(const Move&)) {
    std::vector<double> values;
    for (const Move& move : moves) values.push_back(figure(move));
    return Bench::Median(values);
}

int RunBench(BenchFolder& folder, int rounds) {
    const std::string tmpfs = folder.MountTmpfs("3g");
    if (tmpfs.empty()) {
        std::perror("bench: mount tmpfs");
        return 1;
    }
    ServerMachine server;
    int status = 0;
    {
        RelocationBench bench(folder, server);
        if (!bench.Prepare()) return 1;
        std::printf("machine: %ld cores, load %s\n", ::sysconf(_SC_NPROCESSORS_ONLN), Bench::LoadAverage().c_str());
        std::fflush(stdout);

        const std::vector<Move> across = RoundTrips(bench, tmpfs + "/repository", rounds, "to a tmpfs       ");
        const std::vector<Move> within =
            across.empty() ? across : RoundTrips(bench, folder.Path() + "/moved", rounds, "within its volume");
        if (across.empty() || within.empty()) {
            status = 1;
        } else {
            // The baseline on the same pair of volumes, the service left alone.
            std::vector<double> baselines;
            const std::string target = tmpfs + "/baseline";
            RunBaseline(bench.Home(), target);  // warm
            for (int round = 0; round < rounds; ++round) {
                const auto start = Clock::now();
                if (!RunBaseline(bench.Home(), target)) return 1;
                baselines.push_back(Seconds(start, Clock::now()));
            }
            fs::remove_all(target);
            const double baseline = Bench::Median(baselines);
            auto total = [](const Move& m) { return m.total; };
            auto downtime = [](const Move& m) { return m.Downtime(); };
            auto stopStart = [](const Move& m) { return m.StopTime() + m.StartTime(); };
            const double acrossTotal = MedianOf(across, total), acrossStopStart = MedianOf(across, stopStart);
            const double withinTotal = MedianOf(within, total), withinStopStart = MedianOf(within, stopStart);
            std::printf("to a tmpfs: median %.3f s, downtime %.3f s, stop + start %.3f s\n", acrossTotal,
                        MedianOf(across, downtime), acrossStopStart);
            std::printf("  cp -a + md5sum %.3f s; target <= 1.5 x %.3f + %.3f = %.3f s: %s\n", baseline, baseline,
                        acrossStopStart, 1.5 * baseline + acrossStopStart,
                        acrossTotal <= 1.5 * baseline + acrossStopStart ? "met" : "NOT met");
            std::printf("within its volume: median %.3f s, downtime %.3f s, stop + start %.3f s\n", withinTotal,
                        MedianOf(within, downtime), withinStopStart);
            std::printf("  target <= 1 + %.3f = %.3f s: %s\n", withinStopStart, 1 + withinStopStart,
                        withinTotal <= 1 + withinStopStart ? "met" : "NOT met");
            std::printf("machine load (1, 5, 15 min): %s\n", Bench::LoadAverage().c_str());
        }
    }
    if (!server.Stop()) std::fprintf(stderr, "bench: the service did not log its end\n");
    return status;
}
}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::printf("bench_panel_relocation: skipped, it must run as root (it mounts a tmpfs)\n");
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    try {
        BenchFolder folder;
        const std::string runtime = folder.Path() + "/run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("TESSALY_BIN_DIR", TESSALY_BENCH_BIN_DIR, 0);
        QApplication app(argc, argv);
        app.setQuitOnLastWindowClosed(false);
        return RunBench(folder, rounds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench: %s\n", error.what());
        return 1;
    }
}

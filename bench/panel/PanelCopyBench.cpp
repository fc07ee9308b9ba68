// The copy dialog (frmCopyFiles, offscreen) copying a tree of 1 GiB (one file
// of 512 MiB and 5,000 of 100 KiB in 50 folders, in the build folder's file
// system) to a folder of the same file system and to a tmpfs the bench
// mounts, against `cp -r --reflink=never --preserve=timestamps` on the same
// pair; and the same-volume move of the tree.
//
// Each figure is the median of 5 timed runs after one untimed run (a warm
// cache); the destination is emptied, untimed, between runs. The dialog is
// timed from the entry point's call to its return, cp around its child
// process. Targets: copy <= 1.2 x cp on each pair; the move <= 0.5 s.
//
// Usage (as root): bench_panel_copy [rounds, default 5]
#include <QApplication>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "frmCopyFiles.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kBigFile = size_t{512} << 20;
constexpr int kFolders = 50;
constexpr int kFilesPerFolder = 100;
constexpr size_t kSmallFile = 100 << 10;

std::string Load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string FileSystemType(const std::string& path) {
    const std::string command = "findmnt -n -o FSTYPE --target '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "?";
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    std::string type = read ? line : "?";
    while (!type.empty() && (type.back() == '\n' || type.back() == ' ')) type.pop_back();
    return type;
}

void WriteFile(const std::string& path, const std::string& block, size_t size) {
    std::ofstream out(path, std::ios::binary);
    for (size_t done = 0; done < size; done += block.size()) out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
}

void MakeTree(const std::string& root) {
    std::mt19937 random(45);
    std::string block(1 << 20, '\0');
    for (char& c : block) c = static_cast<char>(random());
    fs::create_directories(root);
    WriteFile(root + "/big.mdb", block, kBigFile);
    for (int folder = 0; folder < kFolders; ++folder) {
        const std::string dir = root + "/f" + std::to_string(folder);
        fs::create_directories(dir);
        for (int file = 0; file < kFilesPerFolder; ++file) {
            WriteFile(dir + "/file" + std::to_string(file) + ".bin", block.substr(static_cast<size_t>(file) * 997, kSmallFile), kSmallFile);
        }
    }
}

void Empty(const std::string& folder) {
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    ::sync();
}

double TimeIt(const std::function<bool()>& body) {
    const auto start = Clock::now();
    if (!body()) {
        std::fprintf(stderr, "bench: a run failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One untimed run, then the median of rounds timed runs; prepare runs untimed before each.
double Median(int rounds, const std::function<void()>& prepare, const std::function<bool()>& body) {
    prepare();
    TimeIt(body);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        prepare();
        times.push_back(TimeIt(body));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool RunCp(const std::string& source, const std::string& destination) {
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string from = source + "/.";
        ::execlp("cp", "cp", "-r", "--reflink=never", "--preserve=timestamps", from.c_str(), destination.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunDialog(const std::string& source, const std::string& destination, bool move) {
    frmCopyFiles dialog;
    return dialog.ShowModal_SingleSourceSingleDest(source, destination, false, move);
}

void CopyPair(int rounds, const std::string& source, const std::string& destination, const char* name) {
    fs::create_directories(destination);
    const std::string type = FileSystemType(destination);
    std::printf("copy to %s (%s), load %s\n", name, type.c_str(), Load().c_str());
    const double dialog = Median(rounds, [&] { Empty(destination); }, [&] { return RunDialog(source, destination, false); });
    std::printf("  frmCopyFiles  %7.3f s   (load %s)\n", dialog, Load().c_str());
    const double cp = Median(rounds, [&] { Empty(destination); }, [&] { return RunCp(source, destination); });
    std::printf("  cp            %7.3f s   (load %s)\n", cp, Load().c_str());
    std::printf("  ratio %.2f (target <= 1.20): %s\n", dialog / cp, dialog / cp <= 1.2 ? "met" : "NOT met");
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_panel_copy: run as root (it mounts a tmpfs)\n");
        return 2;
    }
    const std::string work = std::string(TESSALY_BENCH_BUILD_DIR) + "/bench-panel-copy-" + std::to_string(::getpid());
    const std::string source = work + "/tree";
    const std::string sameVolume = work + "/copy";
    const std::string tmpfs = work + "/tmpfs";
    fs::create_directories(tmpfs);
    if (::mount("tessaly-bench", tmpfs.c_str(), "tmpfs", 0, "size=2g") != 0) {
        std::perror("bench_panel_copy: mount tmpfs");
        fs::remove_all(work);
        return 2;
    }
    std::printf("machine: %ld cores, load %s\n", ::sysconf(_SC_NPROCESSORS_ONLN), Load().c_str());
    std::printf("tree: 1 file of 512 MiB and %d of 100 KiB in %d folders on %s\n", kFolders * kFilesPerFolder, kFolders,
                FileSystemType(work).c_str());
    std::fflush(stdout);
    MakeTree(source);
    ::sync();

    CopyPair(rounds, source, sameVolume, "the same file system");
    CopyPair(rounds, source, tmpfs + "/copy", "a tmpfs");

    // The move: the tree goes back, untimed, before each run.
    const std::string moved = work + "/moved";
    Empty(sameVolume);
    std::printf("same-volume move of the tree, load %s\n", Load().c_str());
    const double move = Median(
        rounds,
        [&] {
            if (fs::exists(moved) && !RunDialog(moved, source, true)) std::exit(1);
        },
        [&] { return RunDialog(source, moved, true); });
    std::printf("  frmCopyFiles  %7.3f s   (load %s), target <= 0.5 s: %s\n", move, Load().c_str(),
                move <= 0.5 ? "met" : "NOT met");

    ::umount2(tmpfs.c_str(), MNT_DETACH);
    fs::remove_all(work);
    return 0;
}

// The digest of one file of 1 GiB (Util::MD5SumOfFile) against md5sum, run one
// after the other on the same file, which the first pass brings into the page
// cache. Prints both times and the ratio of the throughputs (target: at least 1.0).
//
// Usage: bench_file_digest [megabytes, default 1024] [rounds, default 3]

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "UtilDigest.h"

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Md5sumOf(const std::string& path) {
    const std::string command = "md5sum '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    return read ? std::string(line, 32) : std::string();
}
}  // namespace

int main(int argc, char** argv) {
    const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string path = (std::filesystem::temp_directory_path() / ("tessaly-digest-" + std::to_string(::getpid()))).string();
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (long long i = 0; i < megabytes; ++i) {
            block[0] = static_cast<char>(i);
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) return 1;
        }
        ::close(fd);
    }
    Md5sumOf(path);  // into the page cache
    double ours = 1e9, theirs = 1e9;
    bool same = true;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        const std::string a = Md5sumOf(path);
        theirs = std::min(theirs, Seconds(Clock::now() - start));
        start = Clock::now();
        const std::string b = Util::MD5SumOfFile(path);
        ours = std::min(ours, Seconds(Clock::now() - start));
        same = same && a == b;
    }
    std::filesystem::remove(path);
    const double mib = static_cast<double>(megabytes);
    std::printf("file of %lld MiB, best of %d rounds\n", megabytes, rounds);
    std::printf("md5sum:              %.3f s (%.0f MiB/s)\n", theirs, mib / theirs);
    std::printf("Util::MD5SumOfFile:  %.3f s (%.0f MiB/s)\n", ours, mib / ours);
    std::printf("ratio (ours/md5sum): %.2f%s\n", theirs / ours, same ? "" : "  DIGESTS DIFFER");
    return same ? 0 : 1;
}

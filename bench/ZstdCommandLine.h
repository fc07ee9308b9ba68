#pragma once
// The zstd command line's frame of a file, compressed on its own (-3) or as
// a patch from a base (-3 --patch-from), which bench_version_push prints
// beside the transfer cache's frames.
//
// The command line refuses a base that is the input file itself ("cannot use
// ... as an input file and dictionary"), as an unchanged file of two versions
// is when the repository links both to the same bytes: it then gets a copy
// of the base beside its output.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ZstdCommandLine {

struct Frame {
    int64_t bytes = -1;  // -1: the command line made none
    double seconds = 0;
};

inline bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The frame of file (from base when it is not empty) written to out; the
// time counts the command line's run only.
inline Frame Make(const std::string& file, std::string base, const std::string& out) {
    namespace fs = std::filesystem;
    std::error_code failed;
    std::string copy;
    if (!base.empty() && SameFile(file, base)) {
        copy = out + ".base";
        fs::copy_file(base, copy, fs::copy_options::overwrite_existing, failed);
        if (failed) return {};
        base = copy;
    }
    const std::string command = "zstd -q -f -3 " + (base.empty() ? "" : "--patch-from='" + base + "' ") + "'" + file +
                                "' -o '" + out + "' 2>/dev/null";
    Frame frame;
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    frame.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc == 0) frame.bytes = static_cast<int64_t>(fs::file_size(out, failed));
    if (failed) frame.bytes = -1;
    if (!copy.empty()) fs::remove(copy, failed);
    return frame;
}

}  // namespace ZstdCommandLine

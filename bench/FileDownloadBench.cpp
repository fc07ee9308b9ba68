// The workstation's side of a file push: 100 MiB received by FileDownload in
// 64 KiB blocks, without pacing.
//
//   bench_file_download
//
// In process: the blocks are handed to the download object one after the
// other, as the client service's dispatcher hands them over, and the replies
// are counted. Printed: the whole time, the rate, and the client time per
// block (mean and the slowest 1 %). Targets: at least 200 MiB/s and below
// 0.5 ms per block, so that the server's 15-ms pacing, not the client, bounds
// the rate of a real push.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FileDownload.h"
#include "GlobalsLog.h"
#include "Md5Digest.h"
#include "UtilMessage.h"
#include "UtilDigest.h"
#include "UtilPaths.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int64_t PayloadBytes = 100LL * 1024 * 1024;
constexpr size_t BlockBytes = 65536;

std::string Block(size_t index) {
    std::string bytes(BlockBytes, '\0');
    for (size_t i = 0; i < BlockBytes; ++i) bytes[i] = static_cast<char>((index * 131 + i * 7) & 0xFF);
    return bytes;
}
}  // namespace

int main() {
    char folderTemplate[] = "/tmp/bench-download-XXXXXX";
    const std::string root = ::mkdtemp(folderTemplate);
    ::setenv("TESSALY_ROOT", root.c_str(), 1);
    Globals::SetLogFilePath(root + "/bench.log");
    const std::string templateFolder = root + "/var/lib/Access Tessaly/Client/Frontends/1/_template/";
    Util::CreateLongDirectory(templateFolder);
    const std::string target = templateFolder + "payload.bin";

    FileDownload download;
    download.Init("FILE_UPLOAD");
    download.TemplateFolders = [&] { return std::vector<std::string>{templateFolder}; };
    std::string last;
    download.SendToServer = [&](const std::string&, const std::string& command, const std::vector<std::string>&) {
        last = command;
    };
    bool complete = false;
    download.Complete = [&] { complete = true; };

    std::vector<std::string> blocks;
    for (size_t i = 0; i < 16; ++i) blocks.push_back(Block(i));
    Md5Digest sent;
    const size_t count = static_cast<size_t>(PayloadBytes / static_cast<int64_t>(BlockBytes));
    std::vector<double> perBlock;
    perBlock.reserve(count);

    const auto begin = Clock::now();
    download.IncomingMessage("FILE_BEGIN", Util::JoinParams({target, std::to_string(PayloadBytes), "0"}));
    for (size_t i = 0; i < count; ++i) {
        const std::string& block = blocks[i % blocks.size()];
        sent.Append(block);
        const auto start = Clock::now();
        download.IncomingMessage("FILE_DATA", block);
        perBlock.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    sent.Finish();

    std::sort(perBlock.begin(), perBlock.end());
    double total = 0;
    for (double ms : perBlock) total += ms;
    const bool exact = complete && last == "FILE_COMPLETE" && Util::MD5SumOfFile(target) == sent.HexDigest();
    std::printf("file download in process: %lld bytes in %zu blocks, %.3f s, %.1f MiB/s\n",
                static_cast<long long>(PayloadBytes), count, seconds, PayloadBytes / 1048576.0 / seconds);
    std::printf("client time per block: mean %.3f ms, 99th percentile %.3f ms, max %.3f ms\n", total / count,
                perBlock[count * 99 / 100], perBlock.back());
    std::printf("file %s\n", exact ? "byte-exact" : "DIFFERS");
    std::system(("rm -rf '" + root + "'").c_str());
    return exact ? 0 : 1;
}

// The workstation's side of a file push: 100 MiB received in 64 KiB blocks,
// without pacing.
//
//   bench_file_download
//
// 1. In process: the blocks are handed to the download object one after the
//    other, as the client service's dispatcher hands them over. Printed: the
//    rate and the client time per block (mean, the slowest 1 %, the slowest).
// 2. Over loopback: a scripted server pushes the file to the client service
//    (a process on a machine root of its own), each block sent as soon as the
//    previous one is answered. Printed: the rate and the round trip per block.
// Targets: at least 200 MiB/s on loopback and below 0.5 ms of client time per
// block, so that the server's 15-ms pacing, not the client, bounds the rate
// of a real push.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FileDownload.h"
#include "ServerPeer.h"
#include "e2e/workstation/CachedVersion.h"
#include "GlobalsLog.h"
#include "Md5Digest.h"
#include "UtilMessage.h"
#include "UtilDigest.h"
#include "UtilPaths.h"
#include "support/MachineRootPlaces.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int64_t PayloadBytes = 100LL * 1024 * 1024;
constexpr size_t BlockBytes = 65536;

std::string Block(size_t index) {
    std::string bytes(BlockBytes, '\0');
    for (size_t i = 0; i < BlockBytes; ++i) bytes[i] = static_cast<char>((index * 131 + i * 7) & 0xFF);
    return bytes;
}

// The push to the client service over loopback; true when the file arrived byte-exact.
bool OverLoopback(const std::vector<std::string>& blocks, size_t count, const std::string& sentDigest) {
    ClientMachine client(std::map<std::string, std::string>{{"TESSALY_TIME_SCALE", "1"}});
    Probe::ServerPeer server;
    if (!server.Listen(client.Machine().ServerPort(), "127.0.0.1")) return false;
    PrepareCachedVersion(client, 1, 1);
    const std::string target = TemplateFolder(client, 1, 1) + "payload.bin";
    if (!client.Start() || !server.Accept(30000) || !server.Login(30000)) {
        std::printf("the client service did not log in:\n%s\n", client.Log().c_str());
        return false;
    }
    Probe::WorkstationPeer& link = server.Link();
    link.ReceiveCommand("CURRENT_FRONTENDS_END", 30000);
    std::vector<double> roundTrips;
    roundTrips.reserve(count);
    const auto begin = Clock::now();
    link.SendMessage("FILE_UPLOAD", "FILE_BEGIN", {target, std::to_string(PayloadBytes), "0"});
    auto reply = link.ReceiveCommand("FILE_BEGIN_OK", 30000);
    for (size_t i = 0; reply && i < count; ++i) {
        const auto start = Clock::now();
        link.SendMessage("FILE_UPLOAD", "FILE_DATA", {blocks[i % blocks.size()]});
        reply = link.Receive(30000);
        roundTrips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (reply && reply->cmd == "PING") {
            link.SendMessage("", "PONG", {});
            reply = link.Receive(30000);
        }
        if (!reply || (reply->cmd != "FILE_MORE" && reply->cmd != "FILE_COMPLETE")) break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const bool exact = reply && reply->cmd == "FILE_COMPLETE" && Util::MD5SumOfFile(target) == sentDigest;
    std::sort(roundTrips.begin(), roundTrips.end());
    double total = 0;
    for (double ms : roundTrips) total += ms;
    if (!roundTrips.empty()) {
        std::printf("file download over loopback: %.3f s, %.1f MiB/s\n", seconds, PayloadBytes / 1048576.0 / seconds);
        std::printf("round trip per block: mean %.3f ms, 99th percentile %.3f ms, max %.3f ms\n",
                    total / static_cast<double>(roundTrips.size()), roundTrips[roundTrips.size() * 99 / 100],
                    roundTrips.back());
    }
    std::printf("file over loopback %s\n", exact ? "byte-exact" : "DIFFERS");
    client.Stop();
    return exact;
}
}  // namespace

int main() {
    // The programs the loopback part runs come from the build's bin folder.
    ::setenv("TESSALY_BIN_DIR", TESSALY_BENCH_BIN_DIR, 0);
    char folderTemplate[] = "/tmp/bench-download-XXXXXX";
    const std::string root = ::mkdtemp(folderTemplate);
    ::setenv("TESSALY_ROOT", root.c_str(), 1);
    Globals::SetLogFilePath(root + "/bench.log");
    const std::string templateFolder = MachineRootPlaces::WorkstationFrontends(root) + "1/_template/";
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
    ::unsetenv("TESSALY_ROOT");
    const bool loopbackExact = OverLoopback(blocks, count, sent.HexDigest());
    return exact && loopbackExact ? 0 : 1;
}

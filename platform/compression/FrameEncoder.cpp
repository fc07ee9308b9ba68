#define ZSTD_STATIC_LINKING_ONLY
#include "FrameEncoder.h"

#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "MappedFile.h"
#include "Md5Digest.h"

namespace {
struct ContextFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
using Context = std::unique_ptr<ZSTD_CCtx, ContextFree>;

std::string DigestOf(std::string_view bytes) {
    Md5Digest digest;
    digest.Append(bytes);
    digest.Finish();
    return digest.HexDigest();
}

bool WriteAll(int fd, const char* data, size_t size, std::string& why) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            why = std::string("cannot write the frame: ") + std::strerror(put < 0 ? errno : ENOSPC);
            return false;
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// The first failing setting's name and zstd's reason; empty when all took.
// base: none for a file compressed on its own; longDistance: for a base only.
std::string Configure(ZSTD_CCtx* context, std::string_view file, const std::string_view* base, bool longDistance) {
    auto set = [&](ZSTD_cParameter parameter, int value, const char* name) -> std::string {
        const size_t rc = ZSTD_CCtx_setParameter(context, parameter, value);
        return ZSTD_isError(rc) ? std::string(name) + ": " + ZSTD_getErrorName(rc) : std::string();
    };
    std::string why;
    if (why.empty()) why = set(ZSTD_c_compressionLevel, FrameEncoder::Level, "level");
    if (why.empty()) why = set(ZSTD_c_checksumFlag, 1, "checksum");
    // The whole file is in the mapping: the compressor reads it there
    // instead of copying it into a window of its own.
    if (why.empty()) why = set(ZSTD_c_stableInBuffer, 1, "stable input");
    if (why.empty() && base != nullptr) {
        const int windowLog = FrameEncoder::WindowLogFor(static_cast<int64_t>(file.size()),
                                                         static_cast<int64_t>(base->size()));
        why = set(ZSTD_c_windowLog, windowLog, "window");
        if (why.empty()) why = set(ZSTD_c_enableLongDistanceMatching, longDistance ? ZSTD_ps_enable : ZSTD_ps_disable,
                                     "long-distance matching");
        // The long-distance table grows with the window (2^(window - 7)
        // entries): capped, so that a making's heap stays within its bound.
        if (why.empty() && longDistance)
            why = set(ZSTD_c_ldmHashLog, std::clamp(windowLog - 7, ZSTD_LDM_HASHLOG_MIN, FrameEncoder::MaxLdmHashLog),
                      "long-distance table");
        // A base of 0 bytes is still a base: the frame is then the file compressed.
        if (why.empty() && !base->empty()) {
            const size_t rc = ZSTD_CCtx_refPrefix(context, base->data(), base->size());
            if (ZSTD_isError(rc)) why = std::string("base: ") + ZSTD_getErrorName(rc);
        }
    }
    if (why.empty()) {
        const size_t rc = ZSTD_CCtx_setPledgedSrcSize(context, file.size());
        if (ZSTD_isError(rc)) why = std::string("size: ") + ZSTD_getErrorName(rc);
    }
    return why;
}

// Where a frame's bytes go as they are made; false (why set) stops the making.
using Sink = std::function<bool(std::string_view piece, std::string& why)>;

Sink ToMemory(std::string& frame) {
    return [&frame](std::string_view piece, std::string&) {
        frame.append(piece);
        return true;
    };
}

// Makes the frame of file (from base when given) into sink, in pieces of
// OutputPiece bytes; why not, else empty.
std::string Make(ZSTD_CCtx* context, std::string_view file, const std::string_view* base, bool longDistance,
                 const Sink& sink, const std::atomic<bool>* cancel) {
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    if (std::string why = Configure(context, file, base, longDistance); !why.empty())
        return "cannot set up the compressor: " + why;
    std::vector<char> piece(FrameEncoder::OutputPiece);
    ZSTD_inBuffer input{file.data(), file.size(), 0};
    for (;;) {
        if (cancel != nullptr && cancel->load()) return "cancelled";
        ZSTD_outBuffer output{piece.data(), piece.size(), 0};
        const size_t left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
        if (ZSTD_isError(left)) return std::string("cannot compress: ") + ZSTD_getErrorName(left);
        std::string why;
        if (!sink(std::string_view(piece.data(), output.pos), why)) return why;
        if (left == 0) return {};
    }
}
}  // namespace

int FrameEncoder::WindowLogFor(int64_t fileSize, int64_t baseSize) {
    // The smallest power of two that holds the base and the file together:
    // every byte of the base stays in reach while the file is made.
    const uint64_t reach = static_cast<uint64_t>(std::max<int64_t>(fileSize, 0) + std::max<int64_t>(baseSize, 0));
    int log = ZSTD_WINDOWLOG_MIN;
    while (log < ZSTD_WINDOWLOG_MAX && (uint64_t{1} << log) < reach) ++log;
    return log;
}

FrameEncoder::Result FrameEncoder::Encode(int fileFd, int baseFd, int outFd, const std::atomic<bool>* cancel) {
    Result result;
    MappedFile file, base;
    if (!file.MapForReading(fileFd, result.error)) {
        result.error = "the file: " + result.error;
        return result;
    }
    if (baseFd >= 0 && !base.MapForReading(baseFd, result.error)) {
        result.error = "the base: " + result.error;
        return result;
    }
    result.fileSize = static_cast<int64_t>(file.Size());
    if (baseFd >= 0 && !FitsPatch(result.fileSize, static_cast<int64_t>(base.Size()))) {
        result.error = "the file or its base is larger than " + std::to_string(LargestPatchInput) + " bytes";
        return result;
    }
    result.fileMD5 = DigestOf(file.View());
    if (baseFd >= 0) result.baseMD5 = DigestOf(base.View());

    const Context context(ZSTD_createCCtx());
    if (!context) {
        result.error = "no memory for the compressor";
        return result;
    }
    const std::string_view fileView = file.View();
    const std::string_view baseView = base.View();
    const std::string_view* from = baseFd >= 0 ? &baseView : nullptr;
    Md5Digest frameDigest;
    const Sink toOutput = [&](std::string_view piece, std::string& why) {
        if (!WriteAll(outFd, piece.data(), piece.size(), why)) return false;
        frameDigest.Append(piece);
        result.frameSize += static_cast<int64_t>(piece.size());
        return true;
    };
    if (from != nullptr && MadeBothWays(result.fileSize, static_cast<int64_t>(base.Size()))) {
        // Both frames are small (at most the file's size each): the smaller is kept.
        std::string with, without;
        result.error = Make(context.get(), fileView, from, true, ToMemory(with), cancel);
        if (result.error.empty()) result.error = Make(context.get(), fileView, from, false, ToMemory(without), cancel);
        if (result.error.empty()) toOutput(without.size() < with.size() ? without : with, result.error);
    } else {
        result.error = Make(context.get(), fileView, from, from != nullptr, toOutput, cancel);
    }
    if (!result.error.empty()) return result;
    frameDigest.Finish();
    result.frameMD5 = frameDigest.HexDigest();
    return result;
}

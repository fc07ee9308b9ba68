#define ZSTD_STATIC_LINKING_ONLY
#include "FrameDecoder.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {
struct ContextFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
using Context = std::unique_ptr<ZSTD_DCtx, ContextFree>;

std::string Configure(ZSTD_DCtx* context, std::string_view base) {
    // Output straight into the caller's buffer: no window is allocated, so
    // the frame's window size costs nothing here and any is accepted.
    size_t rc = ZSTD_DCtx_setParameter(context, ZSTD_d_stableOutBuffer, 1);
    if (!ZSTD_isError(rc)) rc = ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX);
    if (!ZSTD_isError(rc) && !base.empty()) rc = ZSTD_DCtx_refPrefix(context, base.data(), base.size());
    return ZSTD_isError(rc) ? std::string("cannot set up the decoder: ") + ZSTD_getErrorName(rc) : std::string();
}

std::string Reason(ZSTD_ErrorCode code) {
    if (code == ZSTD_error_dstSize_tooSmall) return "the frame makes more than the announced size";
    return std::string("the frame is corrupt: ") + ZSTD_getErrorString(code);
}
std::string Reason(size_t rc) { return Reason(ZSTD_getErrorCode(rc)); }

// Only a frame of the current format: the library also reads the formats of
// its earliest releases, whose decoders hold a window of their own as large
// as the frame's header asks (128 MiB for a header of a few bytes), and
// skippable frames that make nothing.
bool IsCurrentFormat(std::string_view frame) {
    uint32_t magic = 0;
    for (int i = 3; i >= 0; --i) magic = (magic << 8) | static_cast<unsigned char>(frame[static_cast<size_t>(i)]);
    return magic == ZSTD_MAGICNUMBER;
}
}  // namespace

std::string FrameDecoder::Decode(std::string_view frame, std::string_view base, char* out, size_t outSize,
                                 const OutputSeen& seen, const std::atomic<bool>* cancel) {
    if (frame.size() < 4) return "the frame is cut short after " + std::to_string(frame.size()) + " bytes";
    if (!IsCurrentFormat(frame)) return "the frame is corrupt: not a frame of this format";
    const Context context(ZSTD_createDCtx());
    if (!context) return "no memory for the decoder";
    if (std::string why = Configure(context.get(), base); !why.empty()) return why;
    // An output of 0 bytes still needs a place for the library to point at.
    char none = 0;
    ZSTD_outBuffer output{out != nullptr ? out : &none, outSize, 0};
    size_t consumed = 0;
    bool ended = false;
    while (!ended) {
        if (cancel != nullptr && cancel->load()) return "cancelled";
        if (consumed == frame.size()) return "the frame is cut short after " + std::to_string(consumed) + " bytes";
        const size_t piece = std::min(InputPiece, frame.size() - consumed);
        ZSTD_inBuffer input{frame.data() + consumed, piece, 0};
        const size_t before = output.pos;
        while (input.pos < input.size) {
            const size_t inputBefore = input.pos, outputBefore = output.pos;
            const size_t rc = ZSTD_decompressStream(context.get(), &output, &input);
            if (ZSTD_isError(rc)) return Reason(rc);
            if (rc == 0) {
                ended = true;
                break;
            }
            // No step forward: the output is full and the frame wants more.
            if (input.pos == inputBefore && output.pos == outputBefore) return Reason(ZSTD_error_dstSize_tooSmall);
        }
        if (seen && output.pos > before) seen(std::string_view(static_cast<char*>(output.dst) + before, output.pos - before));
        consumed += input.pos;
    }
    if (consumed != frame.size())
        return "data after the end of the frame (" + std::to_string(frame.size() - consumed) + " bytes)";
    if (output.pos != outSize)
        return "the frame makes " + std::to_string(output.pos) + " bytes, not the announced " + std::to_string(outSize);
    return {};
}

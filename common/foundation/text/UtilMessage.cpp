/*
 * Builds and cuts the NUL-separated messages, and holds small helpers for packed numbers, unload
 * names and whole-file reads. BuildMessage and SplitParams are thin wrappers around their Into
 * forms, which reuse the caller's strings. A parameter list passes through JoinParams into the
 * data part of BuildMessageInto; on the other end SplitMessage recovers that part and
 * SplitParamsInto cuts it up.
 */
#include "UtilMessage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "GlobalsErrors.h"
#include "UtilText.h"

namespace Util {
std::string BuildMessage(const std::string& context, const std::string& cmd, const std::string& data) {
    std::string message;
    BuildMessageInto(message, context, cmd, data);
    return message;
}

void BuildMessageInto(std::string& message, const std::string& context, const std::string& cmd, const std::string& data) {
    // The assertion's text is made only when it fails: every message sent
    // passes here, and a text past the string's own room is a heap block.
    if (context.find('\0') != std::string::npos) ErrAssert(false, "context cannot contain null");
    if (cmd.find('\0') != std::string::npos) ErrAssert(false, "cmd cannot contain null");
    // The message is emptied before the parts are appended, so it must not be the same string as
    // context, cmd or data.
    message.clear();
    // The 2 is for the two separators; with the full size reserved, the appends below need no
    // further allocation.
    message.reserve(context.size() + cmd.size() + data.size() + 2);
    message.append(context).push_back('\0');
    message.append(cmd).push_back('\0');
    message.append(data);
}

void SplitMessage(std::string_view message, std::string& context, std::string& cmd, std::string& data) {
    try {
        const size_t first = message.find('\0');
        // Without a NUL, first is npos and the whole message becomes the context, leaving cmd and
        // data empty.
        context.assign(message.substr(0, first));
        const std::string_view rest = first == std::string_view::npos ? std::string_view() : message.substr(first + 1);
        const size_t second = rest.find('\0');
        // Trimming works on the view, so only the characters that remain are copied before they
        // are upper-cased in place.
        cmd.assign(TrimmedView(rest.substr(0, second)));
        UpperInPlace(cmd);
        if (second == std::string_view::npos) data.clear();
        else data.assign(rest.substr(second + 1));
    } catch (...) {
        Globals::HandleError("Util.SplitMessage", false);
    }
}

// A list holding one empty text joins to the same empty data as an empty list, and SplitParams
// turns both into no parameters.
std::string JoinParams(const std::vector<std::string>& params) {
    std::string data;
    for (size_t i = 0; i < params.size(); ++i) {
        if (i > 0) data.push_back('\0');
        data.append(params[i]);
    }
    return data;
}

std::vector<std::string> SplitParams(const std::string& data) {
    std::vector<std::string> params;
    SplitParamsInto(data, params);
    return params;
}

void SplitParamsInto(std::string_view data, std::vector<std::string>& params) {
    size_t count = 0;
    // The empty test stands in the loop condition because the body would otherwise add one empty
    // parameter for empty data.
    for (size_t start = 0; !data.empty();) {
        const size_t nul = data.find('\0', start);
        // After a final NUL, start equals the size, which substr allows: "a" NUL gives "a" and an
        // empty text.
        const std::string_view param = data.substr(start, nul == std::string_view::npos ? nul : nul - start);
        // Entries already in the list are overwritten to keep their room; new ones are added only
        // past its old end.
        if (count < params.size()) params[count].assign(param);
        else params.emplace_back(param);
        ++count;
        if (nul == std::string_view::npos) break;
        start = nul + 1;
    }
    // Drops what a longer earlier message left: after 5 parameters, a message with 2 must not show
    // the old last 3.
    params.resize(count);
}

std::string WideToNarrow(const std::string& text) {
    try {
        std::string packed = text;
        // Three bytes become four; NarrowToWide does not remove the added NUL, so an odd length is
        // not restored.
        if (packed.size() % 2 != 0) packed.push_back('\0');
        return packed;
    } catch (...) {
        Globals::HandleError("Util.WideToNarrow", true);
    }
    return {};
}

std::string NarrowToWide(const std::string& packed) {
    try {
        return packed;
    } catch (...) {
        Globals::HandleError("Util.NarrowToWide", true);
    }
    return {};
}

std::string LongToString(int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    std::string text(4, '\0');
    // 258 is 0x00000102 and gives the bytes 2, 1, 0, 0. The shifts fix the order whatever the
    // machine's own byte order.
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return text;
}

int32_t StringToLong(const std::string& text) {
    if (text.size() != 4) {
        ErrAssert(false, "StringToLong: Length must be 4");
        return 0;
    }
    uint32_t bits = 0;
    // Passing through unsigned char keeps a byte from 0x80 up from being sign-extended over the
    // higher bytes.
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    return static_cast<int32_t>(bits);
}

Jet::Value NullIfEmpty(const std::string& text) {
    if (text.empty()) return Jet::Null{};
    return text;
}

std::string UnloadModeToString(int16_t mode) {
    switch (mode) {
        case 0:
            return "Closing";
        case 1:
            return "Unloaded";
        case 2:
            return "Session Ending";
        case 3:
            return "Task Manager";
        case 4:
            return "MDI Closing";
        case 5:
            return "Owner Closing";
        default:
            return "Unknown #" + std::to_string(mode);
    }
}

std::string ReadFromFile(const std::string& path, bool limitSize, bool ignoreErrors) {
    std::string content;
    int fd = -1;
    try {
        if (path.empty()) {
            if (ignoreErrors) return {};
            RaiseError(5, "Util.ReadFromFile", "Invalid procedure call or argument");
        }
        struct stat info {};
        // A directory is treated as not found, because open would accept it for reading and only
        // read would fail.
        if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
            if (ignoreErrors) return {};
            RaiseError(53, "Util.ReadFromFile", "File not found");
        }
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) RaiseError(75, "Util.ReadFromFile", "Path/File access error");
        // Asked again on the open descriptor, so the size tested belongs to the file being read
        // even if the path was replaced after stat.
        if (::fstat(fd, &info) != 0) RaiseError(75, "Util.ReadFromFile", "Path/File access error");
        if (limitSize && info.st_size >= 1048576) {
            ::close(fd);
            // Marks the descriptor as closed, so the handler below does not close it a second time
            // when the overflow is raised.
            fd = -1;
            if (ignoreErrors) return {};
            RaiseError(6, "Util.ReadFromFile", "Overflow");
        }
        char buffer[65536];
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n < 0) {
                // A signal that interrupts the read is no failure; the same read is tried again.
                if (errno == EINTR) continue;
                RaiseError(57, "Util.ReadFromFile", "Device I/O error");
            }
            // Reading goes on until read returns 0 instead of trusting st_size, which is 0 for
            // many files under /proc.
            if (n == 0) break;
            content.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        return content;
    } catch (...) {
        if (fd >= 0) ::close(fd);
        // content is declared outside the try block so that the blocks read before the failure can
        // still be returned here.
        if (ignoreErrors) return content;
        Globals::HandleError("Util.ReadFromFile", true);
    }
    return {};
}
}  // namespace Util

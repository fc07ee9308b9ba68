#include "PushWorkstation.h"

#include <chrono>

#include "CompressedTransfers.h"
#include "FrameDecoder.h"

namespace Probe {
namespace {
constexpr const char* Context = "FILE_UPLOAD";
}

std::vector<std::string> PushWorkstation::Commands() const {
    std::vector<std::string> commands;
    for (const auto& m : messages) commands.push_back(m.cmd);
    return commands;
}

void PushWorkstation::Answer(const Message& m) {
    if (m.context != Context) return;
    if (m.cmd == "FILE_BEGIN") return Begin(m.Fields());
    if (m.cmd != "FILE_DATA") return;
    ReceivedFile& file = files[m_current];
    file.position += static_cast<int64_t>(m.params.size());
    file.blockSizes.push_back(static_cast<int64_t>(m.params.size()));
    if (hashData) file.digest.Append(m.params);
    totalBytes += static_cast<int64_t>(m.params.size());
    if (!file.encoding.empty() && makeFiles) file.frame += m.params;
    else if (file.encoding.empty() && keepData) file.data += m.params;
    if (file.position == file.announced) {
        if (!file.encoding.empty()) {
            const auto [command, reason] = Make(file);
            m_peer.SendMessage(Context, command, command == "FILE_FAIL" ? std::vector<std::string>{reason}
                                                                         : std::vector<std::string>{});
            return;
        }
        file.complete = true;
        file.digest.Finish();
        if (!holdCompletion || !holdCompletion(m_current)) CompleteHeld();
        return;
    }
    if (file.position > file.announced) {
        m_peer.SendMessage(Context, "FILE_FAIL", {"Too much data"});
        return;
    }
    std::optional<std::string> answer = moreAnswer ? moreAnswer(m_current, file.position) : std::nullopt;
    m_peer.SendRaw(std::string(Context) + '\0' + "FILE_MORE" + '\0' + (answer ? *answer : std::to_string(file.position)));
}

void PushWorkstation::CompleteHeld() { m_peer.SendMessage(Context, "FILE_COMPLETE", {}); }

std::pair<std::string, std::string> PushWorkstation::Make(ReceivedFile& file) {
    if (!makeFiles) {
        file.digest.Finish();
        if (!hashData || file.digest.HexDigest() != file.frameMD5) file.why = "the frame does not match its digest";
        if (!file.why.empty()) return {"FILE_FAIL", file.why};
        file.complete = true;
        return {"FILE_COMPLETE", ""};
    }
    std::string base;
    if (file.encoding == CompressedTransfers::Patch) {
        const std::optional<std::string> held = baseOf ? baseOf(file.basePath) : std::nullopt;
        if (!held) file.why = "the base file is missing";
        else if (Md5Digest::HexOf(*held) != file.baseMD5) file.why = "the base file changed";
        else base = *held;
    }
    if (file.why.empty() && Md5Digest::HexOf(file.frame) != file.frameMD5) file.why = "the frame does not match its digest";
    std::string made(static_cast<size_t>(file.size), '\0');
    if (file.why.empty()) file.why = FrameDecoder::Decode(file.frame, base, made.data(), made.size());
    if (file.why.empty() && Md5Digest::HexOf(made) != file.fileMD5) file.why = "the file made does not match its digest";
    if (!file.why.empty()) return {"FILE_FAIL", file.why};
    file.complete = true;
    file.digest.Init();
    file.digest.Append(made);
    file.digest.Finish();
    if (keepData) file.data = std::move(made);
    return {"FILE_COMPLETE", ""};
}

void PushWorkstation::Begin(const std::vector<std::string>& fields) {
    {
        if (fields.size() < 3) return;
        m_current = fields[0];
        ReceivedFile& file = files[m_current];
        file = ReceivedFile{};
        file.announced = std::stoll(fields[1]);
        if (acceptEncoded && fields.size() >= CompressedTransfers::FieldCount &&
            (fields[CompressedTransfers::Encoding] == CompressedTransfers::Compressed ||
             fields[CompressedTransfers::Encoding] == CompressedTransfers::Patch)) {
            using namespace CompressedTransfers;
            file.encoding = fields[Encoding];
            file.size = file.announced;
            file.announced = std::stoll(fields[WireSize]);
            file.fileMD5 = fields[FileMD5];
            file.frameMD5 = fields[WireMD5];
            file.basePath = fields[BasePath];
            file.baseMD5 = fields[BaseMD5];
        }
        std::optional<std::string> answer = beginAnswer ? beginAnswer(m_current, file.announced) : std::nullopt;
        if (answer && *answer == "-") return;
        if (!answer && file.announced == 0) {
            file.complete = true;
            file.digest.Finish();
            m_peer.SendMessage(Context, "FILE_COMPLETE", {});
            return;
        }
        const std::string position = answer ? *answer : "0";
        // A resumed file counts from the position the server was told.
        if (!answer) file.position = 0;
        else file.position = std::atoll(position.c_str());
        // The bytes before a resume position stand in as zeros.
        if (keepData && file.position > 0 && file.position < file.announced)
            file.data.assign(static_cast<size_t>(file.position), '\0');
        m_peer.SendRaw(std::string(Context) + '\0' + "FILE_BEGIN_OK" + '\0' + position);
    }
}

bool PushWorkstation::ServeUntil(const std::function<bool(const Message&)>& stop, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        Message& m = m_received;
        if (!m_peer.ReceiveInto(m, static_cast<int>(left))) return false;
        Answer(m);
        if (m.cmd == "FILE_DATA") messages.push_back(Message{m.context, m.cmd, std::to_string(m.params.size())});
        else messages.push_back(m);
        if (stop(m)) return true;
    }
}

bool PushWorkstation::ServeFile(const std::string& path, int timeoutMs) {
    return ServeUntil([&](const Message&) { auto it = files.find(path); return it != files.end() && it->second.complete; },
                      timeoutMs);
}

}  // namespace Probe

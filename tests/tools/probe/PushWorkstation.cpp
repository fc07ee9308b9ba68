#include "PushWorkstation.h"

#include <chrono>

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
    if (m.cmd == "FILE_BEGIN") {
        const std::vector<std::string> fields = m.Fields();
        if (fields.size() < 3) return;
        m_current = fields[0];
        ReceivedFile& file = files[m_current];
        file = ReceivedFile{};
        file.announced = std::stoll(fields[1]);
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
        return;
    }
    if (m.cmd != "FILE_DATA") return;
    ReceivedFile& file = files[m_current];
    file.position += static_cast<int64_t>(m.params.size());
    file.blockSizes.push_back(static_cast<int64_t>(m.params.size()));
    if (hashData) file.digest.Append(m.params);
    totalBytes += static_cast<int64_t>(m.params.size());
    if (keepData) file.data += m.params;
    if (file.position == file.announced) {
        file.complete = true;
        file.digest.Finish();
        m_peer.SendMessage(Context, "FILE_COMPLETE", {});
        return;
    }
    if (file.position > file.announced) {
        m_peer.SendMessage(Context, "FILE_FAIL", {"Too much data"});
        return;
    }
    std::optional<std::string> answer = moreAnswer ? moreAnswer(m_current, file.position) : std::nullopt;
    m_peer.SendRaw(std::string(Context) + '\0' + "FILE_MORE" + '\0' + (answer ? *answer : std::to_string(file.position)));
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

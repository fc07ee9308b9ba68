#include "DesktopLink.h"

#include <algorithm>

#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "LocalLink.h"
#include "SocketClient.h"
#include "UtilMessage.h"
#include "UtilNumbers.h"
#include "UtilText.h"

namespace DesktopLink {
void Send(SocketClient* link, const std::string& traceLabel, const std::string& context, const std::string& cmd,
          const std::vector<std::string>& params, bool logWhileDown) {
    const std::string message = Util::BuildMessage(context, cmd, Util::JoinParams(params));
    Globals::MaybeLogProtocolData(message, true, traceLabel);
    if (!link) {
        Globals::LogMessage("Sending message while no socket");
    } else if (link->IsConnected()) {
        link->SendData(message);
    } else if (logWhileDown) {
        Globals::LogMessage("Sending message while disconnected");
    }
}

void UnwrapPassThrough(std::string& /*context*/, std::string& cmd, std::string& data) {
    // Each level's command is the next field of the data (the context stays
    // the outer one's). The fields are read in place and the data cut once at
    // the end: copying the rest at every level would cost the square of the
    // depth, and a deep wrapping would hold the window's loop for seconds.
    size_t start = 0;
    while (cmd == LocalLink::PassThrough) {
        const size_t end = std::min(data.find('\0', start), data.size());
        cmd = Util::UCase(Util::Trim(std::string_view(data).substr(start, end - start)));
        start = std::min(end + 1, data.size());
    }
    data.erase(0, start);
}

int32_t ShowServiceMessageBox(std::vector<std::string> params, const std::string& defaultTitle) {
    params.resize(std::max<size_t>(params.size(), 3));
    const std::string title = params[1].empty() ? defaultTitle : params[1];
    return Globals::MsgBox(params[0], Util::toLong(params[2], 0), title);
}
}  // namespace DesktopLink

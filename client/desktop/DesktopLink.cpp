#include "DesktopLink.h"

#include <algorithm>

#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "LocalLink.h"
#include "SocketClient.h"
#include "UtilMessage.h"
#include "UtilNumbers.h"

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

void UnwrapPassThrough(std::string& context, std::string& cmd, std::string& data) {
    while (cmd == LocalLink::PassThrough) {
        const std::string inner = context + std::string(1, '\0') + data;
        Util::SplitMessage(inner, context, cmd, data);
    }
}

int32_t ShowServiceMessageBox(std::vector<std::string> params, const std::string& defaultTitle) {
    params.resize(std::max<size_t>(params.size(), 3));
    const std::string title = params[1].empty() ? defaultTitle : params[1];
    return Globals::MsgBox(params[0], Util::toLong(params[2], 0), title);
}
}  // namespace DesktopLink

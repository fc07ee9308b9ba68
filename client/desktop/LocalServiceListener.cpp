#include "LocalServiceListener.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "GlobalsLog.h"
#include "PeerCredentials.h"
#include "ProgramHooks.h"
#include "ServicePaths.h"
#include "Socket.h"
#include "SocketClient.h"
#include "UtilPorts.h"

namespace LocalServiceListener {
bool IsTheService(const SocketClient& link) {
    const Socket* socket = link.CurrentSocket();
    const std::string pidFile = Svc::PidFilePath(Globals::Hooks().ServiceName);
    struct stat info {};
    if (::stat(pidFile.c_str(), &info) != 0) {
        Globals::LogMessage("Refusing the local link: the client service's pid file \"" + pidFile +
                            "\" cannot be read (" + std::strerror(errno) + ")");
        return false;
    }
    const std::optional<uint32_t> owner = socket ? PeerCredentials::TcpPeerUid(socket->Handle()) : std::nullopt;
    if (!owner) {
        Globals::LogMessage("Refusing the local link: the owner of the listener on port " +
                            std::to_string(Util::LocalPort()) + " cannot be told");
        return false;
    }
    if (*owner != info.st_uid) {
        Globals::LogMessage("Refusing the local link: the listener on port " + std::to_string(Util::LocalPort()) +
                            " belongs to uid " + std::to_string(*owner) + ", the client service runs as uid " +
                            std::to_string(info.st_uid));
        return false;
    }
    return true;
}
}  // namespace LocalServiceListener

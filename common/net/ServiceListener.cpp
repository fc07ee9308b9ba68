/*
 * Checks that the process listening at the far end of a link runs under the same uid as the named
 * service. The expected uid is the owner of the service's pid file, the actual one comes from the
 * connected socket. Whatever cannot be determined counts as a refusal, and each refusal is logged
 * with its cause.
 */
#include "ServiceListener.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "GlobalsLog.h"
#include "PeerCredentials.h"
#include "ServicePaths.h"
#include "Socket.h"
#include "SocketClient.h"

namespace ServiceListener {
bool IsOwnedByService(const SocketClient& link, const std::string& serviceName, const std::string& serviceLabel,
                      const std::string& linkName, int32_t port) {
    const std::string refusing = "Refusing the " + linkName + ": ";
    const Socket* socket = link.CurrentSocket();
    const std::string pidFile = Svc::PidFilePath(serviceName);
    struct stat info {};
    if (::stat(pidFile.c_str(), &info) != 0) {
        Globals::LogMessage(refusing + "the " + serviceLabel + "'s pid file \"" + pidFile + "\" cannot be read (" +
                            std::strerror(errno) + ")");
        return false;
    }
    // A link without a socket gives no owner and is refused below like a failed lookup.
    const std::optional<uint32_t> owner = socket ? PeerCredentials::TcpPeerUid(socket->Handle()) : std::nullopt;
    if (!owner) {
        Globals::LogMessage(refusing + "the owner of the listener on port " + std::to_string(port) +
                            " cannot be told");
        return false;
    }
    // Only the uids are compared, so another process of the same user passes; the pid inside the
    // file is not read.
    if (*owner != info.st_uid) {
        Globals::LogMessage(refusing + "the listener on port " + std::to_string(port) + " belongs to uid " +
                            std::to_string(*owner) + ", the " + serviceLabel + " runs as uid " +
                            std::to_string(info.st_uid));
        return false;
    }
    return true;
}
}  // namespace ServiceListener

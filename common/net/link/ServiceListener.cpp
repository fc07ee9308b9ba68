/*
 * Accepts a TCP link only when the uid owning its far end equals the uid owning the service's pid
 * file; a lookup that fails counts as a refusal, with its own reason text.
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
std::string RefusalReason(int fd, const std::string& serviceName, const std::string& serviceLabel, int32_t port) {
    const std::string pidFile = Svc::PidFilePath(serviceName);
    struct stat info {};
    if (::stat(pidFile.c_str(), &info) != 0)
        return "the " + serviceLabel + "'s pid file \"" + pidFile + "\" cannot be read (" + std::strerror(errno) + ")";
    // A negative fd (the link has no socket) skips the lookup and is refused below as an owner
    // that cannot be told.
    const std::optional<uint32_t> owner = fd >= 0 ? PeerCredentials::TcpPeerUid(fd) : std::nullopt;
    if (!owner) return "the owner of the listener on port " + std::to_string(port) + " cannot be told";
    if (*owner != info.st_uid)
        return "the listener on port " + std::to_string(port) + " belongs to uid " + std::to_string(*owner) +
               ", the " + serviceLabel + " runs as uid " + std::to_string(info.st_uid);
    return {};
}

bool IsOwnedByService(const SocketClient& link, const std::string& serviceName, const std::string& serviceLabel,
                      const std::string& linkName, int32_t port, std::string* lastRefusal) {
    const Socket* socket = link.CurrentSocket();
    const std::string reason = RefusalReason(socket ? socket->Handle() : -1, serviceName, serviceLabel, port);
    if (reason.empty()) {
        if (lastRefusal) lastRefusal->clear();
        return true;
    }
    // The whole text is compared, so a listener whose uid goes from 1000 to 1001 is logged again,
    // while a repeat of the same reason stays silent.
    if (!lastRefusal || *lastRefusal != reason) Globals::LogMessage("Refusing the " + linkName + ": " + reason);
    if (lastRefusal) *lastRefusal = reason;
    return false;
}
}  // namespace ServiceListener

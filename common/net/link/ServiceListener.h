#pragma once
// The check a program makes of the far end of its link to a service of its
// own machine: only a listener whose socket belongs to the uid the service
// runs as (the owner of the service's pid file) is spoken to, so that another
// user's program listening on the service's port never receives a login.

#include <cstdint>
#include <string>

class SocketClient;

namespace ServiceListener {
// Why the far end of the connected TCP socket fd is not the named service's
// listener; "" when it is. Logs nothing.
std::string RefusalReason(int fd, const std::string& serviceName, const std::string& serviceLabel, int32_t port);
// Whether the link's connected socket leads to the named service. A refusal
// is logged as "Refusing the " + linkName + ": " + the reason, which names
// the service as serviceLabel ("client service") and the port.
//
// With lastRefusal (the caller's memory of the refusal it logged last), a
// refusal is logged only when it differs from the last one: a link that
// tries again every second logs a listener it refuses once per change, not
// once per try. An accepted listener clears the memory.
bool IsOwnedByService(const SocketClient& link, const std::string& serviceName, const std::string& serviceLabel,
                      const std::string& linkName, int32_t port, std::string* lastRefusal = nullptr);
}  // namespace ServiceListener

/*
 * Hands the link to the shared listener check, with this program's service name and local port,
 * and returns its verdict unchanged.
 */
#include "LocalServiceListener.h"

#include "ProgramHooks.h"
#include "ServiceListener.h"
#include "UtilPorts.h"

namespace LocalServiceListener {
bool IsTheService(const SocketClient& link) {
    return ServiceListener::IsOwnedByService(link, Globals::Hooks().ServiceName, "client service", "local link",
                                             Util::LocalPort());
}
}  // namespace LocalServiceListener

/*
 * Turns a textual address into the text of its network by parsing it, zeroing the host bits and
 * printing it again.
 */
#include "PeerNetwork.h"

#include <arpa/inet.h>

#include <cstring>

namespace PeerNetwork {
std::string Of(const std::string& peer) {
    in_addr v4{};
    if (::inet_pton(AF_INET, peer.c_str(), &v4) == 1) {
        v4.s_addr &= htonl(0xFFFFFF00u);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &v4, text, sizeof text);
        return std::string(text) + "/24";
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, peer.c_str(), &v6) != 1) return peer;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &v4, text, sizeof text);
        return Of(text);
    }
    std::memset(&v6.s6_addr[8], 0, 8);
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}
}  // namespace PeerNetwork

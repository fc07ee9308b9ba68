#pragma once
// The network a peer's address belongs to, for bounds that count a crowd of
// neighbouring addresses as one: an IPv4 address's /24, an IPv6 address's
// /64 (an IPv4 address mapped into IPv6 is an IPv4 one). One host or one
// site commonly holds a whole such network, and a flood from thousands of
// its addresses is then one holder, not thousands. A peer that is no address
// (a local uid, "uid N") is its own network.

#include <string>

namespace PeerNetwork {
// "192.0.2.0/24", "2001:db8:1:2::/64", or the peer itself.
std::string Of(const std::string& peer);
}  // namespace PeerNetwork

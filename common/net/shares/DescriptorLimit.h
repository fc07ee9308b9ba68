#pragma once
// A service that holds a connection for every peer needs many descriptors:
// at start it takes all that the system allows it, raising its soft limit
// to the hard one (systemd starts services with a soft limit of 1024). When
// descriptors still run out, the socket server refuses the waiting
// connection with the descriptor it keeps in reserve (SocketServer).
//
// Where the hard limit is low (a container), what one peer may hold is
// scaled to the limit (PeerShares), so that the last descriptors stay for
// real peers.

#include <cstddef>

namespace DescriptorLimit {
// Descriptors kept out of every peer's reach: the service's own files (the
// log, the database and its journal, the hives, the locator, the workers'
// pipes).
constexpr size_t OwnUse = 64;

// Raises the soft limit of open descriptors to the hard limit; quiet when it
// cannot.
void RaiseToHard();
// The descriptors that links may take: the soft limit less OwnUse (0 when
// the limit is no larger).
size_t ForLinks();
}  // namespace DescriptorLimit

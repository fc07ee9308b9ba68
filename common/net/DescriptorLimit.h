#pragma once
// A service that holds a connection for every peer needs many descriptors:
// at start it takes all that the system allows it, raising its soft limit
// to the hard one (systemd starts services with a soft limit of 1024). When
// descriptors still run out, the socket server refuses the waiting
// connection with the descriptor it keeps in reserve (SocketServer).

namespace DescriptorLimit {
// Raises the soft limit of open descriptors to the hard limit; quiet when it
// cannot.
void RaiseToHard();
}  // namespace DescriptorLimit

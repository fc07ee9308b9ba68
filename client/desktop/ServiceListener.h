#pragma once
// Whether the program at the far end of a local link is the client service:
// the kernel must say that the listener's socket belongs to the uid that owns
// the client service's pid file. Any program may listen on the local port
// while the service is down; the desktop roles speak only to the service.

class Socket;

namespace ServiceListener {
// True when the far end of the connected socket belongs to the client
// service's uid. False (with a log line saying why) when it belongs to
// another uid, when its owner cannot be told, or when the service's pid file
// cannot be read.
bool IsTheClientService(const Socket* socket);
}  // namespace ServiceListener

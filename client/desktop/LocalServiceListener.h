#pragma once
// The desktop roles' check of the far end of their local link: only a
// listener whose socket belongs to the uid the client service runs as (the
// owner of its pid file) is spoken to, so that another user's program on the
// local port never receives a login.

class SocketClient;

namespace LocalServiceListener {
// Whether the link's connected socket leads to the client service; a refusal
// is logged with its reason.
bool IsTheService(const SocketClient& link);
}  // namespace LocalServiceListener

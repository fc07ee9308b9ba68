#pragma once
// What the desktop processes (helper, launcher, client window) do alike on
// their local link to the client service: send one message, take a relayed
// message apart, and show the box that the service's "MSGBOX" asks for.

#include <cstdint>
#include <string>
#include <vector>

class SocketClient;

namespace DesktopLink {
// Builds the message, traces it as outgoing (with the label when not empty)
// and writes it when the link is up. Without a link it logs "Sending message
// while no socket"; while the link is down the message is dropped, with the
// line "Sending message while disconnected" when logWhileDown is set.
void Send(SocketClient* link, const std::string& traceLabel, const std::string& context, const std::string& cmd,
          const std::vector<std::string>& params, bool logWhileDown);
// A relayed message ("PASS_THROUGH") holds a whole inner command with its
// parameters: context, command and data become those of the innermost one,
// however deep the wrapping (taken apart in a loop, never by recursion).
// Any other message is left as it is.
void UnwrapPassThrough(std::string& context, std::string& cmd, std::string& data);
// The service's box: parameters text, title and style, the missing ones
// empty; the style as a number (0, a plain OK box, when it is not one); an
// empty title is defaultTitle. Returns the button pressed. The box runs the
// event loop: the caller's object may be gone when it returns.
int32_t ShowServiceMessageBox(std::vector<std::string> params, const std::string& defaultTitle);
}  // namespace DesktopLink

#pragma once
// The system's ports. Both ends of a link read them here, so that tests and
// the demo can move a whole installation to ports of its own through the
// environment (TESSALY_SERVER_PORT, TESSALY_LOCAL_PORT) without touching the
// documented defaults.

#include <cstdint>

namespace Util {
constexpr int32_t DefaultServerPort = 16378;  // TCP and UDP of the server service
constexpr int32_t DefaultLocalPort = 16379;   // TCP on 127.0.0.1 of the client service

// TESSALY_SERVER_PORT when it holds a port number (1 to 65535), else 16378.
int32_t ServerPort();
// TESSALY_LOCAL_PORT when it holds a port number, else 16379.
int32_t LocalPort();
}  // namespace Util

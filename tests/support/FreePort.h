#pragma once
// A port number that is free for TCP and for UDP on this machine right now.
int FreeTcpUdpPort();

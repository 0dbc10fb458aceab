#pragma once

#include <cstdint>

// True when another socket holds UDP `port` on this machine (a bind to it
// on every address fails as in use). Used to say why the game host could
// not open its port.
bool platform_udp_port_taken(uint16_t port);

#pragma once

#include <cstdint>

// Dotted-quad text of an IPv4 address held in network byte order (as ENet
// keeps it): four decimal numbers without leading zeros.
void ipv4_to_text(uint32_t address, char (&out)[16]);

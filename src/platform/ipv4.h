#pragma once

#include <cstdint>

// Dotted-quad text of an IPv4 address held in network byte order (as ENet
// keeps it): four decimal numbers without leading zeros.
void ipv4_to_text(uint32_t address, char (&out)[16]);

// The value of a dotted address as ENet and inet_addr hold it (a.b.c.d gives
// a + b*256 + c*65536 + d*16777216); 4294967295 for text that is no address.
uint32_t ipv4_from_text(const char* text);

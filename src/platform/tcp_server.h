#pragma once

#include <cstdint>

// The pieces of a TCP server that know the system: the listening socket,
// cutting off a connection, and a wake-up for a thread that waits on a
// descriptor.

// A listening socket on `address` (numeric IPv4 or IPv6, or a host name)
// and `port` (0: one the system picks), non-blocking. The port is held
// exclusively: no SO_REUSEPORT, so a second program that asks for it fails
// here instead of sharing the connections. The socket, or -1 when the
// address is unknown or the port cannot be had; `bound_port` gets the port.
int platform_tcp_listen(const char* address, uint16_t port, int backlog, int& bound_port);

// A second descriptor of the same socket (close-on-exec), or -1.
int platform_tcp_duplicate(int socket);

// Ends both directions of a connection without closing its descriptor, so
// that whoever owns the descriptor sees the end and closes it itself.
void platform_tcp_cut(int socket);

// A wake-up: one thread waits on a descriptor and the wake-up, another
// signals it. -1 when none can be made.
int platform_wake_open();
void platform_wake_signal(int wake);
void platform_wake_close(int wake);
// Waits until `socket` is readable, the wake-up was signalled, or
// `timeout_ms` passed. True when the wake-up was signalled (it is reset).
bool platform_wait_readable_or_woken(int socket, int wake, int timeout_ms);

#pragma once

#include <cstddef>
#include <cstdint>

// A small IPv4 TCP client for the public-address query and the fleet
// manager's sidecar. Every call takes an
// absolute deadline on the monotonic clock (platform_now_ms) and gives up
// when it passes, so one deadline bounds the whole exchange.

int64_t platform_now_ms();

// Looks up an IPv4 address for a host name (or dotted text); 0 and the
// address in network byte order, or -1 when the name cannot be resolved in
// time.
int platform_resolve_ipv4(const char* host, uint32_t& address, int64_t deadline_ms);

// A connected socket, or -1.
int platform_tcp_connect(uint32_t address, uint16_t port, int64_t deadline_ms);
// Sends all bytes: 0, or -1 on an error or when the deadline passed.
int platform_tcp_send(int socket, const void* data, size_t length, int64_t deadline_ms);
// Receives what has arrived, up to `capacity` bytes: the count, 0 when the
// peer closed the connection, -1 on an error or when the deadline passed.
long platform_tcp_receive(int socket, void* out, size_t capacity, int64_t deadline_ms);
void platform_tcp_close(int socket);

// Waits up to timeout_ms for data (or the peer's close) on the socket: 1
// ready, 0 not yet, -1 an error.
int platform_tcp_wait_readable(int socket, int timeout_ms);

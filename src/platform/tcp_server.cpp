/*
 * Opens listening sockets and provides a way to interrupt a wait on a socket. Listening tries the
 * resolved addresses in order and keeps the first that works. The wake descriptor is an eventfd: a
 * signal adds to its counter, and the wait polls it beside the socket and clears it on waking.
 */
#include "platform/tcp_server.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int platform_tcp_listen(const char* address, uint16_t port, int backlog, int& bound_port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo* list = nullptr;
    if (address == nullptr || getaddrinfo(address, service, &hints, &list) != 0) return -1;
    int result = -1;
    for (addrinfo* a = list; a != nullptr && result < 0; a = a->ai_next) {
        const int s = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) continue;
        // SO_REUSEADDR only lets a restarted server bind past connections of
        // the previous one in TIME_WAIT; it never shares a listening port.
        const int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Keeps an IPv6 socket off the IPv4 side of the port, which a separate IPv4 socket can
        // then bind.
        if (a->ai_family == AF_INET6) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        if (bind(s, a->ai_addr, a->ai_addrlen) != 0 || listen(s, backlog) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
            close(s);
            continue;
        }
        // Read back from the socket because port 0 makes the system choose one.
        bound_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                       : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        result = s;
    }
    freeaddrinfo(list);
    return result;
}

int platform_tcp_duplicate(int socket) { return socket >= 0 ? fcntl(socket, F_DUPFD_CLOEXEC, 0) : -1; }

// Unlike close, shutdown acts on the connection itself, so it also takes effect for duplicates of
// the descriptor.
void platform_tcp_cut(int socket) {
    if (socket >= 0) shutdown(socket, SHUT_RDWR);
}

int platform_wake_open() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void platform_wake_signal(int wake) {
    const uint64_t one = 1;
    if (wake >= 0) (void)!write(wake, &one, sizeof one);
}

void platform_wake_close(int wake) {
    if (wake >= 0) close(wake);
}

// True only when woken: a readable socket alone ends the wait with false, as do a timeout and an
// error.
bool platform_wait_readable_or_woken(int socket, int wake, int timeout_ms) {
    pollfd p[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(p, 2, timeout_ms) <= 0 || (p[1].revents & POLLIN) == 0) return false;
    // The read resets the counter to zero, so three signals before it make one wake-up, not three.
    uint64_t count = 0;
    (void)!read(wake, &count, sizeof count);
    return true;
}

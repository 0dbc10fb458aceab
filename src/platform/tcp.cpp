/*
 * Puts deadlines on name look-ups and TCP traffic by using non-blocking sockets and the
 * asynchronous resolver. A caller derives one absolute deadline from platform_now_ms, then
 * resolves, connects, sends and receives with it. The socket calls try the operation first and
 * wait in poll only when it would block, so work that can be done at once still succeeds after the
 * deadline. Errors and an expired deadline both come back as -1.
 */
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Time left, kept within 0 to 60000 so that it fits poll's int. Callers loop: with 90 seconds left
// the first wait is 60000, and the next is worked out afresh.
int remaining_ms(int64_t deadline_ms) {
    const int64_t left = deadline_ms - platform_now_ms();
    if (left <= 0) return 0;
    return left > 60000 ? 60000 : static_cast<int>(left);
}

// Waits until the socket is ready for `events`; false on the deadline.
bool wait_ready(int socket, short events, int64_t deadline_ms) {
    for (;;) {
        const int wait = remaining_ms(deadline_ms);
        if (wait <= 0) return false;
        pollfd p{socket, events, 0};
        const int r = poll(&p, 1, wait);
        // poll also returns for an error or hang-up, so ready means only that the next socket call
        // is worth trying.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// A look-up in flight, kept apart so that one the resolver cannot cancel
// may finish on its own after we gave up on it.
struct Lookup {
    // The request points at the hints and host beside it, so the three must stay in memory
    // together.
    gaicb request;
    addrinfo hints;
    char host[256];
};

}  // namespace

int64_t platform_now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int platform_resolve_ipv4(const char* host, uint32_t& address, int64_t deadline_ms) {
    if (host == nullptr || std::strlen(host) >= sizeof(Lookup::host)) return -1;
    in_addr literal;
    if (inet_pton(AF_INET, host, &literal) == 1) {
        address = literal.s_addr;
        return 0;
    }

    // The blocking resolver has no time limit: ask asynchronously and wait
    // only until the deadline.
    Lookup* l = static_cast<Lookup*>(std::calloc(1, sizeof(Lookup)));
    if (l == nullptr) return -1;
    std::strcpy(l->host, host);
    l->hints.ai_family = AF_INET;
    l->hints.ai_socktype = SOCK_STREAM;
    l->request.ar_name = l->host;
    l->request.ar_request = &l->hints;
    gaicb* list[1] = {&l->request};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        std::free(l);
        return -1;
    }
    int status = EAI_INPROGRESS;
    while ((status = gai_error(&l->request)) == EAI_INPROGRESS) {
        const int wait = remaining_ms(deadline_ms);
        if (wait <= 0) break;
        // gai_suspend takes seconds and nanoseconds: a wait of 1500 ms becomes 1 and 500000000.
        timespec ts{wait / 1000, static_cast<long>(wait % 1000) * 1000000};
        const gaicb* const wait_list[1] = {&l->request};
        gai_suspend(wait_list, 1, &ts);
    }
    if (status == EAI_INPROGRESS) {
        if (gai_cancel(&l->request) != EAI_CANCELED && gai_error(&l->request) == EAI_INPROGRESS) {
            return -1;  // still running: its record must outlive it, so it is left behind
        }
        // The look-up was cancelled or finished just after the deadline. A late success still owns
        // an address list, which is freed, and the call reports failure all the same.
        status = gai_error(&l->request);
        if (status == 0) freeaddrinfo(l->request.ar_result);
        std::free(l);
        return -1;
    }
    int result = -1;
    if (status == 0) {
        for (addrinfo* a = l->request.ar_result; a != nullptr; a = a->ai_next) {
            if (a->ai_family != AF_INET) continue;
            address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
            result = 0;
            break;
        }
        freeaddrinfo(l->request.ar_result);
    }
    std::free(l);
    return result;
}

int platform_tcp_connect(uint32_t address, uint16_t port, int64_t deadline_ms) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS || !wait_ready(s, POLLOUT, deadline_ms)) {
            close(s);
            return -1;
        }
        // A socket also turns writable when the connection attempt fails; SO_ERROR tells the two
        // apart.
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            close(s);
            return -1;
        }
    }
    return s;
}

int platform_tcp_send(int socket, const void* data, size_t length, int64_t deadline_ms) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL makes a closed connection show up as an error here instead of raising
        // SIGPIPE.
        const ssize_t n = send(socket, p, length, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(socket, POLLOUT, deadline_ms)) continue;
        return -1;
    }
    return 0;
}

long platform_tcp_receive(int socket, void* out, size_t capacity, int64_t deadline_ms) {
    for (;;) {
        // The deadline is checked only when nothing has arrived, and this relies on a non-blocking
        // socket: on a blocking one recv itself would wait.
        const ssize_t n = recv(socket, out, capacity, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(socket, POLLIN, deadline_ms)) continue;
        return -1;
    }
}

void platform_tcp_close(int socket) {
    if (socket >= 0) close(socket);
}

int platform_tcp_wait_readable(int socket, int timeout_ms) {
    pollfd p{socket, POLLIN, 0};
    const int r = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    // A hang-up or error counts as ready, so that the caller's next receive finds it.
    if (r > 0) return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? 1 : 0;
    if (r == 0 || errno == EINTR) return 0;
    return -1;
}

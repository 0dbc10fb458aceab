#include <cstdio>
#include <cstring>

#include "admin/scan.h"
#include "core/server.h"
#include "master/master.h"
#include "platform/tcp.h"

namespace {

constexpr size_t kResponseBytes = 511;  // what is kept of a response
constexpr size_t kReceivePiece = 512;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Four decimal numbers 0..255 without leading zeros, separated by dots.
bool is_dotted_ipv4(const char* text, size_t length) {
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= length || text[i] != '.') return false;
            ++i;
        }
        int value = 0, digits = 0;
        while (i < length && text[i] >= '0' && text[i] <= '9') {
            if (digits == 1 && value == 0) return false;
            value = value * 10 + (text[i] - '0');
            ++i;
            if (++digits > 3 || value > 255) return false;
        }
        if (digits == 0) return false;
    }
    return i == length;
}

}  // namespace

int parse_address_response(const char* response, size_t length, char* out, size_t size) {
    if (size == 0) return -1;
    const char* header = std::strstr(response, "Content-Length:");
    if (header == nullptr) return -1;
    const char* p = header + std::strlen("Content-Length:");
    int64_t body_length;
    if (!scan_int(p, body_length) || body_length < 0) return -1;
    const char* end = std::strstr(response, "\r\n\r\n");
    if (end == nullptr) return -1;
    const char* body = end + 4;
    // Never past what arrived, whatever the header claims.
    size_t n = length - static_cast<size_t>(body - response);
    if (static_cast<uint64_t>(body_length) < n) n = static_cast<size_t>(body_length);
    // Only an address is an answer: an error page or a cut-off address would
    // be shown as the server's address. White space around it (a final line
    // break) is no part of it.
    while (n > 0 && is_space(*body)) {
        ++body;
        --n;
    }
    while (n > 0 && is_space(body[n - 1])) --n;
    if (!is_dotted_ipv4(body, n) || n > size - 1) return -1;
    std::memcpy(out, body, n);
    out[n] = '\0';
    return 0;
}

int query_public_address(Server& s, char* out, size_t size) {
    const Config& c = s.config;
    const int64_t deadline = platform_now_ms() + kAddressQueryMs;
    uint32_t address;
    if (platform_resolve_ipv4(c.address_host, address, deadline) != 0) return -1;
    const int socket = platform_tcp_connect(address, c.address_port, deadline);
    if (socket < 0) return -1;

    char request[1024];
    const int length = c.address_port == 80
        ? std::snprintf(request, sizeof request, "GET %s HTTP/1.0\r\nAccept: */*\r\nHost: %s\r\nUser-Agent: MSIE\r\n\r\n",
                        c.address_path, c.address_host)
        : std::snprintf(request, sizeof request,
                        "GET %s HTTP/1.0\r\nAccept: */*\r\nHost: %s:%u\r\nUser-Agent: MSIE\r\n\r\n", c.address_path,
                        c.address_host, static_cast<unsigned>(c.address_port));
    if (length < 0 || static_cast<size_t>(length) >= sizeof request ||
        platform_tcp_send(socket, request, static_cast<size_t>(length), deadline) != 0) {
        platform_tcp_close(socket);
        return -1;
    }

    char response[kResponseBytes + 1];
    size_t received = 0;
    while (received < kResponseBytes) {
        char piece[kReceivePiece];
        const long n = platform_tcp_receive(socket, piece, sizeof piece, deadline);
        if (n <= 0) break;  // closed, failed or out of time: what came so far is the response
        size_t take = static_cast<size_t>(n);
        if (take > kResponseBytes - received) take = kResponseBytes - received;
        std::memcpy(response + received, piece, take);
        received += take;
    }
    platform_tcp_close(socket);
    response[received] = '\0';
    return parse_address_response(response, received, out, size);
}

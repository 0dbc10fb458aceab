#include <cstdio>
#include <cstring>

#include "admin/scan.h"
#include "core/server.h"
#include "master/master.h"
#include "platform/ipv4.h"
#include "platform/tcp.h"

namespace {

constexpr size_t kResponseBytes = 511;  // what is kept of a response
constexpr size_t kReceivePiece = 512;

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
    if (n > size - 1) n = size - 1;
    std::memcpy(out, body, n);
    out[n] = '\0';
    return 0;
}

int public_address_value(const char* text, uint32_t& out) {
    out = 0xffffffffu;
    // Many services end the address with a line break: white space after it
    // is fine, anything else (an error page, more words) is no address.
    size_t n = 0;
    while (text[n] != '\0' && !scan_is_space(text[n])) ++n;
    for (const char* rest = text + n; *rest != '\0'; ++rest)
        if (!scan_is_space(*rest)) return -1;
    char address[16];
    if (n >= sizeof address) return -1;
    std::memcpy(address, text, n);
    address[n] = '\0';
    out = ipv4_from_text(address);
    // The broadcast address is the one real address that reads as "none".
    if (out == 0xffffffffu && std::strcmp(address, "255.255.255.255") != 0) return -1;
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

// The public-address service's answer: the whole reply (status line, headers,
// body) as the query receives it, in pieces of any size, then the parser on
// its own with small output buffers.
//
// Input: byte 0 says how the reply arrives: its low 7 bits are the largest
// piece a receive hands over (0: as much as the query asks for), bit 7 ends
// the reply with a receive error instead of a close. The rest is the reply.
//
// The TCP client is replaced here at link time: this file defines every
// function of platform/tcp.h, so the server library's socket code is not
// linked and the query talks to the input alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/server.h"
#include "master/master.h"
#include "platform/tcp.h"

namespace {

constexpr int kFakeSocket = 7;

struct Reply {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    size_t piece = 0;  // 0: whatever fits
    bool ends_in_error = false;
    int64_t now_ms = 0;
    bool open = false;
    bool requested = false;
} g_reply;

[[noreturn]] void fail(const char* what, long a = 0) {
    std::fprintf(stderr, "address_answer invariant broken: %s (%ld)\n", what, a);
    std::abort();
}

// Four decimal numbers 0..255 without leading zeros, three dots, then
// nothing but white space.
bool dotted_ipv4(const char* text) {
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *text++ != '.') return false;
        int value = 0, digits = 0;
        while (*text >= '0' && *text <= '9') {
            if (digits == 1 && value == 0) return false;
            value = value * 10 + (*text++ - '0');
            if (++digits > 3 || value > 255) return false;
        }
        if (digits == 0) return false;
    }
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    return *text == '\0';
}

// The result is refused, or text ended by a zero byte inside the buffer;
// start-up shows that text as an address exactly when it is a dotted one.
void check_result(int result, const char* out, size_t size) {
    if (result != 0 && result != -1) fail("result", result);
    if (result != 0) return;
    const void* end = std::memchr(out, 0, size);
    if (end == nullptr) fail("answer not ended inside its buffer", static_cast<long>(size));
    uint32_t value = 0;
    if ((public_address_value(out, value) == 0) != dotted_ipv4(out)) fail("shown as an address or not, wrongly");
}

}  // namespace

int64_t platform_now_ms() { return g_reply.now_ms; }

int platform_resolve_ipv4(const char*, uint32_t& address, int64_t) {
    address = 0x0100007Fu;
    return 0;
}

int platform_tcp_connect(uint32_t, uint16_t, int64_t) {
    if (g_reply.open) fail("second connection");
    g_reply.open = true;
    return kFakeSocket;
}

int platform_tcp_send(int socket, const void* data, size_t length, int64_t) {
    if (socket != kFakeSocket || !g_reply.open) fail("send on no connection");
    const char* request = static_cast<const char*>(data);
    if (length < 4 || std::memcmp(request, "GET ", 4) != 0 ||
        std::memcmp(request + length - 4, "\r\n\r\n", 4) != 0)
        fail("request shape", static_cast<long>(length));
    g_reply.requested = true;
    return 0;
}

long platform_tcp_receive(int socket, void* out, size_t capacity, int64_t deadline_ms) {
    if (socket != kFakeSocket || !g_reply.open || !g_reply.requested) fail("receive on no connection");
    if (capacity == 0) fail("receive into nothing");
    g_reply.now_ms += 1;
    if (g_reply.now_ms > deadline_ms) return -1;
    size_t left = g_reply.size - g_reply.offset;
    if (left == 0) return g_reply.ends_in_error ? -1 : 0;
    size_t n = left < capacity ? left : capacity;
    if (g_reply.piece != 0 && n > g_reply.piece) n = g_reply.piece;
    std::memcpy(out, g_reply.data + g_reply.offset, n);
    g_reply.offset += n;
    return static_cast<long>(n);
}

void platform_tcp_close(int socket) {
    if (socket != kFakeSocket || !g_reply.open) fail("close of no connection");
    g_reply.open = false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<Server> s = [] {
        auto sv = std::make_unique<Server>();
        std::snprintf(sv->config.address_host, sizeof sv->config.address_host, "%s", "address.example");
        std::snprintf(sv->config.address_path, sizeof sv->config.address_path, "%s", "/");
        sv->config.address_port = 80;
        return sv;
    }();
    if (size == 0) return 0;

    g_reply = Reply{};
    g_reply.piece = data[0] & 0x7F;
    g_reply.ends_in_error = (data[0] & 0x80) != 0;
    g_reply.data = data + 1;
    g_reply.size = size - 1;

    // The whole query, into the buffer start-up uses, with marks past the end.
    char out[512 + 16];
    std::memset(out, 0x5A, sizeof out);
    const int result = query_public_address(*s, out, 512);
    if (g_reply.open) fail("connection left open");
    check_result(result, out, 512);
    for (size_t i = 512; i < sizeof out; ++i)
        if (out[i] != 0x5A) fail("written past the buffer", static_cast<long>(i));

    // The parser alone on the whole reply (as far as a zero byte lets text
    // functions see it), into buffers from one byte up.
    char* text = static_cast<char*>(std::malloc(size));
    std::memcpy(text, data + 1, size - 1);
    text[size - 1] = '\0';
    const size_t length = std::strlen(text);
    for (size_t cap : {static_cast<size_t>(1), static_cast<size_t>(8), static_cast<size_t>(16), static_cast<size_t>(64)}) {
        char* small = static_cast<char*>(std::malloc(cap));  // exact size: ASan sees any overrun
        const int r = parse_address_response(text, length, small, cap);
        check_result(r, small, cap);
        std::free(small);
    }
    if (parse_address_response(text, length, out, 0) != -1) fail("accepted into no buffer");
    std::free(text);
    return 0;
}

/*
 * Makes one HTTP request to a port on the loopback address, over a new connection each time. Both
 * send overloads only build the request text; send_raw connects, writes it and gathers bytes until
 * the head is complete, then uses parse_head to learn how much body to expect. Failures come back
 * as an empty optional, without a reason.
 */
#include "client/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <strings.h>

namespace {

// Rounds down, so less than a whole millisecond left is 0, which send_raw treats as out of time.
int left_ms(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

bool parse_head(const std::string& head, HttpReply& out) {
    if (head.compare(0, 7, "HTTP/1.") != 0 || head.size() < 12) return false;
    out.status = std::atoi(head.c_str() + 9);
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        const size_t end = head.find("\r\n", at + 2);
        // `at` stands on the line break before this line. The last header has no break after it,
        // so it runs to the end of the head.
        const std::string line = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            out.headers.emplace_back(line.substr(0, colon), line.substr(v));
        }
        at = end;
    }
    return out.status > 0;
}


// Names match in any letter case and the first of several equal headers wins. A missing header and
// an empty one both give ""; has_header tells them apart.
std::string HttpReply::get_header_value(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return "";
}

bool HttpReply::has_header(const std::string& name) const {
    for (const auto& kv : headers)
        if (strcasecmp(kv.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

// Returns a connected socket that the caller must close, or -1. A local address, when given, is
// bound with port 0, so the system picks the port.
int http_connect(int port, const char* local_address) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (local_address != nullptr && *local_address != '\0') {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (inet_pton(AF_INET, local_address, &from.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

HttpClient::HttpClient(int port, const char* local_address)
    : port_(port), local_address_(local_address != nullptr ? local_address : "") {}

std::optional<HttpReply> HttpClient::send(const std::string& method, const std::string& path) {
    // Asking the server to close lets a reply without a length end with the connection.
    return send_raw(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                    method == "HEAD");
}

std::optional<HttpReply> HttpClient::send(const std::string& method, const std::string& path,
                                          const std::vector<std::string>& headers, const std::string& body) {
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // Callers pass each header without its line break; it is added here.
    for (const std::string& h : headers) request += h + "\r\n";
    if (!body.empty()) request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    return send_raw(request, method == "HEAD");
}

std::optional<HttpReply> HttpClient::send_raw(const std::string& request, bool head) {
    // Taken before connecting, so time spent connecting and sending shortens the wait for the
    // reply.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
    const int fd = http_connect(port_, local_address_.c_str());
    if (fd < 0) return std::nullopt;
    size_t sent = 0;
    while (sent < request.size()) {
        // May take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error instead of a signal that would end the process.
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            close(fd);
            return std::nullopt;
        }
        sent += static_cast<size_t>(n);
    }
    std::string got;
    HttpReply reply;
    size_t body_at = std::string::npos;
    // -1 means the length is unknown and reading goes on until the server closes.
    long long length = -1;
    for (;;) {
        if (body_at == std::string::npos) {
            const size_t blank = got.find("\r\n\r\n");
            if (blank != std::string::npos) {
                body_at = blank + 4;
                if (!parse_head(got.substr(0, blank), reply)) break;
                const std::string l = reply.get_header_value("Content-Length");
                // A reply to HEAD may announce 500 bytes yet carry none, so it counts as length 0,
                // as do 204 and 304; waiting for the body would use up the timeout.
                length = head || reply.status == 204 || reply.status == 304 ? 0 : l.empty() ? -1 : std::atoll(l.c_str());
            }
        }
        if (body_at != std::string::npos && length >= 0 && got.size() - body_at >= static_cast<size_t>(length)) break;
        pollfd p{fd, POLLIN, 0};
        const int wait = left_ms(end);
        // A timeout, an error and a close all just leave the loop; the checks after it decide
        // whether what arrived is a full reply.
        if (wait <= 0 || poll(&p, 1, wait) <= 0) break;
        char buf[65536];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
        if (got.size() > max_bytes_) {
            close(fd);
            return std::nullopt;
        }
    }
    close(fd);
    if (body_at == std::string::npos || reply.status == 0) return std::nullopt;
    const size_t have = got.size() - body_at;
    if (length >= 0 && have < static_cast<size_t>(length)) return std::nullopt;  // cut short
    // Bytes past the announced length are dropped: with length 5 and 8 bytes received, the body is
    // the first 5. Without a length it is everything after the head.
    reply.body = got.substr(body_at, length >= 0 ? static_cast<size_t>(length) : std::string::npos);
    return reply;
}

#pragma once

// The project's own client for the status page: plain HTTP/1.1 over
// loopback, one request per connection, every wait bounded.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct HttpReply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // as sent
    std::string body;
    // The first header of that name (any case), "" when there is none.
    std::string get_header_value(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

class HttpClient {
public:
    // A server on 127.0.0.1:port. `local_address`: connect from this
    // address of 127.0.0.0/8, so that a test can be another client
    // machine; null: any.
    explicit HttpClient(int port, const char* local_address = nullptr);
    void set_timeout_ms(int ms) { timeout_ms_ = ms; }
    // A longer answer is given up on (nothing is returned).
    void set_max_bytes(size_t n) { max_bytes_ = n; }

    std::optional<HttpReply> get(const std::string& path) { return send("GET", path); }
    std::optional<HttpReply> head(const std::string& path) { return send("HEAD", path); }
    // Sends `method path` with a Host header; nothing when the connection
    // failed, the time ran out or the answer was no HTTP.
    std::optional<HttpReply> send(const std::string& method, const std::string& path);
    // The same with extra header lines ("Name: value") and a body (sent
    // with its Content-Length when not empty).
    std::optional<HttpReply> send(const std::string& method, const std::string& path,
                                  const std::vector<std::string>& headers, const std::string& body = "");
    // Sends these bytes as they are and reads the answer (no body for HEAD).
    std::optional<HttpReply> send_raw(const std::string& request, bool head = false);

private:
    int port_;
    std::string local_address_;
    int timeout_ms_ = 5000;
    size_t max_bytes_ = size_t{16} << 20;
};

// Splits a reply's head into the status and the header lines; false for no HTTP.
bool parse_head(const std::string& head, HttpReply& out);

// A TCP connection to 127.0.0.1:port from `local_address` (null: any), or -1.
int http_connect(int port, const char* local_address);

#pragma once
// HTTPS for tests: one request per connection to 127.0.0.1:port over TLS
// (GnuTLS), trusting only the certificate given and checking that it names
// "localhost". Every wait is bounded.

#include <optional>
#include <string>
#include <vector>

#include "client/http_client.h"

// Nothing when the connection, the handshake or the certificate check
// failed, the time ran out or the answer was no HTTP; `error` says which.
std::optional<HttpReply> https_request(int port, const std::string& trusted_cert_pem, const std::string& method,
                                       const std::string& path, const std::vector<std::string>& headers = {},
                                       const std::string& body = "", std::string* error = nullptr,
                                       int timeout_ms = 10000);

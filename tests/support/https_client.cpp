/*
 * Makes one HTTPS request to a local port and returns the parsed answer. The socket is
 * non-blocking, so handshake, send and receive each repeat their GnuTLS call and wait in between
 * for the direction it needs. One deadline, fixed at the start, covers all three. The request asks
 * the server to close afterwards, so the answer is read to the end of the stream and then checked
 * against its Content-Length.
 */
#include "support/https_client.h"

#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace {

// Never negative, because poll would take a negative timeout as waiting forever.
int left_ms(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// One TLS session over a connected socket; everything freed on scope exit.
struct Session {
    gnutls_certificate_credentials_t cred = nullptr;
    gnutls_session_t session = nullptr;
    int fd = -1;
    // The session goes first, since it refers to the credentials and the socket.
    ~Session() {
        if (session != nullptr) gnutls_deinit(session);
        if (cred != nullptr) gnutls_certificate_free_credentials(cred);
        if (fd >= 0) close(fd);
    }
};

// Waits until the socket can go on in the direction GnuTLS needs.
bool wait_ready(const Session& s, std::chrono::steady_clock::time_point end) {
    pollfd p{s.fd, static_cast<short>(gnutls_record_get_direction(s.session) == 1 ? POLLOUT : POLLIN), 0};
    const int wait = left_ms(end);
    return wait > 0 && poll(&p, 1, wait) > 0;
}

}  // namespace

std::optional<HttpReply> https_request(int port, const std::string& trusted_cert_pem, const std::string& method,
                                       const std::string& path, const std::vector<std::string>& headers,
                                       const std::string& body, std::string* error, int timeout_ms) {
    std::string ignored;
    // Lets the code below write a reason whether or not the caller wants one.
    std::string& why = error != nullptr ? *error : ignored;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Session s;
    gnutls_datum_t trusted{reinterpret_cast<unsigned char*>(const_cast<char*>(trusted_cert_pem.data())),
                           static_cast<unsigned>(trusted_cert_pem.size())};
    // The trust call returns how many certificates it loaded, so the PEM text must hold exactly
    // one.
    if (gnutls_certificate_allocate_credentials(&s.cred) < 0 ||
        gnutls_certificate_set_x509_trust_mem(s.cred, &trusted, GNUTLS_X509_FMT_PEM) != 1 ||
        gnutls_init(&s.session, GNUTLS_CLIENT | GNUTLS_NONBLOCK) < 0 || gnutls_set_default_priority(s.session) < 0 ||
        gnutls_credentials_set(s.session, GNUTLS_CRD_CERTIFICATE, s.cred) < 0 ||
        gnutls_server_name_set(s.session, GNUTLS_NAME_DNS, "localhost", 9) < 0) {
        why = "TLS set-up failed";
        return std::nullopt;
    }
    // Makes the check part of the handshake: a certificate that is not trusted or not for
    // "localhost" fails there, before any request is sent.
    gnutls_session_set_verify_cert(s.session, "localhost", 0);
    s.fd = http_connect(port, nullptr);
    if (s.fd < 0 || fcntl(s.fd, F_SETFL, fcntl(s.fd, F_GETFL) | O_NONBLOCK) != 0) {
        why = "no connection";
        return std::nullopt;
    }
    gnutls_transport_set_int(s.session, s.fd);
    int rc;
    while ((rc = gnutls_handshake(s.session)) < 0) {
        // A non-fatal result means try again once the socket is ready. On a timeout the reported
        // text is that of the last non-fatal result.
        if (gnutls_error_is_fatal(rc) != 0 || !wait_ready(s, end)) {
            why = std::string("handshake: ") + gnutls_strerror(rc);
            return std::nullopt;
        }
    }

    std::string request = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
    for (const std::string& h : headers) request += h + "\r\n";
    if (!body.empty()) request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    size_t sent = 0;
    while (sent < request.size()) {
        // After a would-block result sent is unchanged, so the call is repeated with the same data
        // and size, as GnuTLS expects.
        const ssize_t n = gnutls_record_send(s.session, request.data() + sent, request.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if ((n != GNUTLS_E_AGAIN && n != GNUTLS_E_INTERRUPTED) || !wait_ready(s, end)) {
            why = "send failed";
            return std::nullopt;
        }
    }

    std::string got;
    for (;;) {
        char buf[16384];
        const ssize_t n = gnutls_record_recv(s.session, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<size_t>(n));
            // Stops collecting once the answer passes 16 MiB; what has arrived is still parsed.
            if (got.size() > (size_t{16} << 20)) break;
            continue;
        }
        if (n == 0 || n == GNUTLS_E_PREMATURE_TERMINATION) break;  // the server closed (Connection: close)
        if ((n != GNUTLS_E_AGAIN && n != GNUTLS_E_INTERRUPTED) || !wait_ready(s, end)) {
            why = std::string("receive: ") + gnutls_strerror(static_cast<int>(n));
            // Leaves the loop without returning, so an answer that had already arrived whole is
            // still used. The error text can therefore be set alongside a reply; the returned
            // optional decides success.
            break;
        }
    }
    const size_t blank = got.find("\r\n\r\n");
    HttpReply reply;
    if (blank == std::string::npos || !parse_head(got.substr(0, blank), reply)) {
        if (why.empty()) why = "no HTTP answer";
        return std::nullopt;
    }
    reply.body = got.substr(blank + 4);
    const std::string length = reply.get_header_value("Content-Length");
    // With a length of 10, a body of 6 bytes is an error and one of 12 is trimmed to 10. Without
    // the header, everything up to the close is the body.
    if (!length.empty()) {
        const size_t want = static_cast<size_t>(std::atoll(length.c_str()));
        if (reply.body.size() < want) {
            why = "answer cut short";
            return std::nullopt;
        }
        reply.body.resize(want);
    }
    return reply;
}

// The HTTP API over TLS against the real program: a credential made at the
// console is a bearer over HTTPS, plain HTTP on that port gets nothing; off
// a loopback address the API needs TLS (in a network of the test's own, so
// that nothing outside can reach the server), and a certificate that cannot
// be used leaves the page without TLS and without the API.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "client/http_client.h"
#include "support/https_client.h"
#include "support/own_network.h"
#include "support/server_process.h"
#include "support/server_text.h"
#include "support/test_certificate.h"

#include <unistd.h>

namespace {

using json = nlohmann::json;
constexpr int kWait = kTestDeadlineMs;
const std::string kStatusLine = R"({"line": "status"})";

// Failures noted as text, so that a check can run in a child process too.
struct Checks {
    std::string failed;
    bool operator()(bool ok, const std::string& what) {
        if (!ok) failed += what + "\n";
        return ok;
    }
};

struct TlsServer {
    ServerOptions options;
    int status_port = 0;
};

TlsServer server_options(const std::string& address, const TestCertificate* cert, const std::string& cert_file = "status.crt") {
    TlsServer t;
    t.status_port = free_tcp_port();
    t.options.config = {{"statusport", std::to_string(t.status_port)}, {"statusaddress", address}};
    if (cert != nullptr) {
        t.options.files = {{"status.crt", cert->cert_pem}, {"status.key", cert->key_pem}};
        t.options.config.push_back({"statuscert", cert_file});
        t.options.config.push_back({"statuskey", "status.key"});
    }
    return t;
}

// "login add <name>" at the console; the secret it shows ("" when none).
std::string make_credential(ServerProcess& server, const std::string& name) {
    const std::string head = text_of(server, 150, name.c_str(), "");
    if (!server.type_line("login add " + name) || !server.wait_for_output(head, kWait)) return "";
    const std::string out = server.read_stdout();
    const size_t at = out.find(head) + head.size();
    return out.substr(at, out.find('\n', at) - at);
}

std::string describe(const std::optional<HttpReply>& r) {
    return r ? std::to_string(r->status) + " " + r->body : std::string("no answer");
}

// Over HTTPS with a credential made at the console: the console's line and
// the players; without a bearer 401; plain HTTP on the port gets no answer.
void check_api_over_tls(Checks& check, ServerProcess& server, int port, const TestCertificate& cert) {
    std::string why;
    auto page = https_request(port, cert.cert_pem, "GET", "/status.json", {}, "", &why);
    check(page && page->status == 200, "HTTPS /status.json: " + describe(page) + " " + why);
    const std::string secret = make_credential(server, "ops");
    if (!check(secret.size() >= 22, "no secret shown: " + server.read_stdout())) return;
    const std::string bearer = "Authorization: Bearer " + secret;

    auto done = https_request(port, cert.cert_pem, "POST", "/api/console", {bearer}, kStatusLine, &why);
    if (check(done && done->status == 200, "HTTPS POST /api/console: " + describe(done) + " " + why)) {
        const json reply = json::parse(done->body, nullptr, false);
        const std::string output = reply.is_object() ? reply.value("output", "") : "";
        check(output.find(text_of(server, 109, "ctf")) != std::string::npos, "console output: " + done->body);
    }
    check(server.wait_for_output(text_of(server, 159, "ops", "127.0.0.1: status"), kWait),
          "the call is not shown: " + server.read_stdout());
    auto players = https_request(port, cert.cert_pem, "GET", "/api/players", {bearer}, "", &why);
    if (check(players && players->status == 200, "HTTPS GET /api/players: " + describe(players) + " " + why)) {
        const json list = json::parse(players->body, nullptr, false);
        check(list.is_object() && list.contains("players") && list["players"].is_array(), "players: " + players->body);
    }
    auto anonymous = https_request(port, cert.cert_pem, "GET", "/api/players", {}, "", &why);
    check(anonymous && anonymous->status == 401, "HTTPS without a bearer: " + describe(anonymous));

    HttpClient plain(port);
    auto in_clear = plain.send("POST", "/api/console", {bearer}, kStatusLine);
    check(!in_clear, "plain HTTP on the TLS port answered: " + describe(in_clear));
    auto page_in_clear = plain.get("/status.json");
    check(!page_in_clear, "plain HTTP page on the TLS port answered: " + describe(page_in_clear));
}

// The API is off: the page is served in plain HTTP, the API paths answer
// 404 even with a credential made at the console.
void check_api_off(Checks& check, ServerProcess& server, int port) {
    HttpClient http(port);
    auto page = http.get("/");
    check(page && page->status == 200, "page: " + describe(page));
    auto status = http.get("/status.json");
    check(status && status->status == 200, "/status.json: " + describe(status));
    const std::string secret = make_credential(server, "ops");
    if (!check(!secret.empty(), "no secret shown: " + server.read_stdout())) return;
    auto api = http.send("POST", "/api/console", {"Authorization: Bearer " + secret}, kStatusLine);
    check(api && api->status == 404, "API while off: " + describe(api));
    auto players = http.send("GET", "/api/players", {"Authorization: Bearer " + secret});
    check(players && players->status == 404, "players while off: " + describe(players));
}

// Up, and its status port taking connections: the status server starts after
// the game host's line, once the public address has been asked for.
bool start(Checks& check, ServerProcess& server, int status_port) {
    if (!check(server.start(), "start: " + server.error())) return false;
    if (!check(server.wait_for_output(text_of(server, 83), kWait), "not up: " + server.read_stdout())) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    for (;;) {
        const int fd = http_connect(status_port, nullptr);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        if (std::chrono::steady_clock::now() > end) return check(false, "status port closed: " + server.read_stdout());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool quit(ServerProcess& server) { return server.type_line("quit") && server.wait_exit() == 0; }

TEST(ApiTlsE2E, ACredentialIsABearerOverTlsAndPlainHttpGetsNothing) {
    TestCertificate cert;
    std::string error;
    ASSERT_TRUE(make_test_certificate(cert, error)) << error;
    TlsServer t = server_options("127.0.0.1", &cert);
    ServerProcess server(t.options);
    Checks check;
    ASSERT_TRUE(start(check, server, t.status_port)) << check.failed;
    check_api_over_tls(check, server, t.status_port, cert);
    EXPECT_EQ(check.failed, "");
    EXPECT_EQ(server.read_stdout().find(text_of(server, 185, "status.crt")), std::string::npos);
    EXPECT_TRUE(quit(server));
}

// What the operator asked for cannot be had: the console says so, the page
// is served in plain HTTP and the API stays off, as the message says, also
// on a loopback address.
TEST(ApiTlsE2E, ACertificateThatCannotBeUsedLeavesThePageWithoutTlsAndWithoutTheApi) {
    TestCertificate cert, other;
    std::string error;
    ASSERT_TRUE(make_test_certificate(cert, error)) << error;
    ASSERT_TRUE(make_test_certificate(other, error)) << error;
    struct Case {
        const char* name;
        std::string cert_file;
        std::string cert_bytes, key_bytes;
    };
    const std::vector<Case> cases = {
        {"missing file", "missing.crt", cert.cert_pem, cert.key_pem},
        {"not a certificate", "status.crt", "not a certificate\n", cert.key_pem},
        {"the key of another certificate", "status.crt", cert.cert_pem, other.key_pem},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer t = server_options("127.0.0.1", &cert, c.cert_file);
        t.options.files = {{"status.crt", c.cert_bytes}, {"status.key", c.key_bytes}};
        ServerProcess server(t.options);
        Checks check;
        ASSERT_TRUE(start(check, server, t.status_port)) << check.failed;
        EXPECT_TRUE(server.wait_for_output(text_of(server, 185, c.cert_file.c_str()), kWait)) << server.read_stdout();
        check_api_off(check, server, t.status_port);
        EXPECT_EQ(check.failed, "");
        EXPECT_TRUE(quit(server));
    }
}

// Off loopback (0.0.0.0, in a network namespace of the test's own): without
// a certificate the API is off with a message and the page is served; with
// one, the API is served over TLS.
TEST(ApiTlsE2E, OffLoopbackTheApiIsServedOnlyOverTls) {
    TestCertificate cert;
    std::string error;
    ASSERT_TRUE(make_test_certificate(cert, error)) << error;
    bool available = false;
    const std::string failed = run_in_own_network(
        [&] {
            Checks check;
            {
                TlsServer t = server_options("0.0.0.0", nullptr);
                ServerProcess server(t.options);
                if (!start(check, server, t.status_port)) return check.failed;
                check(server.wait_for_output(text_of(server, 184, "0.0.0.0"), kWait),
                      "no word that the API is off: " + server.read_stdout());
                check_api_off(check, server, t.status_port);
                check(quit(server), "did not quit");
            }
            {
                TlsServer t = server_options("0.0.0.0", &cert);
                ServerProcess server(t.options);
                if (!start(check, server, t.status_port)) return check.failed;
                check(server.read_stdout().find(text_of(server, 184, "0.0.0.0")) == std::string::npos,
                      "says the API is off: " + server.read_stdout());
                check_api_over_tls(check, server, t.status_port, cert);
                check(quit(server), "did not quit");
            }
            return check.failed;
        },
        available);
    if (!available) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(failed, "");
}

}  // namespace

// The public-address query: the response parser as a table, then the whole
// query against the stand-in address service on loopback, including
// services that never answer or trickle their bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "core/server.h"
#include "master/master.h"
#include "support/address_standin.h"
#include "support/server_process.h"

namespace {

// The whole trickled answer would take over a minute; a query that stops
// at its own deadline ends far below this.
constexpr int kFarBelowTheWholeAnswer = 10000;

// `headers` must come without a line end of its own, as the blank line that ends them is added
// here.
std::string http(const std::string& headers, const std::string& body) { return headers + "\r\n\r\n" + body; }

TEST(AddressResponse, TheBodyIsWhatContentLengthSaysAndNeverMore) {
    struct Case {
        const char* name;
        std::string response;
        int result;
        std::string address;
    } cases[] = {
        {"exact", http("HTTP/1.0 200 OK\r\nContent-Length: 11", "203.0.113.7"), 0, "203.0.113.7"},
        {"length 9 with a longer body", http("HTTP/1.0 200 OK\r\nContent-Length: 9", "203.0.113.7 and more"), 0,
         "203.0.113"},
        {"no Content-Length", http("HTTP/1.0 200 OK\r\nContent-Type: text/plain", "203.0.113.7"), -1, ""},
        {"no end of the headers", "HTTP/1.0 200 OK\r\nContent-Length: 11\r\n203.0.113.7", -1, ""},
        {"not a number", http("HTTP/1.0 200 OK\r\nContent-Length: many", "203.0.113.7"), -1, ""},
        {"negative", http("HTTP/1.0 200 OK\r\nContent-Length: -5", "203.0.113.7"), -1, ""},
        {"larger than received", http("HTTP/1.0 200 OK\r\nContent-Length: 4000", "203.0.113.7"), 0, "203.0.113.7"},
        {"huge", http("HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999", "1.2.3.4"), 0, "1.2.3.4"},
        {"no space after the colon", http("HTTP/1.0 200 OK\r\nContent-Length:7", "1.2.3.4"), 0, "1.2.3.4"},
        {"hexadecimal", http("HTTP/1.0 200 OK\r\nContent-Length: 0x7", "1.2.3.4567"), 0, "1.2.3.4"},
        {"zero", http("HTTP/1.0 200 OK\r\nContent-Length: 0", "1.2.3.4"), 0, ""},
        {"empty", "", -1, ""},
    };
    // The length is an upper bound on the body: 9 cuts the text to 203.0.113, while 4000 gives
    // just the 11 bytes received. 0x7 is read as seven, so base prefixes count, and a length of 0
    // is a success with an empty address.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[512];
        // Filled with a visible character so that a missing terminator shows: the comparison below
        // would then run on into the z's.
        std::memset(out, 'z', sizeof out);
        EXPECT_EQ(parse_address_response(c.response.c_str(), c.response.size(), out, sizeof out), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(out), c.address);
        }
    }
    // A small output buffer is never overrun.
    char small[5];
    // There is no status line here, and the parser still succeeds: it depends on the length header
    // and the blank line.
    const std::string r = http("Content-Length: 11", "203.0.113.7");
    EXPECT_EQ(parse_address_response(r.c_str(), r.size(), small, sizeof small), 0);
    // Five bytes hold four characters and the terminator. Cutting the address short is still
    // reported as success.
    EXPECT_STREQ(small, "203.");
}

// Start-up shows only a dotted address; an error page or a cut-off address
// is a failed query, not 255.255.255.255.
TEST(AddressResponse, OnlyADottedAddressIsShown) {
    struct Case {
        const char* text;
        int result;
        uint32_t value;
    } cases[] = {
        {"203.0.113.7", 0, 0x077100CBu},  // 203 + 0*256 + 113*65536 + 7*16777216
        {"203.0.113.7\n", 0, 0x077100CBu},  // as many services answer
        {"203.0.113.7\r\n", 0, 0x077100CBu},
        {"203.0.113.7 \t\n", 0, 0x077100CBu},
        {"255.255.255.255\n", 0, 0xffffffffu},
        {"255.255.255.255", 0, 0xffffffffu},
        {"0.0.0.0", 0, 0},
        {"203.0.113", -1, 0},
        {"<html>try later</html>", -1, 0},
        {"1.2.3.4 and more", -1, 0},
        {"1.2.3.4\nand more", -1, 0},
        {" 203.0.113.7", -1, 0},
        {"203.0.113.7.5\n", -1, 0},
        {"\n", -1, 0},
        {"", -1, 0},
    };
    for (const Case& c : cases) {
        uint32_t v = 12345;
        EXPECT_EQ(public_address_value(c.text, v), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

class AddressQuery : public ::testing::Test {
protected:
    // Copies `host` and `path` into the configuration on each call, so a test changes those
    // members first and then asks. The result is that of the query, 0 for success.
    int query(uint16_t port, std::string& address) {
        std::snprintf(s->config.address_host, sizeof s->config.address_host, "%s", host.c_str());
        std::snprintf(s->config.address_path, sizeof s->config.address_path, "%s", path.c_str());
        s->config.address_port = port;
        // Zeroed, so `address` comes out empty if a failing query writes nothing.
        char out[512] = {};
        const int r = query_public_address(*s, out, sizeof out);
        address = out;
        return r;
    }
    std::unique_ptr<Server> s = std::make_unique<Server>();
    std::string host = "127.0.0.1";
    std::string path = "/";
};

TEST_F(AddressQuery, AsksWithTheConfiguredPathAndHostAndReadsTheAnswer) {
    AddressStandIn service(AddressStandIn::Mode::Answer,
                           http("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11", "203.0.113.7"));
    ASSERT_TRUE(service.start());
    // A name in place of the number means the query has to resolve it, and the Host header below
    // must carry the name as configured.
    host = "localhost";
    path = "/ip?format=text";
    std::string address;
    EXPECT_EQ(query(service.port(), address), 0);
    EXPECT_EQ(address, "203.0.113.7");
    // The request has to be on record before its first entry is read.
    ASSERT_TRUE(service.wait_requests(1, kTestDeadlineMs));
    // The whole request is compared byte for byte, with the port in the Host header and the blank
    // line at the end.
    EXPECT_EQ(service.requests()[0], "GET /ip?format=text HTTP/1.0\r\nAccept: */*\r\nHost: localhost:" +
                                         std::to_string(service.port()) + "\r\nUser-Agent: MSIE\r\n\r\n");
}

TEST_F(AddressQuery, FailsWhenTheServiceIsNotThereOrAnswersBadly) {
    std::string address;
    // Nothing listens on the port of a closed listener.
    uint16_t closed_port;
    {
        AddressStandIn gone(AddressStandIn::Mode::Answer, "");
        ASSERT_TRUE(gone.start());
        closed_port = gone.port();
    }
    // Any value but 0 counts as failure; the tests do not tell the kinds of failure apart.
    EXPECT_NE(query(closed_port, address), 0);

    // Here the connection and the answer both succeed, so the failure must come from reading the
    // answer, which has no Content-Length.
    AddressStandIn no_length(AddressStandIn::Mode::Answer, http("HTTP/1.0 200 OK", "203.0.113.7"));
    ASSERT_TRUE(no_length.start());
    EXPECT_NE(query(no_length.port(), address), 0);
}

// However the service stalls, the query ends within its one deadline; the
// bound here only guards against a hang.
TEST_F(AddressQuery, AServiceThatStallsOrTricklesCannotHoldTheStart) {
    const std::string answer = http("HTTP/1.0 200 OK\r\nContent-Length: 11", "203.0.113.7");
    // Silent covers a wait for the first byte. Trickle covers a service that keeps sending: a time
    // limit restarted by each byte would never run out at one byte a second, so the deadline must
    // span the whole query.
    for (AddressStandIn::Mode mode : {AddressStandIn::Mode::Silent, AddressStandIn::Mode::Trickle}) {
        SCOPED_TRACE(mode == AddressStandIn::Mode::Silent ? "silent" : "trickle");
        AddressStandIn service(mode, answer, 1000);  // a byte a second: 63 s for the whole answer
        ASSERT_TRUE(service.start());
        const auto begin = std::chrono::steady_clock::now();
        std::string address;
        EXPECT_NE(query(service.port(), address), 0);
        const auto took = std::chrono::steady_clock::now() - begin;
        // The lower bound shows that the query really waited and did not fail at once for some
        // other reason; 100 ms are allowed for clock differences.
        EXPECT_GE(took, std::chrono::milliseconds(kAddressQueryMs - 100));
        EXPECT_LT(took, std::chrono::milliseconds(kFarBelowTheWholeAnswer));
    }
}

}  // namespace

// The link simulator: one direction stepped on an exact clock of its own,
// and the relay on loopback with bounds a loaded machine cannot break.

#include "linksim/link_sim.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "support/deadline.h"

namespace {

// `at` is the clock step whose deliver() call handed the datagram over, so it can lie just under
// 100 us after the due time. `index` is read back from the payload, which shows which offer came
// out.
struct Delivered {
    int64_t at = 0;
    uint32_t index = 0;
    size_t length = 0;
};

// Offers `count` datagrams of `length` bytes, the i-th at times[i] (each
// carries its index), then steps the clock by 100 us until all are through.
struct Drive {
    LinkDirection link;
    // Holds one fate per offer() call, lost and dropped datagrams included, so it is indexed by
    // offer order, while `out` is in order of delivery.
    std::vector<LinkFate> fates;
    std::vector<Delivered> out;

    explicit Drive(const LinkSettings& s) : link(s) {}

    // `length` must be at least 4, as the index is copied over the front of the payload without a
    // check.
    void offer(int64_t at, uint32_t index, size_t length = 100) {
        std::vector<uint8_t> bytes(length, 0);
        std::memcpy(bytes.data(), &index, sizeof index);
        fates.push_back(link.offer(at, bytes.data(), bytes.size()));
    }
    // Both ends are stepped. A failed ASSERT leaves just this function, not the test that called
    // it, so callers check the size of `out` before indexing it.
    void run(int64_t from, int64_t until) {
        for (int64_t t = from; t <= until; t += 100) {
            // A negative time means nothing is pending. The step at t - 100 has already taken what
            // was due up to then, so an earlier due time here is a datagram the link held back.
            ASSERT_TRUE(link.next_delivery_us() < 0 || link.next_delivery_us() >= t - 100)
                << "a datagram due earlier was not delivered";
            link.deliver(t, [&](const uint8_t* d, size_t n) {
                Delivered x;
                x.at = t;
                std::memcpy(&x.index, d, sizeof x.index);
                x.length = n;
                out.push_back(x);
            });
        }
    }
};

}  // namespace

TEST(LinkDirection, DelayAndJitterHoldEachDatagramWithinTheirBoundsAndKeepTheOrder) {
    LinkSettings s;
    s.delay_ms = 40;
    s.jitter_ms = 10;
    Drive d(s);
    // Datagrams leave 1 ms apart with up to 10 ms of jitter, so independent delays would let them
    // overtake: number 0 with the full jitter is due at 50000, number 1 with none at 41000.
    for (uint32_t i = 0; i < 200; ++i) d.offer(i * 1000, i);
    // The last one leaves at 199000 and is due by 249000, so the run ends well after it.
    d.run(0, 300000);
    ASSERT_EQ(d.out.size(), 200u);
    std::set<int64_t> extra;
    for (uint32_t i = 0; i < 200; ++i) {
        EXPECT_EQ(d.out[i].index, i) << "jitter never reorders";
        const int64_t sent = i * 1000;
        EXPECT_GE(d.out[i].at, sent + 40000);
        // The extra 100 us is the clock step of run(), not a tolerance of the link.
        EXPECT_LE(d.out[i].at, sent + 50000 + 100);
        extra.insert(d.out[i].at - sent);
        EXPECT_EQ(d.out[i].length, 100u);
    }
    // A constant delay would leave a single value here; steps of 100 us across 10 ms allow about a
    // hundred.
    EXPECT_GT(extra.size(), 20u) << "the jitter varies";
    EXPECT_EQ(d.link.stats().queue_delay_max_us, 0u) << "no rate limit, no queue";
}

TEST(LinkDirection, LossIsTheSettingsShareAndTheSameForTheSameSeed) {
    struct Case {
        double loss;
        uint64_t seed;
    };
    for (const Case c : {Case{1.0, 1}, Case{1.0, 77}, Case{0.1, 5}, Case{25.0, 9}}) {
        SCOPED_TRACE(testing::Message() << "loss " << c.loss << " seed " << c.seed);
        LinkSettings s;
        s.loss_percent = c.loss;
        s.seed = c.seed;
        // Two links with equal settings get the same offers, so their fates can be compared
        // datagram by datagram and not just by share.
        Drive a(s), b(s);
        constexpr uint32_t kN = 40000;
        for (uint32_t i = 0; i < kN; ++i) {
            a.offer(i * 10, i);
            b.offer(i * 10, i);
        }
        EXPECT_EQ(a.fates, b.fates);
        const double share = 100.0 * static_cast<double>(a.link.stats().packets_lost) / kN;
        // The bound is a fifth of the setting plus 0.05 points, since few losses scatter more. At
        // 0.1 percent it accepts 0.03 to 0.17, which is 12 to 68 losses in 40000.
        EXPECT_NEAR(share, c.loss, c.loss * 0.2 + 0.05);
        a.run(0, kN * 10 + 1000);
        // Delivered and lost must add up to all offers, which leaves no room for a datagram
        // dropped, doubled or still waiting.
        EXPECT_EQ(a.out.size() + a.link.stats().packets_lost, kN);
    }
    LinkSettings s1, s2;
    s1.loss_percent = s2.loss_percent = 5.0;
    s1.seed = 1;
    s2.seed = 2;
    Drive a(s1), b(s2);
    // At 5 percent about 100 of the 2000 are lost, so two different seeds will not pick the same
    // ones by chance.
    for (uint32_t i = 0; i < 2000; ++i) {
        a.offer(i, i);
        b.offer(i, i);
    }
    EXPECT_NE(a.fates, b.fates) << "another seed, other losses";
}

TEST(LinkDirection, TheRateLimitSpacesDatagramsByTheirSizeWithHeaders) {
    LinkSettings s;
    s.rate_kbit = 2000;
    s.delay_ms = 5;
    Drive burst(s);
    // 222 bytes + 28 of headers = 2000 bits = 1 ms at 2 Mbit/s.
    for (uint32_t i = 0; i < 100; ++i) burst.offer(0, i, 222);
    burst.run(0, 200000);
    ASSERT_EQ(burst.out.size(), 100u);
    // Sending takes 1 ms each, one after the other, and the 5 ms delay comes on top: index 0
    // arrives at 6000, index 99 at 105000. Equality can hold because the due times are multiples
    // of the 100 us step.
    for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(burst.out[i].at, (i + 1) * 1000 + 5000) << i;
    // The wait ends when a datagram's own sending begins, so the last one waits for the 99 ahead
    // of it and not for itself.
    EXPECT_EQ(burst.link.stats().queue_delay_max_us, 99000u);
    // Queue bytes count the payload alone, without the 28 bytes of headers the rate uses, and
    // include the datagram being sent.
    EXPECT_EQ(burst.link.stats().max_queue_bytes, 100u * 222);
    // The waits are 0, 1000 and so on up to 99000, so their median lies near 49500.
    EXPECT_NEAR(static_cast<double>(burst.link.stats().queue_delay_quantile_us(0.5)), 49500.0, 1000.0);

    // Waits of seconds: 972 + 28 bytes take 1 s at 8 kbit/s.
    LinkSettings slow;
    slow.rate_kbit = 8;
    LinkDirection crawl(slow);
    const std::vector<uint8_t> big(972, 0);
    // The four waits are 0, 1, 2 and 3 s. Nothing is delivered here, so the wait must be recorded
    // when a datagram is offered.
    for (int i = 0; i < 4; ++i) crawl.offer(0, big.data(), big.size());
    const LinkStats& cs = crawl.stats();
    EXPECT_EQ(cs.queue_delay_max_us, 3000000u);
    // Half of four waits is reached at the second, 1 s. The quantile may exceed the true value by
    // up to 10 ms, but not fall below it.
    EXPECT_GE(cs.queue_delay_quantile_us(0.5), 1000000u);
    EXPECT_LE(cs.queue_delay_quantile_us(0.5), 1010000u);
    EXPECT_GE(cs.queue_delay_quantile_us(0.75), 2000000u);
    EXPECT_LE(cs.queue_delay_quantile_us(0.75), 2010000u);
    // The top quantile has no such slack: it must equal the maximum.
    EXPECT_EQ(cs.queue_delay_quantile_us(1.0), 3000000u);

    Drive paced(s);  // slower than the rate: never waits
    for (uint32_t i = 0; i < 100; ++i) paced.offer(i * 2000, i, 222);
    paced.run(0, 300000);
    ASSERT_EQ(paced.out.size(), 100u);
    EXPECT_EQ(paced.link.stats().queue_delay_max_us, 0u);
    // Offered at 198000, then 1 ms of sending and 5 ms of delay, which gives 204000.
    EXPECT_EQ(paced.out[99].at, 99 * 2000 + 1000 + 5000);
}

TEST(LinkDirection, AFullQueueDropsAtTheTailUntilItDrains) {
    struct Case {
        const char* name;
        uint32_t packets;
        uint32_t bytes;
    };
    // A limit of 0 does not limit. 2220 bytes are exactly ten payloads of 222, so the tenth still
    // fits; with both set, the packet limit is reached long before 100000 bytes.
    for (const Case c : {Case{"packets", 10, 0}, Case{"bytes", 0, 2220}, Case{"both", 10, 100000}}) {
        SCOPED_TRACE(c.name);
        LinkSettings s;
        s.rate_kbit = 2000;  // 1 ms a datagram
        s.queue_packets = c.packets;
        s.queue_bytes = c.bytes;
        Drive d(s);
        for (uint32_t i = 0; i < 20; ++i) d.offer(0, i, 222);
        // The datagram being sent takes up room too, otherwise an eleventh would be queued.
        for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(d.fates[i], i < 10 ? LinkFate::queued : LinkFate::dropped) << i;
        EXPECT_EQ(d.link.stats().packets_dropped, 10u);
        EXPECT_EQ(d.link.stats().bytes_dropped, 10u * 222);
        // Three have gone through by 3 ms: room for three more, not four.
        for (uint32_t i = 20; i < 24; ++i) d.offer(3000, i, 222);
        // `fates` counts dropped offers as well, so 20 to 22 are the three that find room and 23
        // is the one too many.
        EXPECT_EQ(d.fates[22], LinkFate::queued);
        EXPECT_EQ(d.fates[23], LinkFate::dropped);
        d.run(0, 100000);
        ASSERT_EQ(d.out.size(), 13u);
        EXPECT_EQ(d.out[10].index, 20u);
        // The first ten occupy the link until 10000, so the three later ones finish at 11000,
        // 12000 and 13000; no delay is set.
        EXPECT_EQ(d.out[12].at, 13000) << "queued behind the first ten";
    }
}

TEST(LinkDirection, AStallHoldsEverythingUntilItEnds) {
    LinkSettings s;
    // Stalls begin at multiples of 10 s, the first at 10000000 and lasting to 10300000.
    s.stall_every_ms = 10000;
    s.stall_ms = 300;
    s.delay_ms = 15;
    Drive d(s);
    d.offer(0, 0);            // no stall at the start
    d.offer(9999000, 1);      // just before the first
    d.offer(10000000, 2);     // its first instant
    d.offer(10100000, 3);     // inside
    d.offer(10300000, 4);     // just after
    d.offer(20299900, 5);     // the end of the second
    d.run(0, 20500000);
    ASSERT_EQ(d.out.size(), 6u);
    // A stall holds what is offered during it, and the 15 ms delay is added after its end. Number
    // 1 left just before the stall and still arrives inside it, at 10014000; numbers 2 and 3 wait
    // until 10300000 and arrive together with number 4.
    const int64_t want[] = {15000, 10014000, 10315000, 10315000, 10315000, 20315000};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d.out[i].at, want[i]) << i;
    // Time spent in a stall counts as queue delay even with no rate set. Number 2 waits longest,
    // the whole 300 ms.
    EXPECT_EQ(d.link.stats().queue_delay_max_us, 300000u);
    EXPECT_EQ(d.link.stats().queue_delay_quantile_us(1.0), 300000u);
}

namespace {

// Port 0 lets the system choose a free port, which port_of() reads back. The socket does not
// block, so the polling loops can drain it; the caller checks for ENET_SOCKET_NULL and destroys
// the socket.
ENetSocket udp_socket() {
    ENetAddress a{};
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = 0;
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (s == ENET_SOCKET_NULL) return s;
    enet_socket_bind(s, &a);
    enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1);
    return s;
}

uint16_t port_of(ENetSocket s) {
    ENetAddress a{};
    enet_socket_get_address(s, &a);
    return a.port;
}

// Gives the length received, 0 when nothing is waiting and a negative value on error, so a loop on
// `> 0` stops in both cases. `from` receives the sender's address.
int receive(ENetSocket s, ENetAddress& from, uint8_t* data, size_t size) {
    ENetBuffer b;
    b.data = data;
    b.dataLength = size;
    return enet_socket_receive(s, &from, &b, 1);
}

void send_to(ENetSocket s, uint32_t host, uint16_t port, const void* data, size_t length) {
    ENetAddress a{};
    a.host = host;
    a.port = port;
    ENetBuffer b;
    // ENetBuffer has no const pointer; sending just reads the bytes.
    b.data = const_cast<void*>(data);
    b.dataLength = length;
    enet_socket_send(s, &a, &b, 1);
}

}  // namespace

// Two clients through the relay to an echo: each gets its own answers,
// after at least both delays, from its own upstream socket; a stranger
// writing to that socket reaches nobody.
TEST(LinkRelay, RelaysEachClientThroughItsOwnSocketWithTheLinksDelay) {
    ASSERT_EQ(enet_initialize(), 0);
    ENetSocket echo = udp_socket();
    ENetSocket clients[2] = {udp_socket(), udp_socket()};
    ENetSocket stranger = udp_socket();
    ASSERT_NE(echo, ENET_SOCKET_NULL);
    ASSERT_NE(clients[0], ENET_SOCKET_NULL);
    ASSERT_NE(clients[1], ENET_SOCKET_NULL);
    ASSERT_NE(stranger, ENET_SOCKET_NULL);

    RelaySettings rs;
    rs.target_port = port_of(echo);
    rs.up.delay_ms = 20;
    rs.down.delay_ms = 30;
    LinkRelay relay;
    std::string error;
    ASSERT_TRUE(relay.open(rs, error)) << error;
    relay.start();
    ENetAddress local{};
    enet_address_set_host_ip(&local, "127.0.0.1");

    // Taken before the first send, so a slow machine can only lengthen the measured time and the
    // lower bound of 50 ms still holds.
    const auto sent_at = std::chrono::steady_clock::now();
    for (uint8_t i = 0; i < 10; ++i)
        for (uint8_t c = 0; c < 2; ++c) {
            // Client, sequence number and a fixed mark: enough to tell whose answer came back, in
            // which order, and whether it was altered.
            const uint8_t msg[3] = {c, i, 0x5A};
            send_to(clients[c], local.host, relay.port(), msg, sizeof msg);
        }

    std::set<uint16_t> upstream_ports;
    std::vector<uint8_t> got[2];
    bool stranger_sent = false;
    const auto deadline = sent_at + std::chrono::milliseconds(kTestDeadlineMs);
    uint8_t buf[64];
    // Running into the deadline is no failure in itself; the size checks after the loop report it.
    while ((got[0].size() < 10 || got[1].size() < 10) && std::chrono::steady_clock::now() < deadline) {
        ENetAddress from{};
        int n;
        while ((n = receive(echo, from, buf, sizeof buf)) > 0) {
            EXPECT_EQ(from.host, local.host);
            upstream_ports.insert(from.port);
            send_to(echo, from.host, from.port, buf, static_cast<size_t>(n));
            // The fake goes to the very port the echo answers to, so its source is all that sets
            // it apart. If it were taken, a client would see 9 as the first byte and the down
            // count would be 21.
            if (!stranger_sent) {
                const uint8_t fake[3] = {9, 9, 9};
                send_to(stranger, from.host, from.port, fake, sizeof fake);
                stranger_sent = true;
            }
        }
        for (uint8_t c = 0; c < 2; ++c)
            while ((n = receive(clients[c], from, buf, sizeof buf)) > 0) {
                EXPECT_EQ(from.port, relay.port());
                ASSERT_EQ(n, 3);
                EXPECT_EQ(buf[0], c) << "an answer went to the other client";
                EXPECT_EQ(buf[2], 0x5A);
                // Timing the first answer is enough, as later ones can only arrive later. The 50
                // ms are 20 up and 30 down.
                if (got[c].empty()) {
                    EXPECT_GE(std::chrono::steady_clock::now() - sent_at, std::chrono::milliseconds(50));
                }
                got[c].push_back(buf[1]);
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    relay.stop();
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(got[c].size(), 10u);
        for (uint8_t i = 0; i < 10; ++i) EXPECT_EQ(got[c][i], i);
    }
    EXPECT_EQ(upstream_ports.size(), 2u);
    const RelayStats st = relay.stats();
    EXPECT_EQ(st.clients, 2);
    EXPECT_EQ(st.up.packets_delivered, 20u);
    EXPECT_EQ(st.down.packets_in, 20u) << "the stranger's datagram was not taken";
    // Statistics per client cover that client's half of the 20 answers.
    EXPECT_EQ(relay.client_stats(1).down.packets_delivered, 10u);

    for (ENetSocket s : {echo, clients[0], clients[1], stranger}) enet_socket_destroy(s);
    enet_deinitialize();
}

TEST(LinkRelay, RefusesABadTarget) {
    ASSERT_EQ(enet_initialize(), 0);
    LinkRelay relay;
    std::string error;
    RelaySettings rs;
    rs.target_host = "not-an-address";
    rs.target_port = 1;
    EXPECT_FALSE(relay.open(rs, error));
    EXPECT_FALSE(error.empty());
    // The host is valid now, so port 0 is the one remaining reason to refuse. `error` still holds
    // the first message, which is why it is not checked again.
    rs.target_host = "127.0.0.1";
    rs.target_port = 0;
    EXPECT_FALSE(relay.open(rs, error));
    enet_deinitialize();
}

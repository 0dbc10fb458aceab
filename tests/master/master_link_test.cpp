// The master link against the stand-in master server on loopback:
// registration bytes, count reports, and a server that runs on when the
// master is missing, refuses, or goes away.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/main_loop.h"
#include "core/server.h"
#include "master/master.h"
#include "support/master_standin.h"
#include "support/server_process.h"

namespace {

constexpr int kWait = kTestDeadlineMs;
constexpr uint32_t kConnectData = 28;

using Bytes = std::vector<uint8_t>;

class MasterLink : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(enet_initialize(), 0); }
    void TearDown() override {
        master_close(*s);
        enet_deinitialize();
    }

    // Pumps the link until `done` holds or the wait runs out.
    template <class F>
    bool pump_until(F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
        while (std::chrono::steady_clock::now() < end) {
            master_pump(*s);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    std::unique_ptr<Server> s = std::make_unique<Server>();
};

TEST_F(MasterLink, RegistrationCarriesThePlayerLimitAndTheName) {
    struct Case {
        const char* name;
        uint32_t max_players;
        Bytes expected;
    } cases[] = {
        {"Razavo Vovu", 32, Bytes{32, 'R', 'a', 'z', 'a', 'v', 'o', ' ', 'V', 'o', 'v', 'u', 0}},
        {"", 32, Bytes{32, 0}},
        {"This name is longer than it may be", 7, Bytes{}},
    };
    cases[2].expected.push_back(7);
    for (char c : std::string("This name is longer than it may").substr(0, 31)) cases[2].expected.push_back(c);
    cases[2].expected.push_back(0);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MasterStandIn master;
        ASSERT_TRUE(master.start());
        ASSERT_EQ(master_open(*s, "127.0.0.1", master.port(), kConnectData), 0);
        EXPECT_EQ(s->master.connected, 1);
        ASSERT_EQ(master_send_registration(*s, c.max_players, c.name), 0);
        master_pump(*s);
        ASSERT_TRUE(master.wait_packets(1, kWait));
        EXPECT_EQ(master.connect_data(), std::vector<uint32_t>{kConnectData});
        EXPECT_EQ(master.packets()[0], c.expected);
        master_close(*s);
        EXPECT_TRUE(master.wait_disconnects(1, kWait));  // a clean end, not a time-out
        EXPECT_EQ(s->master.host, nullptr);
    }
}

// The report points at the live count: what leaves is the count when ENet
// sends it, not when it was queued.
TEST_F(MasterLink, CountReportCarriesTheCountAtTransmission) {
    MasterStandIn master;
    ASSERT_TRUE(master.start());
    ASSERT_EQ(master_open(*s, "127.0.0.1", master.port(), kConnectData), 0);
    s->net.player_count = 3;
    master_report_count(*s);
    s->net.player_count = 0x105;  // only the low byte travels
    enet_host_flush(s->master.host);
    ASSERT_TRUE(master.wait_packets(1, kWait));
    EXPECT_EQ(master.packets()[0], Bytes{5});
}

// At most one report per ten calendar seconds, of the count at that moment.
TEST_F(MasterLink, MainLoopReportsAtMostOncePerTenSeconds) {
    struct Calendar {
        int64_t now = 1700000000;
    } cal;
    s->clock.source.ctx = &cal;
    s->clock.source.calendar = [](void* c) { return static_cast<Calendar*>(c)->now; };
    install_mode_hooks(s->game, 0);
    s->last_second = cal.now;

    // Without a link the loop runs and reports nothing.
    s->net.count_changed = 1;
    run_frame(*s);
    EXPECT_EQ(s->net.count_changed, 0);
    s->next_count_report = 0;

    MasterStandIn master;
    ASSERT_TRUE(master.start());
    ASSERT_EQ(master_open(*s, "127.0.0.1", master.port(), kConnectData), 0);
    struct Step {
        int64_t second;
        int count;  // -1: unchanged
    } steps[] = {{0, 1}, {3, 2}, {5, 3}, {10, -1}, {11, -1}, {12, 4}, {21, -1}, {22, -1}};
    const int64_t start = cal.now;
    for (const Step& st : steps) {
        cal.now = start + st.second;
        if (st.count >= 0) {
            s->net.player_count = st.count;
            s->net.count_changed = 1;
        }
        run_frame(*s);
        enet_host_flush(s->master.host);
    }
    ASSERT_TRUE(master.wait_packets(3, kWait));
    // Reliable packets arrive in order: anything sent in between would show here.
    EXPECT_EQ(master.packets(), (std::vector<Bytes>{{1}, {3}, {4}}));
}

TEST_F(MasterLink, AMissingMasterFailsTheOpenAndTheServerRunsOn) {
    const int port = free_udp_port();  // nothing listens there
    ASSERT_GT(port, 0);
    EXPECT_NE(master_open(*s, "127.0.0.1", static_cast<uint16_t>(port), kConnectData), 0);
    EXPECT_EQ(s->master.connected, 0);
    EXPECT_NE(s->master.host, nullptr);  // kept and serviced, as it may still connect
    master_pump(*s);
    s->net.player_count = 2;
    master_report_count(*s);
    master_pump(*s);
    master_close(*s);
    EXPECT_EQ(s->master.host, nullptr);
}

TEST_F(MasterLink, AMasterThatRefusesOrGoesAwayEndsTheLink) {
    for (bool refuse : {true, false}) {
        SCOPED_TRACE(refuse ? "refuses" : "goes away");
        MasterStandIn master(refuse ? MasterStandIn::Mode::Refuse : MasterStandIn::Mode::Accept);
        ASSERT_TRUE(master.start());
        ASSERT_EQ(master_open(*s, "127.0.0.1", master.port(), kConnectData), 0);
        EXPECT_EQ(master_send_registration(*s, 32, "x"), 0);
        if (!refuse) {
            master_pump(*s);
            ASSERT_TRUE(master.wait_packets(1, kWait));
            master.drop_clients();
        }
        ASSERT_TRUE(pump_until([&] { return s->master.connected == 0; }));
        // Later reports go nowhere and do no harm; the peer stays.
        EXPECT_NE(s->master.peer, nullptr);
        master_report_count(*s);
        master_pump(*s);
        master_close(*s);
        EXPECT_EQ(s->master.host, nullptr);
    }
}

}  // namespace

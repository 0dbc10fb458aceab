// The outbox keeps what the game says in order, whole, in fixed storage.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/server.h"
#include "game/outbox.h"

namespace {

struct Heard {
    Audience audience;
    int player;
    std::vector<uint8_t> bytes;
};
// The deliverer receives just the server and the statement, so record() finds its list through
// this pointer. It must point at a live vector before a say() can deliver.
std::vector<Heard>* g_heard = nullptr;

void record(Server& s, const Statement& st) {
    // The bytes are copied out, so a test can look at them after the outbox has emptied.
    g_heard->push_back(Heard{st.audience, st.player, std::vector<uint8_t>(st.bytes, st.bytes + st.length)});
    // A deliverer that says something itself: it follows, never overtakes.
    if (st.length == 1 && st.bytes[0] == 0xEE) {
        const uint8_t b = 0xEF;
        say(s, Audience::kPlayer, 3, &b, 1, kDeliveryReliable);
    }
}

TEST(Outbox, WithoutADelivererStatementsWaitInOrderAndOverflowIsCounted) {
    auto s = std::make_unique<Server>();
    s->outbox.deliver = nullptr;
    for (int i = 0; i < 3; ++i) {
        const uint8_t b[2] = {static_cast<uint8_t>(i), 7};
        say(*s, i == 1 ? Audience::kTeamOf : Audience::kPlayer, i, b, sizeof b, kDeliveryReliable);
    }
    ASSERT_EQ(s->outbox.count, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const Statement st = outbox_at(s->outbox, i);
        EXPECT_EQ(st.player, static_cast<int>(i));
        ASSERT_EQ(st.length, 2u);
        EXPECT_EQ(st.bytes[0], i);
    }
    // As long as the whole byte store, of which three statements already hold six bytes: it cannot
    // fit, so it is dropped whole and counted once.
    std::vector<uint8_t> big(Outbox::kBytes, 1);
    say(*s, Audience::kAllConnected, -1, big.data(), big.size(), kDeliveryReliable);
    EXPECT_EQ(s->outbox.dropped, 1u);
    EXPECT_EQ(s->outbox.count, 3u);
    // kEntries + 2 calls meet kEntries - 3 free entries: five are dropped, which with the big one
    // makes six.
    for (uint32_t i = 3; i < Outbox::kEntries + 5; ++i) say(*s, Audience::kPlaying, -1, "x", 1, 0);
    EXPECT_EQ(s->outbox.count, Outbox::kEntries);
    EXPECT_EQ(s->outbox.dropped, 6u);

    // A deliverer bound later gets the waiting ones first, in order.
    std::vector<Heard> heard;
    g_heard = &heard;
    s->outbox.deliver = record;
    // The outbox is full here, yet this statement is not dropped: the waiting kEntries go out
    // first and it follows as number kEntries + 1.
    say(*s, Audience::kNearby, 9, "y", 1, 0);
    ASSERT_EQ(heard.size(), Outbox::kEntries + 1);
    EXPECT_EQ(heard[0].player, 0);
    EXPECT_EQ(heard[1].audience, Audience::kTeamOf);
    EXPECT_EQ(heard.back().audience, Audience::kNearby);
    EXPECT_EQ(s->outbox.count, 0u);
    g_heard = nullptr;
}

TEST(Outbox, WhatTheDelivererSaysFollowsWhatItDelivers) {
    auto s = std::make_unique<Server>();
    std::vector<Heard> heard;
    g_heard = &heard;
    s->outbox.deliver = record;
    const uint8_t a = 0xEE;
    const uint8_t b = 0x01;
    // 0xEE makes record() say 0xEF from inside its own delivery; 0x01 from the next call still
    // comes third, after the nested one.
    say(*s, Audience::kPlayer, 1, &a, 1, kDeliveryReliable);
    say(*s, Audience::kPlayer, 2, &b, 1, kDeliveryReliable);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].bytes[0], 0xEE);
    EXPECT_EQ(heard[1].bytes[0], 0xEF);
    EXPECT_EQ(heard[2].bytes[0], 0x01);
    g_heard = nullptr;
}

}  // namespace

// The map transfer from cached segments: what a joining client inflates is
// the image of the moment of its admission, whatever changed before or after,
// and nothing sent to it after its admission overtakes its last chunk.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "game/ctf.h"
#include "net/fanout.h"
#include "net/game_host.h"
#include "net/join.h"
#include "net/map_segments.h"
#include "net/handlers.h"
#include "net/map_transfer.h"
#include "net/world_update.h"
#include "net/net_test_support.h"
#include "world/world.h"

using namespace nettest;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kSettleMs = 60000;

Bytes image_of(const World& w) {
    Bytes image(kMapBufferSize);
    image.resize(map_serialise(w, image.data(), image.size()));
    return image;
}

Bytes inflate_all(const Bytes& stream) {
    Bytes out(kMapBufferSize);
    uLongf n = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &n, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    out.resize(n);
    return out;
}

// The maps a receiver got, in order, each checked against its MapStart.
// Events before `from` are left out.
std::vector<Bytes> maps_of(const Recorder& rec, int receiver, size_t from = 0) {
    std::vector<Bytes> maps;
    Bytes stream;
    uint32_t expected = 0;
    bool open = false;
    for (size_t i = from; i < rec.events.size(); ++i) {
        const Event& e = rec.events[i];
        if (e.kind != Event::Send) continue;
        if (e.receiver != receiver && e.receiver != kAllConnected) continue;
        if (e.id() == kMsgMapStart) {
            EXPECT_FALSE(open) << "a map began before the last one ended";
            expected = read_as<MapStartMsg>(e).total;
            stream.clear();
            open = true;
        } else if (e.id() == kMsgMapChunk) {
            EXPECT_TRUE(open);
            EXPECT_LE(e.bytes.size(), 1024u);
            stream.insert(stream.end(), e.bytes.begin() + 1, e.bytes.end());
        } else {
            EXPECT_FALSE(open) << "message " << int(e.id()) << " inside a map";
        }
        if (open && stream.size() == expected) {
            maps.push_back(inflate_all(stream));
            open = false;
        }
    }
    EXPECT_FALSE(open) << "a map did not finish";
    return maps;
}

struct Lcg {
    uint32_t x;
    int below(int n) {
        x = x * 1664525u + 1013904223u;
        return static_cast<int>((x >> 8) % static_cast<uint32_t>(n));
    }
};

// Builds, removals and explosions anywhere on the map.
void random_edits(World& w, Lcg& r, int n) {
    for (int i = 0; i < n; ++i) {
        const int x = r.below(512), y = r.below(512), z = 10 + r.below(50);
        switch (r.below(3)) {
            case 0: build_block(w, x, y, z, 0x123456u + static_cast<uint32_t>(i)); break;
            case 1: remove_block(w, x, y, z); break;
            default: remove_block_cube(w, x, y, z); break;
        }
    }
    world_maintain(w);
}

// A floating bar across the border of segments 0 and 1 (rows 7 and 8),
// cut loose by a removal: world_maintain deletes the part rows 6..12.
void floating_bar_across_a_border(World& w) {
    for (int y = 4; y <= 12; ++y) build_block(w, 300, y, 2, 0xff00ffu);
    remove_block(w, 300, 5, 2);
    world_maintain(w);
    for (int y = 6; y <= 12; ++y) ASSERT_FALSE(is_solid_in_map(w, 300, y, 2)) << "the bar was not removed";
}

struct TransferFixture : ::testing::TestWithParam<bool> {
    std::unique_ptr<Server> s = make_server();
    std::unique_ptr<Recorder> rec;

    void SetUp() override {
        install_mode_hooks(s->game, 0);
        ctf_reset(*s);
        map_generate(s->world, 7);
        map_index_columns(s->world);
        rec = std::make_unique<Recorder>(*s);
        if (GetParam()) {
            ASSERT_TRUE(map_transfer_start_worker(*s));
        }
    }
    void settle() { ASSERT_TRUE(map_transfer_settle(*s, kSettleMs)); }
};

std::string mode_name(const ::testing::TestParamInfo<bool>& i) { return i.param ? "Worker" : "InCaller"; }

}  // namespace

TEST(MapSegments, OneValidZlibStreamOfTheImageCloseToCompress2) {
    auto s = make_server();
    map_generate(s->world, 1);
    const Bytes image = image_of(s->world);
    SegmentCompressor c;
    size_t at = 0;
    for (int k = 0; k < kMapSegments; ++k) {
        Bytes part(kMapBufferSize);
        const size_t n = map_serialise_columns(s->world, k * kSegmentColumns, kSegmentColumns, part.data(), part.size());
        ASSERT_GE(n, kSegmentDictionary);  // the dictionary always lies in the segment before
        const size_t d = std::min(at, kSegmentDictionary);
        ASSERT_TRUE(segment_compress(c, k, image.data() + at, n, image.data() + at - d, d));
        at += n;
    }
    ASSERT_EQ(at, image.size());
    Bytes stream(kMapBufferSize);
    stream.resize(segments_assemble(c, stream.data(), stream.size()));
    ASSERT_GT(stream.size(), 0u);
    EXPECT_EQ(inflate_all(stream), image);

    Bytes reference(kMapBufferSize);
    const size_t m = map_compress(image.data(), image.size(), reference.data(), reference.size());
    EXPECT_LE(static_cast<double>(stream.size()), 1.03 * static_cast<double>(m));

    // A missing piece or too little room gives no stream.
    EXPECT_EQ(segments_assemble(c, stream.data(), 100), 0u);
    c.pieces[5].valid = false;
    EXPECT_EQ(segments_assemble(c, stream.data(), kMapBufferSize), 0u);
}

// Each round edits the map, admits a client and edits again before the
// worker can have finished: the client's map is the image of its admission.
TEST_P(TransferFixture, JoinersGetTheImageOfTheirAdmissionAfterRandomEdits) {
    Lcg r{12345};
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        random_edits(s->world, r, round == 0 ? 0 : (round % 2 ? 16 : 300));
        if (round == 3) floating_bar_across_a_border(s->world);
        const Bytes admitted = image_of(s->world);
        occupy(*s, round, -1);
        send_map(*s, round);
        random_edits(s->world, r, 20);
        settle();
        const auto maps = maps_of(*rec, round);
        ASSERT_EQ(maps.size(), 1u);
        EXPECT_TRUE(maps[0] == admitted);
    }
}

TEST_P(TransferFixture, AColumnChangedInAnySegmentReachesTheNextJoin) {
    occupy(*s, 0, -1);
    send_map(*s, 0);
    settle();
    for (int k = 0; k < kMapSegments; ++k) {
        SCOPED_TRACE(k);
        // The last column of the segment, where it meets the next one.
        const uint32_t column = (k + 1) * kSegmentColumns - 1;
        build_block(s->world, column % 512, column / 512, 1, 0xabcdefu);
        rec->clear();
        const Bytes admitted = image_of(s->world);
        send_map(*s, 0);
        settle();
        const auto maps = maps_of(*rec, 0);
        ASSERT_EQ(maps.size(), 1u);
        ASSERT_TRUE(maps[0] == admitted);
    }
}

TEST_P(TransferFixture, TwoJoinsInOneFrameGetTheSameMap) {
    build_block(s->world, 10, 10, 5, 0x00ff00u);
    const Bytes admitted = image_of(s->world);
    occupy(*s, 3, -1);
    occupy(*s, 9, -1);
    send_map(*s, 3);
    send_map(*s, 9);
    settle();
    const auto a = maps_of(*rec, 3);
    const auto b = maps_of(*rec, 9);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_TRUE(a[0] == admitted);
    EXPECT_TRUE(b[0] == admitted);
}

// A client still loading the old map when the map changes gets the old one,
// what followed it, then the new one; a client admitted after the change
// gets the new one.
TEST_P(TransferFixture, JoinDuringAMapChangeGetsTheNewMap) {
    const Bytes old_image = image_of(s->world);
    occupy(*s, 0, -1);
    send_map(*s, 0);
    send_existing_players(*s, 0);

    map_generate(s->world, 8);
    map_index_columns(s->world);
    const Bytes new_image = image_of(s->world);
    ASSERT_FALSE(new_image == old_image);
    send_map(*s, -1);
    send_game_state(*s, -1);
    const size_t admitted_at = rec->events.size();
    occupy(*s, 1, -1);
    send_map(*s, 1);
    settle();

    const auto first = maps_of(*rec, 0);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(first[0] == old_image);
    EXPECT_TRUE(first[1] == new_image);
    const auto second = maps_of(*rec, 1, admitted_at);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(second[0] == new_image);
}

INSTANTIATE_TEST_SUITE_P(Modes, TransferFixture, ::testing::Bool(), mode_name);

namespace {

struct HoldFixture : ::testing::Test {
    std::unique_ptr<Server> s = make_server();
    std::unique_ptr<Recorder> rec;
    std::unique_ptr<ENetPeer> a = fake_peer(ipv4(10, 0, 0, 1));
    std::unique_ptr<ENetPeer> d = fake_peer(ipv4(10, 0, 0, 4));

    void SetUp() override {
        install_mode_hooks(s->game, 0);
        ctf_reset(*s);
        map_generate(s->world, 3);
        map_index_columns(s->world);
        rec = std::make_unique<Recorder>(*s);
        s->net.client_checksum = 5;
        ASSERT_TRUE(map_transfer_start_worker(*s));
        occupy(*s, 0, 0, a.get(), "alpha");
    }

    std::vector<int> ids_to(int receiver) const {
        std::vector<int> ids;
        for (const Event& e : rec->sends())
            if (e.receiver == receiver) ids.push_back(e.id());
        return ids;
    }
};

}  // namespace

// Messages to a client whose map is being made wait for its last chunk;
// the others get theirs at once.
TEST_F(HoldFixture, NothingOvertakesTheLastChunkOfALoadingClient) {
    on_client_connect(*s, d.get(), 5);
    ASSERT_EQ(player_of_peer(d.get()), 1);
    BlockActionMsg m;
    m.player_id = 0;
    m.x = 20;
    send_message_to_all(*s, m);
    ChatMessageMsg chat;
    send_message_to_player(*s, 1, chat);
    // The playing client has the broadcast before any map work is done.
    EXPECT_EQ(ids_to(0), std::vector<int>{kMsgBlockAction});

    ASSERT_TRUE(map_transfer_settle(*s, kSettleMs));
    const std::vector<int> ids = ids_to(1);
    ASSERT_GT(ids.size(), 5u);
    const size_t n = ids.size();
    EXPECT_EQ(ids[0], kMsgMapStart);
    for (size_t i = 1; i + 4 < n; ++i) ASSERT_EQ(ids[i], kMsgMapChunk) << i;
    EXPECT_EQ(ids[n - 4], kMsgExistingPlayer);
    EXPECT_EQ(ids[n - 3], kMsgGameState);
    EXPECT_EQ(ids[n - 2], kMsgBlockAction);
    EXPECT_EQ(ids[n - 1], kMsgChatMessage);
    EXPECT_EQ(maps_of(*rec, 1).size(), 1u);

    // Once loaded, messages go straight out again.
    rec->clear();
    send_message_to_all(*s, m);
    EXPECT_EQ(ids_to(kAllConnected), std::vector<int>{kMsgBlockAction});
}

// A client that leaves while loading takes nothing with it; the others
// still get their maps.
TEST_F(HoldFixture, AClientThatLeavesWhileLoadingIsForgotten) {
    auto e = fake_peer(ipv4(10, 0, 0, 5));
    on_client_connect(*s, d.get(), 5);
    on_client_connect(*s, e.get(), 5);
    BlockActionMsg m;
    send_message_to_all(*s, m);
    on_client_disconnect(*s, d.get());
    ASSERT_TRUE(map_transfer_settle(*s, kSettleMs));
    for (const Event& ev : rec->sends()) EXPECT_NE(ev.receiver, 1);
    EXPECT_EQ(maps_of(*rec, 2).size(), 1u);
}

// A client owed more than its hold takes is removed like one whose map
// cannot be sent.
TEST_F(HoldFixture, AnOverfullHoldRemovesTheClient) {
    on_client_connect(*s, d.get(), 5);
    ChatMessageMsg chat;
    for (int i = 0; i < 1100; ++i) send_message_to_player(*s, 1, chat);
    rec->clear();
    ASSERT_TRUE(map_transfer_settle(*s, kSettleMs));
    EXPECT_EQ(s->game.players[1].in_use, 0);
    EXPECT_EQ(rec->text_ids(), (std::vector<int>{kTextMapTransferFailed, 55}));
    for (const Event& ev : rec->sends()) EXPECT_NE(ev.receiver, 1);
}

// A client that asks to join while its map is still coming is on a team at
// once, so every WorldUpdate and every key relay reaches its hold. After the
// map it is sent the newest of each, in its own place, and everything else
// in order; thousands of them do not make it more than it can be owed.
TEST_F(HoldFixture, AnEarlyJoinerIsOwedTheNewestStateAndEverythingElse) {
    on_client_connect(*s, d.get(), 5);
    JoinRequestMsg join;
    join.team = 1;
    std::memcpy(join.name, "early", 5);
    const Wire<JoinRequestMsg> jw = wire(join);
    on_join_request(*s, 1, jw.bytes, jw.length);
    ASSERT_EQ(s->game.players[1].team, 1);
    ASSERT_TRUE(map_transfer_holding(*s, 1));

    const int rounds = 3000;
    for (int i = 0; i < rounds; ++i) {
        s->game.players[0].pos.x = static_cast<float>(i);
        send_world_update(*s);
        InputStateMsg keys;
        keys.keys = static_cast<uint32_t>(i) & 0x3f;  // no crouch: the position stays as set
        const Wire<InputStateMsg> kw = wire(keys);
        on_input_state(*s, 0, kw.bytes, kw.length);
        if (i % 1000 == 0) {
            ChatMessageMsg chat;
            chat.kind = 3;
            chat.text[0] = static_cast<char>('a' + i / 1000);
            send_message_to_all(*s, chat);
        }
    }
    ASSERT_TRUE(map_transfer_settle(*s, kSettleMs));
    ASSERT_EQ(s->game.players[1].in_use, 1);

    std::vector<Event> after_map;
    bool map_done = false;
    Bytes last_update;
    for (const Event& e : rec->sends()) {
        if (e.receiver == 0 && e.id() == kMsgWorldUpdate) last_update = e.bytes;
        if (e.receiver != 1) continue;
        if (e.id() == kMsgGameState) map_done = true;
        if (map_done) after_map.push_back(e);
    }
    std::vector<int> ids;
    for (const Event& e : after_map) ids.push_back(e.id());
    EXPECT_EQ(ids, (std::vector<int>{kMsgGameState, kMsgPlayerSpawn, kMsgChatMessage, kMsgChatMessage,
                                     kMsgChatMessage, kMsgWorldUpdate, kMsgInputState}));
    ASSERT_EQ(after_map.size(), 7u);
    EXPECT_EQ(after_map[2].bytes[3], 'a');
    EXPECT_EQ(after_map[4].bytes[3], 'c');
    EXPECT_EQ(after_map[5].bytes, last_update);
    EXPECT_EQ(after_map[5].flags, kDeliveryUnsequenced);
    EXPECT_FLOAT_EQ(f32_at(after_map[5].bytes, WorldUpdateMsg::kFirstSlot), static_cast<float>(rounds - 1));
    EXPECT_EQ(after_map[6].bytes, (Bytes{kMsgInputState, 0, 0, 0, (rounds - 1) & 0x3f, 0, 0, 0}));
}

// What the stats command counts on the network side.
TEST_F(HoldFixture, JoinsTransfersKicksAndBansAreCounted) {
    const std::string bans = ::testing::TempDir() + "vxg_segments_banlist.txt";
    std::remove(bans.c_str());
    s->net.ban_list = bans.c_str();
    auto e = fake_peer(ipv4(10, 0, 0, 5));
    on_client_connect(*s, d.get(), 5);
    on_client_connect(*s, e.get(), 5);
    on_client_connect(*s, fake_peer(ipv4(10, 0, 0, 6)).get(), 4);  // wrong client: refused
    remove_player(*s, 1, 1);
    remove_player(*s, 2, 2);
    remove_player(*s, 0, 0);
    build_block(s->world, 5, 5, 5, 1);
    remove_block_cube(s->world, 9, 9, 9);
    FrameStatsSummary sum;
    frame_stats_summary(*s, sum);
    EXPECT_EQ(sum.joins, 2u);
    EXPECT_EQ(sum.map_transfers, 2u);
    EXPECT_EQ(sum.kicks, 1u);
    EXPECT_EQ(sum.bans, 1u);
    EXPECT_EQ(sum.map_edits, 2u);
    std::remove(bans.c_str());
}

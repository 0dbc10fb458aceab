/*
 * Follows a client from connection through its messages to removal, and checks what the server
 * stores and whom it tells. Peers are fakes, and a Recorder takes down sends, refusals, resets and
 * texts instead of letting them reach ENet. A peer is tied to its slot from both sides: its data
 * points at the slot's id and the slot holds the peer. Admission makes that tie, dispatch relies
 * on it and removal undoes it. Tests with several rows call fresh() for each, so that no slot,
 * kicked address or ban file carries over.
 */
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "game/ctf.h"
#include "net/game_host.h"
#include "net/net_test_support.h"

using namespace nettest;

namespace {

// Must match the data a client sends when it connects; the tests use this value plus one for a
// wrong client.
constexpr uint32_t kChecksum = 0x1234abcd;

// Tests run in parallel, each in a process of its own: names carry the pid.
std::string temp_path(const char* name) {
    return ::testing::TempDir() + "vxg_host_" + std::to_string(getpid()) + "_" + name;
}

// A file that does not exist gives an empty string, which is how the removal test sees that no ban
// was written.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct HostFixture : ::testing::Test {
    std::unique_ptr<Server> s = make_server();
    std::string ban_path = temp_path("banlist.txt");
    std::string admin_path = temp_path("adminlist.txt");

    std::unique_ptr<Recorder> rec;

    void SetUp() override { fresh(); }
    // A new server with a recorder on its network seam (nothing reaches ENet).
    void fresh() {
        // The recorder is tied to the old server, so it has to go before the next line destroys
        // that server.
        rec.reset();
        s = make_server();
        rec = std::make_unique<Recorder>(*s);
        // A ban list left by an earlier row or an aborted run would turn away clients that should
        // be admitted.
        std::remove(ban_path.c_str());
        std::remove(admin_path.c_str());
        s->net.client_checksum = kChecksum;
        s->net.max_players = 32;
        s->net.ban_list = ban_path.c_str();
        s->net.admin_list = admin_path.c_str();
        install_mode_hooks(s->game, 0);
        ctf_reset(*s);
    }
    void TearDown() override {
        std::remove(ban_path.c_str());
        std::remove(admin_path.c_str());
    }
    // Appends one address per line. The stream closes on return, so the entry is on disk before
    // the next connection is judged.
    void ban(const char* address) {
        std::ofstream f(ban_path, std::ios::app);
        f << address << "\n";
    }
};

// A packet the dispatcher must free; counts its destruction.
int g_destroyed = 0;
// ENet copies the bytes into the packet, so the vector may go away afterwards. The counter is
// global because the callback is a plain function pointer and the lambda cannot capture.
ENetPacket* packet_of(const std::vector<uint8_t>& bytes) {
    ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
    p->freeCallback = [](ENetPacket*) { ++g_destroyed; };
    return p;
}

// Builds a join request of 28 bytes: id at 0, weapon at 2, team at 11 and up to 16 name bytes from
// 12. Another length cuts the end off or adds zeros, so a length of 12 keeps weapon and team but
// loses the whole name. A name of 16 characters has no terminating zero.
std::vector<uint8_t> join_bytes(uint8_t weapon, int8_t team, const char* name, size_t length = 28) {
    std::vector<uint8_t> b(28, 0);
    b[0] = 8;
    b[2] = weapon;
    b[11] = static_cast<uint8_t>(team);
    std::memcpy(b.data() + 12, name, std::min<size_t>(std::strlen(name), 16));
    b.resize(length, 0);
    return b;
}

}  // namespace

// ----------------------------------------------------------------- admission

TEST_F(HostFixture, RefusalsAndAcceptance) {
    struct Case {
        const char* name;
        uint32_t connect_data;
        bool banned;
        uint32_t refusal;  // 0 = accepted
    } cases[] = {
        {"right client", kChecksum, false, 0},
        {"wrong client", kChecksum + 1, false, 97},
        {"banned", kChecksum, true, 98},
        {"banned beats wrong client", 0, true, 98},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.banned) ban("10.0.0.7");
        rec->clear();
        auto peer = fake_peer(ipv4(10, 0, 0, 7));
        on_client_connect(*s, peer.get(), c.connect_data);
        if (c.refusal == 0) {
            EXPECT_EQ(s->game.players[0].in_use, 1);
            EXPECT_EQ(s->net.player_count, 1);
            EXPECT_EQ(player_of_peer(peer.get()), 0);
            ASSERT_FALSE(rec->texts().empty());
            // The text of a successful connection names the slot by number and the address, as the
            // player has no name yet.
            EXPECT_EQ(rec->texts()[0].text_id, 52);
            EXPECT_EQ(rec->texts()[0].int_arg, 0);
            EXPECT_EQ(rec->texts()[0].str_arg, "10.0.0.7");
        } else {
            // A refused client gets a reason code and nothing else: it takes no slot, is not
            // counted, and no text or message mentions it.
            auto refusals = rec->of_kind(Event::Refuse);
            ASSERT_EQ(refusals.size(), 1u);
            EXPECT_EQ(refusals[0].data, c.refusal);
            EXPECT_EQ(s->game.players[0].in_use, 0);
            EXPECT_EQ(s->net.player_count, 0);
            EXPECT_TRUE(rec->texts().empty());
            EXPECT_TRUE(rec->sends().empty());
            EXPECT_EQ(player_of_peer(peer.get()), -1);
        }
    }
}

TEST_F(HostFixture, LowestFreeSlotBelowThePeerLimit) {
    s->net.max_players = 4;
    std::unique_ptr<ENetPeer> peers[6];
    for (int i = 0; i < 6; ++i) peers[i] = fake_peer(ipv4(10, 0, 0, static_cast<uint8_t>(i + 1)));
    for (int i = 0; i < 4; ++i) on_client_connect(*s, peers[i].get(), kChecksum);
    // The slots are handed out from 0 upwards, in the order of connection.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(player_of_peer(peers[i].get()), i);

    // Full: the fifth connection gets nothing at all.
    {
        rec->clear();
        on_client_connect(*s, peers[4].get(), kChecksum);
        // Unlike a wrong or banned client, one that finds the server full is not even sent a
        // refusal.
        EXPECT_TRUE(rec->events.empty());
        EXPECT_EQ(player_of_peer(peers[4].get()), -1);
    }
    // Reason 0 is an ordinary departure, which opens a gap in the middle. The next client takes
    // slot 2, and the count returns to 4.
    remove_player(*s, 2, 0);
    on_client_connect(*s, peers[5].get(), kChecksum);
    EXPECT_EQ(player_of_peer(peers[5].get()), 2);
    EXPECT_EQ(s->game.players[2].peer, peers[5].get());
    EXPECT_EQ(s->net.player_count, 4);
}

TEST_F(HostFixture, AdmissionClearsWhatThePreviousOccupantLeft) {
    Player& old = s->game.players[0];
    old.alive = 1;
    old.grenades = 3;
    old.health = 100;
    old.is_admin = 1;
    old.score = 40;
    old.blocks = 50;
    old.pos = Vec3{10, 20, 30};
    std::strcpy(old.name, "previous");
    old.team = 1;
    // The slot is free but still full of old values, as a removal may leave it. Admission has to
    // clear them, or the newcomer would start with a score of 40 and admin rights.
    old.in_use = 0;
    auto peer = fake_peer(ipv4(10, 0, 0, 7));
    s->net.count_changed = 0;
    on_client_connect(*s, peer.get(), kChecksum);
    const Player& p = s->game.players[0];
    EXPECT_EQ(p.in_use, 1);
    // A team of -1 marks a client that is connected but has not joined.
    EXPECT_EQ(p.team, -1);
    EXPECT_EQ(p.id, 0);
    EXPECT_EQ(p.peer, peer.get());
    EXPECT_EQ(p.alive, 0);
    EXPECT_EQ(p.grenades, 0);
    EXPECT_EQ(p.health, 0);
    EXPECT_EQ(p.is_admin, 0);
    EXPECT_EQ(p.score, 0);
    EXPECT_EQ(p.blocks, 0);
    EXPECT_EQ(p.pos.x, 0.0f);
    EXPECT_STREQ(p.name, "");
    EXPECT_EQ(s->net.count_changed, 1);
}

TEST_F(HostFixture, LastKickedAddressIsResetWithoutTrace) {
    auto first = fake_peer(ipv4(10, 0, 0, 7));
    on_client_connect(*s, first.get(), kChecksum);
    // Reason 1 is a kick, and it is what stores the address.
    remove_player(*s, 0, 1);
    EXPECT_EQ(s->net.last_kicked_address, ipv4(10, 0, 0, 7));

    rec->clear();
    auto again = fake_peer(ipv4(10, 0, 0, 7));
    on_client_connect(*s, again.get(), kChecksum);
    // The one event is a reset: no refusal code, no text, and no slot taken.
    ASSERT_EQ(rec->events.size(), 1u);
    EXPECT_EQ(rec->events[0].kind, Event::Reset);
    EXPECT_EQ(rec->events[0].peer, again.get());
    EXPECT_EQ(s->game.players[0].in_use, 0);
    EXPECT_EQ(s->net.player_count, 0);

    // Another kick replaces the address: the first one may come back.
    auto other = fake_peer(ipv4(10, 0, 0, 8));
    // Slot 0 is free again, since the returning client was not let in, so this client lands there
    // and can be kicked from it.
    on_client_connect(*s, other.get(), kChecksum);
    remove_player(*s, 0, 1);
    auto back = fake_peer(ipv4(10, 0, 0, 7));
    on_client_connect(*s, back.get(), kChecksum);
    EXPECT_EQ(player_of_peer(back.get()), 0);
}

TEST_F(HostFixture, JoinSequenceOrderForANewClient) {
    auto a = fake_peer(ipv4(10, 0, 0, 1));
    auto b = fake_peer(ipv4(10, 0, 0, 2));
    auto c = fake_peer(ipv4(10, 0, 0, 3));
    occupy(*s, 0, 0, a.get(), "alpha");
    // Still loading and on no team, so the newcomer must not be told about this player.
    occupy(*s, 1, -1, b.get(), "loading");
    occupy(*s, 3, 1, c.get(), "gamma");
    auto d = fake_peer(ipv4(10, 0, 0, 4));
    rec->clear();
    // Slots 0, 1 and 3 are taken, so the new client becomes player 2.
    on_client_connect(*s, d.get(), kChecksum);
    std::vector<int> ids;
    for (const Event& e : rec->sends()) {
        EXPECT_EQ(e.receiver, 2);
        EXPECT_EQ(e.flags, kDeliveryReliable);
        ids.push_back(e.id());
    }
    // The smallest possible sequence is the map start, two existing players and the game state.
    // The indexing from the end below needs at least these four.
    ASSERT_GE(ids.size(), 4u);
    EXPECT_EQ(ids.front(), kMsgMapStart);
    const size_t n = ids.size();
    // Everything between the first message and the last three is map data. With 10 messages, i
    // runs from 1 to 6.
    for (size_t i = 1; i + 3 < n; ++i) EXPECT_EQ(ids[i], kMsgMapChunk);
    EXPECT_EQ(ids[n - 3], kMsgExistingPlayer);
    EXPECT_EQ(ids[n - 2], kMsgExistingPlayer);
    EXPECT_EQ(ids[n - 1], kMsgGameState);
    const auto sends = rec->sends();
    EXPECT_EQ(read_as<ExistingPlayerMsg>(sends[n - 3]).player_id, 0);
    EXPECT_EQ(read_as<ExistingPlayerMsg>(sends[n - 2]).player_id, 3);
    // The game state comes last and tells the client its own slot.
    EXPECT_EQ(read_as<GameStateMsg>(sends[n - 1]).player_id, 2);
}

// ------------------------------------------------------------------ dispatch

TEST_F(HostFixture, ReceivingRulesThroughDispatch) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool joins;
    } cases[] = {
        {"whole join request", join_bytes(1, 0, "abc"), true},
        {"one byte longer: ignored", join_bytes(1, 0, "abc", 29), false},
        {"shorter: missing bytes read as zero", join_bytes(1, 0, "abc", 12), true},
        {"one byte, a known id: ignored", {8}, false},
        {"two bytes: a join of team 0, weapon 0", {8, 0}, true},
        {"id without a handler", {2, 0, 0, 0}, false},
        {"id beyond the catalogue", {200, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        auto peer = fake_peer(ipv4(10, 0, 0, 7));
        occupy(*s, 4, -1, peer.get());
        rec->clear();
        g_destroyed = 0;
        dispatch_message(*s, peer.get(), packet_of(c.bytes));
        // The dispatcher owns the packet and must free it exactly once, whether it handled or
        // ignored it.
        EXPECT_EQ(g_destroyed, 1);
        const Player& p = s->game.players[4];
        if (c.joins) {
            EXPECT_EQ(p.team, 0);
            // A packet that ends before byte 2 must give weapon 0, the value of the filled-up
            // bytes.
            EXPECT_EQ(p.weapon, c.bytes.size() > 2 ? c.bytes[2] : 0);
            EXPECT_EQ(p.alive, 1);
            ASSERT_EQ(rec->sent_ids(), std::vector<int>{kMsgPlayerSpawn});
            // Twelve bytes end just where the name begins, so the name is read as empty.
            if (c.bytes.size() == 12) {
                EXPECT_STREQ(p.name, "");
            }
        } else {
            EXPECT_EQ(p.team, -1);
            EXPECT_EQ(p.alive, 0);
            EXPECT_TRUE(rec->events.empty());
        }
    }
}

TEST_F(HostFixture, PacketsFromPeersWithoutTheirSlotAreDropped) {
    auto owner = fake_peer(ipv4(10, 0, 0, 1));
    occupy(*s, 0, -1, owner.get());
    auto stranger = fake_peer(ipv4(10, 0, 0, 2));  // no user data
    auto stale = fake_peer(ipv4(10, 0, 0, 3));     // points at a slot another peer holds
    // The pointer leads to a valid slot, but that slot holds another peer. Dispatch has to compare
    // the slot's peer too, or the stale connection could act for the owner.
    stale->data = &s->game.players[0].id;
    rec->clear();
    g_destroyed = 0;
    dispatch_message(*s, stranger.get(), packet_of(join_bytes(0, 0, "x")));
    dispatch_message(*s, stale.get(), packet_of(join_bytes(0, 0, "x")));
    // The right peer this time, but an empty packet has no id byte to read and is dropped as well.
    dispatch_message(*s, owner.get(), packet_of({}));
    EXPECT_EQ(g_destroyed, 3);
    EXPECT_TRUE(rec->events.empty());
    EXPECT_EQ(s->game.players[0].team, -1);
}

// ------------------------------------------------------------------- removal

TEST_F(HostFixture, RemovalTextsAndMessagesForEveryReasonAndTeamState) {
    struct Case {
        int reason;
        int team;
        int text_id;
        bool text_by_name;
        bool notice;   // PlayerNotice to all connected
        bool left;     // PlayerLeft to all connected
        bool reset;    // the connection is reset
        bool kicked;   // becomes the last kicked address
        bool banned;   // written to the ban list
    } cases[] = {
        {0, -1, 55, false, false, false, false, false, false},
        {0, 1, 53, true, false, true, false, false, false},
        {1, -1, 56, false, true, false, true, true, false},
        {1, 0, 40, true, true, true, true, true, false},
        {2, -1, 54, false, true, false, true, false, true},
        {2, 1, 51, true, true, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reason " << c.reason << " team " << c.team);
        fresh();
        auto peer = fake_peer(ipv4(10, 0, 0, 9));
        occupy(*s, 6, c.team, peer.get(), "Victim");
        s->net.count_changed = 0;
        rec->clear();
        remove_player(*s, 6, c.reason);

        EXPECT_EQ(s->game.players[6].in_use, 0);
        EXPECT_EQ(s->net.player_count, 0);
        EXPECT_EQ(s->net.count_changed, 1);
        EXPECT_EQ(player_of_peer(peer.get()), -1);
        ASSERT_EQ(rec->texts().size(), 1u);
        const Event text = rec->texts()[0];
        EXPECT_EQ(text.text_id, c.text_id);
        if (c.text_by_name) {
            EXPECT_EQ(text.str_arg, "Victim");
        } else {
            EXPECT_FALSE(text.has_str);
            EXPECT_EQ(text.int_arg, 6);
        }
        std::vector<int> expected_ids;
        if (c.notice) expected_ids.push_back(kMsgPlayerNotice);
        if (c.left) expected_ids.push_back(kMsgPlayerLeft);
        EXPECT_EQ(rec->sent_ids(), expected_ids);
        for (const Event& e : rec->sends()) {
            EXPECT_EQ(e.receiver, kAllConnected);
            EXPECT_EQ(e.bytes[1], 6);
            if (e.id() == kMsgPlayerNotice) {
                // The notice carries the same text id that the server used for its own text.
                EXPECT_EQ(e.bytes[2], c.text_id);
            }
        }
        const auto resets = rec->of_kind(Event::Reset);
        EXPECT_EQ(resets.size(), c.reset ? 1u : 0u);
        if (c.reset) {
            // The connection ends before anyone is told.
            EXPECT_EQ(rec->events.front().kind, Event::Reset);
        }
        // Only a kick fills the last kicked address; a ban goes to the file instead.
        EXPECT_EQ(s->net.last_kicked_address, c.kicked ? ipv4(10, 0, 0, 9) : 0u);
        // The entry begins with a line break, so it starts a line of its own even if the file's
        // last line was left open.
        EXPECT_EQ(read_file(ban_path), c.banned ? "\n10.0.0.9\t# Victim" : "");
    }
}

TEST_F(HostFixture, RemovingAFreeSlotDoesNothing) {
    rec->clear();
    // A free slot must not be announced, reset or counted down; -1 and 32 are the first ids
    // outside the slots on either side.
    remove_player(*s, 3, 1);
    remove_player(*s, -1, 0);
    remove_player(*s, 32, 0);
    EXPECT_TRUE(rec->events.empty());
    EXPECT_EQ(s->net.player_count, 0);
}

TEST_F(HostFixture, DisconnectOfTheVoteTargetCountsAsAKick) {
    auto target = fake_peer(ipv4(10, 0, 0, 5));
    occupy(*s, 2, 1, target.get(), "Target");
    auto other = fake_peer(ipv4(10, 0, 0, 6));
    occupy(*s, 3, 0, other.get(), "Other");
    s->admin.vote_target = 2;
    rec->clear();
    // Leaving during a vote to kick does not avoid the kick: the target gets text 40, the notice
    // and the stored address, just as with reason 1.
    on_client_disconnect(*s, target.get());
    EXPECT_EQ(rec->text_ids(), std::vector<int>{40});
    EXPECT_EQ(rec->sent_ids(), (std::vector<int>{kMsgPlayerNotice, kMsgPlayerLeft}));
    // The vote must not go on pointing at slot 2, which another client may take next.
    EXPECT_EQ(s->admin.vote_target, -1);
    EXPECT_EQ(s->net.last_kicked_address, ipv4(10, 0, 0, 5));

    rec->clear();
    on_client_disconnect(*s, other.get());
    // The player who was not the target leaves in the ordinary way, with text 53 and no notice.
    EXPECT_EQ(rec->text_ids(), std::vector<int>{53});
    EXPECT_EQ(rec->sent_ids(), std::vector<int>{kMsgPlayerLeft});
}

TEST_F(HostFixture, CarrierWhoLeavesDropsTheIntelFirst) {
    auto peer = fake_peer(ipv4(10, 0, 0, 5));
    Player& p = occupy(*s, 1, 0, peer.get(), "Carrier");
    p.pos = Vec3{200.5f, 250.5f, 40.0f};
    // The owner is the id of the carrying player, here slot 1, and not a team.
    s->game.objectives[1].owner = 1;
    rec->clear();
    on_client_disconnect(*s, peer.get());
    // The drop takes its place from the carrier's position, so it has to happen, and be sent,
    // before the player is gone.
    EXPECT_EQ(rec->sent_ids(), (std::vector<int>{kMsgIntelDrop, kMsgPlayerLeft}));
    EXPECT_EQ(s->game.objectives[1].owner, -1);
    EXPECT_EQ(s->game.objectives[1].position.x, 200.5f);
}

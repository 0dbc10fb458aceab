// The sender states in which each client message is handled, through the
// receive path, and the grenade of a slot left on no team by a map change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/startup.h"
#include "game/game_fixture.h"
#include "net/game_host.h"
#include "net/map_transfer.h"

using namespace gametest;
using namespace nettest;

namespace {

struct SenderFixture : GameFixture {
    std::unique_ptr<ENetPeer> peers[2] = {fake_peer(ipv4(10, 0, 0, 1)), fake_peer(ipv4(10, 0, 0, 2))};

    // A joined player on peer `id`.
    Player& connected_player(int id, int team, float x, float y) {
        Player& p = player(id, team, x, y);
        p.peer = peers[id].get();
        peers[id]->data = &p.id;
        return p;
    }
    template <class M>
    void send(int id, const M& m) {
        const Wire<M> w = wire(m);
        dispatch_message(*s, peers[id].get(), enet_packet_create(w.bytes, w.length, ENET_PACKET_FLAG_RELIABLE));
    }
    void join(int id, int team) {
        JoinRequestMsg m;
        m.team = static_cast<int8_t>(team);
        std::memcpy(m.name, "again", 5);
        send(id, m);
    }
    void throw_grenade(int id) {
        GrenadeThrowMsg m;
        m.fuse = 0.05f;
        send(id, m);
    }
    size_t sent(int message) const { return sends_of(message).size(); }
};

}  // namespace

// After a map change every slot is on no team again but keeps its grenades
// and where it stood. Such a slot's grenade would spare nobody and score its
// kill to a slot on no team: it is not thrown until the slot joins again.
TEST_F(SenderFixture, NoGrenadeFromASlotThatHasNotJoinedSinceTheMapChange) {
    Player& victim = connected_player(0, 0, 100.5f, 200.5f);
    Player& thrower = connected_player(1, 1, 101.5f, 200.5f);
    global_reset(*s);
    s->game.hooks.on_reset(*s);
    join(0, 0);
    ASSERT_EQ(victim.team, 0);
    stand(victim, thrower.eye.x, thrower.eye.y);  // right where the grenade would start
    rec->clear();

    throw_grenade(1);
    EXPECT_EQ(s->game.grenade_count, 0);
    EXPECT_EQ(thrower.grenades, kFullGrenades);
    EXPECT_EQ(sent(kMsgGrenadeThrow), 0u);
    for (int f = 0; f < 30; ++f) frame();
    EXPECT_EQ(victim.alive, 1);
    EXPECT_EQ(sent(kMsgKillNotice), 0u);
    EXPECT_EQ(thrower.score, 0);

    // Joined again, the same slot throws as before.
    join(1, 1);
    ASSERT_EQ(thrower.team, 1);
    throw_grenade(1);
    EXPECT_EQ(s->game.grenade_count, 1);
    EXPECT_EQ(sent(kMsgGrenadeThrow), 1u);
}

namespace {

struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t handled_in;
};

template <class M>
std::vector<uint8_t> bytes_of(const M& m) {
    const Wire<M> w = wire(m);
    return std::vector<uint8_t>(w.bytes, w.bytes + w.length);
}

std::vector<Case> every_message() {
    const uint8_t joined = kSenderDead | kSenderAlive;
    const uint8_t not_joined = kSenderLoading | kSenderUnjoined;
    std::vector<Case> cases;
    PlayerPositionMsg pos;
    pos.pos = Vec3{101.0f, 200.5f, kStandZ};
    cases.push_back({"PlayerPosition", bytes_of(pos), kSenderAlive});
    PlayerOrientationMsg look;
    look.forward = Vec3{0.0f, 1.0f, 0.0f};
    cases.push_back({"PlayerOrientation", bytes_of(look), kSenderAlive});
    InputStateMsg keys;
    keys.keys = kKeyForward;
    cases.push_back({"InputState", bytes_of(keys), kSenderAlive});
    HitReportMsg hit;
    hit.target = 1;
    cases.push_back({"HitReport", bytes_of(hit), kSenderAlive});
    GrenadeThrowMsg grenade;
    grenade.fuse = 2.0f;
    cases.push_back({"GrenadeThrow", bytes_of(grenade), joined});
    ToolChangeMsg tool;
    tool.tool = 0;
    cases.push_back({"ToolChange", bytes_of(tool), kSenderAlive});
    BlockColourMsg colour;
    colour.colour = 0x112233;
    cases.push_back({"BlockColour", bytes_of(colour), kSenderAlive});
    JoinRequestMsg join;
    join.team = 1;
    cases.push_back({"JoinRequest", bytes_of(join), not_joined});
    BlockActionMsg build;
    build.x = 102;
    build.y = 200;
    build.z = 39;
    cases.push_back({"BlockAction", bytes_of(build), kSenderAlive});
    ChatMessageMsg chat;
    chat.kind = 1;
    std::memcpy(chat.text, "hi", 2);
    cases.push_back({"ChatMessage", bytes_of(chat), not_joined | joined});
    FogColourMsg fog;
    fog.colour = 0x010203;
    cases.push_back({"FogColour", bytes_of(fog), kSenderAlive});
    ReloadMsg reload;
    cases.push_back({"Reload", bytes_of(reload), kSenderAlive});
    TeamChangeMsg team;
    team.team = 1;
    cases.push_back({"TeamChange", bytes_of(team), joined});
    WeaponChangeMsg weapon;
    weapon.weapon = 1;
    cases.push_back({"WeaponChange", bytes_of(weapon), joined});
    return cases;
}

// What any handler may change: the sender's record, the target's health,
// the game-wide values, and what was sent.
struct Trace {
    Player sender, target;
    int grenades_in_flight = 0;
    uint8_t fog[3] = {};
    size_t events = 0;
};

bool same_vec(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool changed(const Trace& a, const Trace& b) {
    const Player &p = a.sender, &q = b.sender;
    return !same_vec(p.pos, q.pos) || !same_vec(p.forward, q.forward) || p.move_forward != q.move_forward ||
           p.tool != q.tool || p.block_colour != q.block_colour || p.team != q.team || p.weapon != q.weapon ||
           p.alive != q.alive || p.blocks != q.blocks || p.grenades != q.grenades || p.flood_count != q.flood_count ||
           p.reload_done_time != q.reload_done_time || a.target.health != b.target.health ||
           a.grenades_in_flight != b.grenades_in_flight || std::memcmp(a.fog, b.fog, 3) != 0 || a.events != b.events;
}

const char* state_name(uint8_t state) {
    switch (state) {
        case kSenderLoading: return "loading";
        case kSenderUnjoined: return "not joined";
        case kSenderDead: return "dead";
        default: return "alive";
    }
}

}  // namespace

// Every message in every sender state: handled exactly in the states of its
// row, where the same bytes change something, and dropped in the others.
TEST_F(SenderFixture, EachMessageIsHandledOnlyInTheStatesOfItsSender) {
    for (const Case& c : every_message()) {
        for (uint8_t state : {kSenderLoading, kSenderUnjoined, kSenderDead, kSenderAlive}) {
            SCOPED_TRACE(std::string(c.name) + ", sender " + state_name(state));
            TearDown();
            rec.reset();
            s = make_server();
            SetUp();
            // Shooter and builder in slot 0, with its fire key down and admin
            // rights; a target of the other team 20 ahead.
            Player& p = player(0, 0, 100.5f, 200.5f);
            p.primary_fire = 1;
            p.is_admin = 1;
            player(1, 1, 120.5f, 200.5f);
            if (state == kSenderDead) p.alive = 0;
            if (state == kSenderLoading || state == kSenderUnjoined) {
                // As a map change leaves it: on no team, its stock kept.
                p.team = -1;
                p.alive = 0;
            }
            if (state == kSenderLoading) {
                ASSERT_TRUE(map_transfer_start_worker(*s));
                send_map(*s, 0);  // held until the frame hands it out
            }
            ASSERT_EQ(sender_state(*s, 0), state);
            rec->clear();
            auto trace = [&] {
                Trace t{s->game.players[0], s->game.players[1], s->game.grenade_count, {}, rec->events.size()};
                std::memcpy(t.fog, s->config.fog, 3);
                return t;
            };
            const Trace before = trace();
            handle_message(*s, 0, c.bytes.data(), c.bytes.size());
            const bool handled = (c.handled_in & state) != 0;
            EXPECT_EQ(changed(before, trace()), handled);
            map_transfer_release(*s);
        }
    }
}

TEST_F(SenderFixture, FreeSlotsAndShortPacketsAreNeverHandled) {
    EXPECT_EQ(sender_state(*s, 5), 0);
    EXPECT_EQ(sender_state(*s, -1), 0);
    EXPECT_EQ(sender_state(*s, kMaxPlayers), 0);
    Player& p = player(0, 0, 100.5f, 200.5f);
    p.in_use = 0;  // left; its record stays
    ChatMessageMsg chat;
    chat.kind = 1;
    const Wire<ChatMessageMsg> w = wire(chat);
    rec->clear();
    handle_message(*s, 0, w.bytes, w.length);
    EXPECT_EQ(p.flood_count, 0);
    p.in_use = 1;
    handle_message(*s, 0, w.bytes, 1);  // no room for more than the id
    EXPECT_EQ(p.flood_count, 0);
    EXPECT_TRUE(rec->events.empty());
}

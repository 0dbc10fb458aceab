// The decision points against the real handlers: what a listener answers is
// what the game does, and a listener that says nothing changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/client_world.h"
#include "game/events.h"
#include "game/movement.h"
#include "game/player_ops.h"
#include "net/game_host.h"
#include "net/net_test_support.h"
#include "support/test_map.h"
#include "world/run_list.h"

using namespace nettest;

namespace {

constexpr int64_t kNow = 5000;
// Height of the topmost solid voxel. z grows downwards, so kGround - 1 is the air just above it
// and kGround + 1 lies under the surface.
constexpr int kGround = 40;

// Answers each question as told and writes down what it was told.
struct Answers {
    // Block and team questions know only refusal, and kReplace lets them pass just as kNothing
    // does. Chat takes its replacement from the string, a hit from the number.
    enum Verdict { kNothing, kRefuse, kReplace };
    Verdict verdict = kNothing;
    std::string replacement;
    int damage = 0;
    // One line for each call in the order the calls came, so comparing the whole vector also
    // checks their order and that none came twice.
    std::vector<std::string> seen;
};

// The line is written down before it is replaced, so seen holds what the player typed and not what
// the others receive.
bool chat(void* c, Server&, int player, char* text, size_t capacity, bool team_only) {
    auto& a = *static_cast<Answers*>(c);
    a.seen.push_back("chat " + std::to_string(player) + (team_only ? " team " : " all ") + text);
    // The replacement is written over the caller's buffer. snprintf stops at capacity and ends the
    // text with a zero, which is what cuts an overlong string.
    if (a.verdict == Answers::kReplace) std::snprintf(text, capacity, "%s", a.replacement.c_str());
    return a.verdict != Answers::kRefuse;
}
bool block(void* c, Server&, int player, int action, int x, int y, int z) {
    auto& a = *static_cast<Answers*>(c);
    a.seen.push_back("block " + std::to_string(player) + " " + std::to_string(action) + " " + std::to_string(x) +
                     " " + std::to_string(y) + " " + std::to_string(z));
    return a.verdict != Answers::kRefuse;
}
// The rules' damage arrives through the pointer and is noted before it is overwritten. Returning
// true with a changed number deals that number; returning false deals nothing.
bool hit(void* c, Server&, int shooter, int target, int kind, int* damage) {
    auto& a = *static_cast<Answers*>(c);
    a.seen.push_back("hit " + std::to_string(shooter) + " " + std::to_string(target) + " " + std::to_string(kind) +
                     " " + std::to_string(*damage));
    if (a.verdict == Answers::kReplace) *damage = a.damage;
    return a.verdict != Answers::kRefuse;
}
bool team_change(void* c, Server&, int player, int team) {
    auto& a = *static_cast<Answers*>(c);
    a.seen.push_back("team " + std::to_string(player) + " " + std::to_string(team));
    return a.verdict != Answers::kRefuse;
}
// Returns nothing, because a kill is reported and not asked about: the verdict has no effect here.
// A killer of -1 means that nobody is credited.
void killed(void* c, Server&, int victim, int killer, int kind) {
    static_cast<Answers*>(c)->seen.push_back("kill " + std::to_string(victim) + " " + std::to_string(killer) + " " +
                                             std::to_string(kind));
}
void spawned(void* c, Server&, int player) {
    static_cast<Answers*>(c)->seen.push_back("spawn " + std::to_string(player));
}
void joined(void* c, Server&, int player) {
    static_cast<Answers*>(c)->seen.push_back("join " + std::to_string(player));
}
// Reads the name from the slot, so the call has to come while the leaving player's data is still
// in place.
void left(void* c, Server& s, int player) {
    static_cast<Answers*>(c)->seen.push_back("leave " + std::to_string(player) + " " + s.game.players[player].name);
}

struct EventsFixture : ::testing::Test {
    std::unique_ptr<Server> s = make_server();
    std::unique_ptr<Recorder> rec;
    Answers answers;
    EventListener listener;

    void SetUp() override {
        build_test_map(s->world, [](int, int) { return kGround; });
        s->clock.source.calendar = [](void*) -> int64_t { return kNow; };
        install_mode_hooks(s->game, 0);
        // The hook exists only once install_mode_hooks has run, so the two calls cannot change
        // places.
        s->game.hooks.on_reset(*s);
        // Created after the reset, so the tests start with an empty record.
        rec = std::make_unique<Recorder>(*s);
        // Comes back as the first argument of each callback, which casts it to Answers. A pointer
        // to another type here would break them all.
        listener.context = &answers;
        listener.chat = chat;
        listener.block = block;
        listener.hit = hit;
        listener.team_change = team_change;
        listener.killed = killed;
        listener.spawned = spawned;
        listener.joined = joined;
        listener.left = left;
        s->game.events.listener = &listener;
    }

    // Seats a joined player in the slot and puts him 2.5 above the ground surface, with eye and
    // position in one point. Tests that need a certain aim, tool or health set it afterwards.
    Player& player(int id, int team, float x = 10.0f, float y = 10.0f) {
        Player& p = occupy(*s, id, team);
        init_player(p, id, team, 0, 2, 0, kDefaultBlockColour, "p");
        p.pos = Vec3{x, y, kGround - 2.5f};
        p.eye = p.pos;
        return p;
    }
    // Encodes the message as it would travel and hands the bytes to the real handler, as if the
    // player in slot id had sent it.
    template <class M>
    void from(int id, const M& m) {
        const Wire<M> w = wire(m);
        handle_message(*s, id, w.bytes, w.length);
    }
};

// Slots 0 and 2 share a team and slot 1 is on the other, so a team line must reach 0 and 2 while a
// line to all reaches the three of them, the speaker included.
TEST_F(EventsFixture, ChatLinesPassAreDroppedOrReplaced) {
    player(0, 0);
    player(1, 1);
    player(2, 0);
    struct Case {
        const char* what;
        uint8_t kind;
        Answers::Verdict verdict;
        std::string replacement;
        std::string relayed;
        std::vector<int> receivers;
    } cases[] = {
        {"nothing said: relayed as sent", 1, Answers::kNothing, "", "hi all", {0, 1, 2}},
        {"false: not relayed", 1, Answers::kRefuse, "", "", {}},
        {"a string: relayed instead", 1, Answers::kReplace, "hi ***", "hi ***", {0, 1, 2}},
        {"team only, replaced: still to the team", 2, Answers::kReplace, "to my team", "to my team", {0, 2}},
        {"a replacement too long is cut to a chat line",
         1,
         Answers::kReplace,
         std::string(300, 'x'),
         std::string(kChatChars, 'x'),
         {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answers.verdict = c.verdict;
        answers.replacement = c.replacement;
        answers.seen.clear();
        rec->clear();
        ChatMessageMsg m;
        m.kind = c.kind;
        std::strcpy(m.text, "hi all");
        from(0, m);
        // The listener is asked once for each line, not once for each receiver.
        ASSERT_EQ(answers.seen.size(), 1u);
        // The listener is shown the original text and the kind of line, whatever it then answers.
        EXPECT_EQ(answers.seen[0], std::string("chat 0") + (c.kind == 2 ? " team " : " all ") + "hi all");
        const auto sent = rec->sends();
        ASSERT_EQ(sent.size(), c.receivers.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].receiver, c.receivers[i]);
            const auto line = read_as<ChatMessageMsg>(sent[i]);
            // A replaced line still goes out under the speaker's id and with its own kind.
            EXPECT_EQ(line.player_id, 0);
            EXPECT_EQ(line.kind, c.kind);
            EXPECT_EQ(std::string(line.text), c.relayed);
        }
    }
}

TEST_F(EventsFixture, HitsDealTheirDamageNoneOrAnother) {
    Player& a = player(0, 0, 100.0f, 256.0f);
    Player& b = player(1, 1, 103.0f, 256.0f);
    struct Case {
        const char* what;
        Answers::Verdict verdict;
        int replacement;
        int health_after;
    } cases[] = {
        {"nothing said: the rules' damage", Answers::kNothing, 0, 100 - 49},
        {"false: no damage", Answers::kRefuse, 0, 100},
        {"a number: that damage", Answers::kReplace, 7, 93},
        {"zero: no damage", Answers::kReplace, 0, 100},
        {"below zero: no damage, no healing", Answers::kReplace, -50, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one target, so the damage of the row before has to be undone first.
        refill_player(b);
        a.primary_fire = 1;
        a.tool = 2;
        // The target stands 3 further along +x, so this aim points straight at it.
        set_orientation(a, 1.0f, 0.0f, 0.0f);
        b.eye = b.pos;
        answers.verdict = c.verdict;
        answers.damage = c.replacement;
        answers.seen.clear();
        HitReportMsg m;
        m.target = 1;
        m.kind = 0;
        from(0, m);
        ASSERT_EQ(answers.seen.size(), 1u);
        // The question carries the rules' 49 in every row, since the answer is applied afterwards.
        EXPECT_EQ(answers.seen[0], "hit 0 1 0 49");
        // A replacement of 7 leaves 93. One of -50 leaves 100: a negative number counts as no
        // damage and cannot raise health.
        EXPECT_EQ(b.health, c.health_after);
    }
}

TEST_F(EventsFixture, TeamChangesGoAheadOrThePlayerStays) {
    Player& p = player(4, 0);
    answers.verdict = Answers::kRefuse;
    TeamChangeMsg m;
    m.team = 1;
    from(4, m);
    // A refusal has to come before the kill that goes with a switch: the player keeps his team and
    // his life, and no message is sent.
    EXPECT_EQ(p.team, 0);
    EXPECT_EQ(p.alive, 1);
    EXPECT_TRUE(rec->sends().empty());
    answers.verdict = Answers::kNothing;
    answers.seen.clear();
    from(4, m);
    EXPECT_EQ(p.team, 1);
    EXPECT_EQ(p.alive, 0);
    // The switch kills: nobody is credited.
    EXPECT_EQ(answers.seen, (std::vector<std::string>{"team 4 1", "kill 4 -1 5"}));
}

TEST_F(EventsFixture, KillsNameTheCreditedKiller) {
    Player& a = player(0, 0, 100.0f, 256.0f);
    Player& b = player(1, 1, 103.0f, 256.0f);
    a.primary_fire = 1;
    a.tool = 2;
    set_orientation(a, 1.0f, 0.0f, 0.0f);
    // Less than the 49 of a body hit, so one report is enough to kill.
    b.health = 10;
    HitReportMsg m;
    m.target = 1;
    from(0, m);
    // The hit question comes first and the kill follows it, so the kill is the last entry: victim
    // 1, killer 0, kind 0.
    EXPECT_EQ(answers.seen.back(), "kill 1 0 0");
}

// A refused action: whatever the acting client already shows of it is put
// back, so its world ends equal to the server's, voxel by voxel.
TEST_F(EventsFixture, ARefusedBlockActionLeavesTheActingClientsWorldAsTheServers) {
    Player& p = player(2, 0, 12.5f, 12.5f);
    p.pos = Vec3{12.5f, 12.5f, kGround - 0.5f};
    p.block_colour = 0x445566;
    // A bystander, so that a correction or relay sent too widely would have somebody to reach.
    player(3, 1, 200.0f, 200.0f);
    answers.verdict = Answers::kRefuse;
    struct Case {
        const char* what;
        int tool;
        uint8_t kind;
        int32_t z;
    } cases[] = {
        {"a build", 1, 0, kGround - 1},
        {"a dig", 0, 1, kGround},
        {"a stack of three", 0, 2, kGround + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A second world built from the same heights plays the part of the acting client's copy.
        World client;
        build_test_map(client, [](int, int) { return kGround; });
        p.tool = c.tool;
        p.blocks = 20;
        // Cleared for each row, so that the actions of earlier rows do not add up towards a flood
        // limit.
        p.flood_count = 0;
        rec->clear();
        BlockActionMsg m;
        m.kind = c.kind;
        m.x = 12;
        m.y = 12;
        m.z = c.z;
        apply_block_action(client, m, p.block_colour);  // what the client shows at once
        from(2, m);
        // A refused build costs no block, and a refused dig earns none.
        EXPECT_EQ(p.blocks, 20);
        // A block action carries no colour of its own. The messages are replayed in order, and
        // each colour message applies to the block actions after it; until one arrives the
        // player's own colour holds.
        uint32_t colour = p.block_colour;
        for (const Event& e : rec->sends()) {
            EXPECT_EQ(e.receiver, 2) << "nobody else hears of a refused action";
            if (e.id() == kMsgBlockColour) colour = read_as<BlockColourMsg>(e).colour;
            if (e.id() == kMsgBlockAction) apply_block_action(client, read_as<BlockActionMsg>(e), colour);
        }
        // Shape, not shades: every world jitters placed colours and draws
        // those of newly exposed voxels itself.
        for (int z = 0; z < 64; ++z)
            ASSERT_EQ(is_solid_in_map(client, 12, 12, z), is_solid_in_map(s->world, 12, 12, z)) << z;
        // Guards against a false match: the column would also compare equal if both worlds had
        // lost the ground voxel.
        EXPECT_TRUE(is_solid_in_map(client, 12, 12, kGround));
    }
    // The edit counter shows that the server never touched its world, rather than making the edit
    // and taking it back.
    EXPECT_EQ(s->world.watch.edits, 0u);
    // The same dig without a refusal opens the voxel and goes out as a single broadcast, which
    // shows that it was the listener that stopped it before.
    answers.verdict = Answers::kNothing;
    rec->clear();
    BlockActionMsg m;
    m.kind = 1;
    m.x = 12;
    m.y = 12;
    m.z = kGround;
    p.tool = 0;
    from(2, m);
    EXPECT_FALSE(is_solid_in_map(s->world, 12, 12, kGround));
    ASSERT_EQ(rec->sends().size(), 1u);
    EXPECT_EQ(rec->sends()[0].receiver, kAllConnected);
}

TEST_F(EventsFixture, JoinSpawnAndLeaveAreTold) {
    auto peer = fake_peer(ipv4(10, 0, 0, 9));
    // Connected but not yet on a team, the state from which a join request is accepted.
    occupy(*s, 6, -1, peer.get());
    JoinRequestMsg j;
    j.team = 1;
    std::strcpy(j.name, "Ann");
    from(6, j);
    remove_player(*s, 6, 0);
    // The spawn is told before the join, so a listener has to cope with a spawn of a player it has
    // not yet heard of.
    EXPECT_EQ(answers.seen, (std::vector<std::string>{"spawn 6", "join 6", "leave 6 Ann"}));
}

TEST_F(EventsFixture, WithoutAListenerNothingChanges) {
    // SetUp installed a listener; with null the handlers must skip the question and go on as if it
    // had been allowed.
    s->game.events.listener = nullptr;
    player(0, 0);
    player(1, 1);
    ChatMessageMsg m;
    m.kind = 1;
    std::strcpy(m.text, "plain");
    from(0, m);
    ASSERT_EQ(rec->sends().size(), 2u);
    EXPECT_STREQ(read_as<ChatMessageMsg>(rec->sends()[0]).text, "plain");
}

}  // namespace

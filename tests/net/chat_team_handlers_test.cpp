/*
 * Chat, team-change and weapon-change packets are built by hand and pushed through handle_message,
 * then checked twice: by the events Recorder captured and by the fields left in the Player slots.
 * ChatFixture supplies a server with a frozen clock and players without a map. SwitchFixture adds
 * a flat map and the mode hooks, which the respawn tests need. Recorded events pile up until
 * rec->clear(), so a test clears them before each step whose output it compares whole.
 */
#include <gtest/gtest.h>

#include <string>

#include "game/damage.h"
#include "game/player_ops.h"
#include "net/game_host.h"
#include "net/net_test_support.h"
#include "support/test_map.h"

using namespace nettest;

namespace {

// The frozen time. Respawn checks are exact because of it: a death now with a wait of 5 gives
// respawn_time 7005.
constexpr int64_t kNow = 7000;

struct ChatFixture : ::testing::Test {
    // Declared before rec, so it is destroyed after the recorder that was built on it.
    std::unique_ptr<Server> s = make_server();
    std::unique_ptr<Recorder> rec;

    void SetUp() override {
        s->clock.source.calendar = [](void*) -> int64_t { return kNow; };
        rec = std::make_unique<Recorder>(*s);
    }

    // With team -1 the slot is only occupied and init_player is skipped, which gives a client that
    // is connected but has not joined. Teams 0 and 1 get a full player.
    Player& player(int id, int team, int weapon = 0) {
        Player& p = occupy(*s, id, team);
        if (team >= 0) init_player(p, id, team, weapon, 2, 0, kDefaultBlockColour, "p");
        return p;
    }

    // Byte 1 is 200 on purpose, an id that belongs to nobody here: the relayed line must carry the
    // real sender's id instead. The text is closed with a zero byte.
    void chat(int id, uint8_t kind, const std::string& text) {
        std::vector<uint8_t> b = {kMsgChatMessage, 200, kind};
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
        handle_message(*s, id, b.data(), b.size());
    }
    void raw(int id, const std::vector<uint8_t>& b) { handle_message(*s, id, b.data(), b.size()); }

    // Keeps the order of sending and any repeats, so comparing with {0, 1, 2} also proves that
    // nobody got the line twice.
    std::vector<int> chat_receivers() const {
        std::vector<int> out;
        for (const Event& e : rec->sends())
            if (e.id() == kMsgChatMessage) out.push_back(e.receiver);
        return out;
    }
};

}  // namespace

TEST_F(ChatFixture, LinesGoToEveryPlayerOrToTheTeam) {
    player(0, 0);
    player(1, 1);
    player(2, 0);
    player(3, -1);  // connected, not joined

    chat(0, 1, "hello");
    EXPECT_EQ(chat_receivers(), (std::vector<int>{0, 1, 2}));
    const auto first = rec->sends()[0];
    // The 200 that chat() put in byte 1 has become 0, the id of the connection that sent it.
    EXPECT_EQ(first.bytes, (std::vector<uint8_t>{kMsgChatMessage, 0, 1, 'h', 'e', 'l', 'l', 'o', 0}));
    EXPECT_EQ(first.flags, kDeliveryReliable);

    rec->clear();
    // Kind 2 stays within the sender's team: player 1 is on the other team and player 3 is on
    // none.
    chat(2, 2, "team");
    EXPECT_EQ(chat_receivers(), (std::vector<int>{0, 2}));

    // Not joined: the players get it, the sender does not.
    rec->clear();
    chat(3, 1, "hi");
    EXPECT_EQ(chat_receivers(), (std::vector<int>{0, 1, 2}));
    rec->clear();
    // A sender on team -1 has no team mates to reach, and does not get his own line back either.
    chat(3, 2, "hi");
    EXPECT_TRUE(chat_receivers().empty());

    // Other kinds are dropped.
    for (uint8_t kind : {0, 3, 255}) {
        rec->clear();
        chat(0, kind, "x");
        EXPECT_TRUE(rec->events.empty()) << int{kind};
    }
}

TEST_F(ChatFixture, TextIsReadOnlyWithinThePacket) {
    player(0, 0);
    // 113 bytes without a zero byte: a 109-character text and its zero byte.
    std::vector<uint8_t> full = {kMsgChatMessage, 0, 1};
    // Three leading bytes and 110 letters. The relay keeps the letters at 3 to 111, which are 109,
    // and puts the zero byte at 112 where the last letter was.
    full.resize(113, 'a');
    raw(0, full);
    auto sends = rec->sends();
    ASSERT_EQ(sends.size(), 1u);
    ASSERT_EQ(sends[0].bytes.size(), 113u);
    EXPECT_EQ(sends[0].bytes[111], 'a');
    EXPECT_EQ(sends[0].bytes[112], 0);

    // Shorter than the text's start: an empty line.
    rec->clear();
    raw(0, {kMsgChatMessage, 0, 1});
    sends = rec->sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].bytes, (std::vector<uint8_t>{kMsgChatMessage, 0, 1, 0}));
    rec->clear();
    raw(0, {kMsgChatMessage, 0});
    EXPECT_TRUE(rec->events.empty());  // kind 0

    // 150 bytes: not relayed, but counted.
    rec->clear();
    // Taken here because the packets above may already have raised the count; only the step of one
    // matters.
    const int before = s->game.players[0].flood_count;
    std::vector<uint8_t> long_line = {kMsgChatMessage, 0, 1};
    long_line.resize(150, 'b');
    raw(0, long_line);
    EXPECT_TRUE(rec->events.empty());
    EXPECT_EQ(s->game.players[0].flood_count, before + 1);
}

TEST_F(ChatFixture, SlashLinesAreCommandsNotChat) {
    player(0, 0);
    player(1, 0);
    chat(0, 1, "/help");
    // Only the sender hears back (the command's reply); nothing is relayed.
    for (int receiver : chat_receivers()) EXPECT_EQ(receiver, 0);
    rec->clear();
    // The leading space means the slash is no longer the first character, so this is ordinary chat
    // and reaches both players.
    chat(0, 1, " /help");
    EXPECT_EQ(chat_receivers(), (std::vector<int>{0, 1}));
}

TEST_F(ChatFixture, TwelfthLineKicksAndBlockActionsShareTheCount) {
    Player& p = player(0, 1);
    player(1, 1);
    p.flood_count = 5;  // as if five block actions came first
    // 5 + 6 = 11, the highest count that still leaves the player in the game. The next line makes
    // it 12.
    for (int i = 0; i < 6; ++i) chat(0, 1, "spam");
    EXPECT_EQ(p.flood_count, 11);
    EXPECT_EQ(p.in_use, 1);
    rec->clear();
    chat(0, 1, "spam");
    EXPECT_EQ(p.in_use, 0);
    // The line that brings the kick is not itself relayed, not even to player 1 on the same team.
    EXPECT_TRUE(chat_receivers().empty());
    EXPECT_EQ(rec->sent_ids().front(), kMsgPlayerNotice);
}

namespace {

struct SwitchFixture : ChatFixture {
    void SetUp() override {
        ChatFixture::SetUp();
        // The order matters: the map must exist and the hooks must be installed before on_reset is
        // called through them. Whatever the reset sends is then cleared, so tests start with no
        // events.
        build_test_map(s->world, [](int, int) { return 40; });
        install_mode_hooks(s->game, 0);
        s->game.hooks.on_reset(*s);
        rec->clear();
    }
    // Byte 1 stays 0 whoever sends, so a test with id 4 also shows that the connection picks the
    // player, not the packet. A negative team travels as its unsigned byte: -1 goes out as 255.
    void team_change(int id, int8_t team) {
        const uint8_t b[] = {kMsgTeamChange, 0, static_cast<uint8_t>(team)};
        handle_message(*s, id, b, sizeof b);
    }
    void weapon_change(int id, uint8_t weapon) {
        const uint8_t b[] = {kMsgWeaponChange, 0, weapon};
        handle_message(*s, id, b, sizeof b);
    }
};

}  // namespace

TEST_F(SwitchFixture, TeamChangeKillsAndTheNextSpawnCarriesTheNewTeam) {
    Player& p = player(4, 0, 1);
    Player& zero = player(0, 1, 0);  // the id the notice's killer byte names
    team_change(4, 1);
    EXPECT_EQ(p.team, 1);
    EXPECT_EQ(p.alive, 0);
    // A death of his own; nobody is credited with a kill.
    EXPECT_EQ(p.deaths, 1);
    EXPECT_EQ(p.kills, 0);
    EXPECT_EQ(zero.kills, 0);
    EXPECT_EQ(zero.score, 0);
    EXPECT_EQ(p.respawn_time, kNow + 5);
    ASSERT_EQ(rec->sent_ids(), std::vector<int>{kMsgKillNotice});
    EXPECT_EQ(rec->sends()[0].bytes, (std::vector<uint8_t>{kMsgKillNotice, 4, 0, kKillTeamChange, 5}));

    rec->clear();
    // The spawn is due at exactly respawn_time, 7005, not one later.
    update_players(*s, kNow + 5);
    ASSERT_EQ(rec->sent_ids(), std::vector<int>{kMsgPlayerSpawn});
    const auto spawn = read_as<PlayerSpawnMsg>(rec->sends()[0]);
    EXPECT_EQ(spawn.player_id, 4);
    EXPECT_EQ(spawn.team, 1);
    EXPECT_EQ(spawn.weapon, 1);
    EXPECT_GE(spawn.pos.x, 386.0f);  // team 1's end
}

// The running wait is kept: respawn_time stays 7003 and is not restarted at 7005.
TEST_F(SwitchFixture, DeadPlayerChangesTeamWithoutAKillNotice) {
    Player& p = player(2, 1);
    p.alive = 0;
    p.respawn_time = kNow + 3;
    team_change(2, 0);
    EXPECT_EQ(p.team, 0);
    EXPECT_EQ(p.respawn_time, kNow + 3);
    EXPECT_TRUE(rec->events.empty());
}

TEST_F(SwitchFixture, WeaponChangeKillsEvenForTheSameWeapon) {
    Player& p = player(6, 1, 2);
    weapon_change(6, 2);
    EXPECT_EQ(p.alive, 0);
    ASSERT_EQ(rec->sent_ids(), std::vector<int>{kMsgKillNotice});
    EXPECT_EQ(rec->sends()[0].bytes, (std::vector<uint8_t>{kMsgKillNotice, 6, 0, kKillWeaponChange, 5}));

    Player& q = player(7, 0, 0);
    q.clip_ammo = 3;
    weapon_change(7, 1);
    EXPECT_EQ(q.weapon, 1);
    EXPECT_EQ(q.clip_ammo, 3);  // the next spawn refills
    rec->clear();
    update_players(*s, kNow + 5);
    // Players 6 and 7 both died at kNow, so both are due together; the second spawn is the one
    // checked for player 7's new weapon.
    ASSERT_EQ(rec->sent_ids(), (std::vector<int>{kMsgPlayerSpawn, kMsgPlayerSpawn}));
    EXPECT_EQ(read_as<PlayerSpawnMsg>(rec->sends()[1]).weapon, 1);
}

TEST_F(SwitchFixture, ValuesOutOfRangeAndUnjoinedSendersChangeNothing) {
    Player& joined = player(1, 0, 0);
    // Only 0 and 1 are accepted. The value -1 marks a player who has not joined, so a client must
    // not be able to set it.
    for (int8_t team : {int8_t{2}, int8_t{-1}, int8_t{-128}, int8_t{127}}) team_change(1, team);
    for (uint8_t weapon : {uint8_t{3}, uint8_t{255}}) weapon_change(1, weapon);
    EXPECT_EQ(joined.team, 0);
    EXPECT_EQ(joined.weapon, 0);
    EXPECT_EQ(joined.alive, 1);

    Player& waiting = player(2, -1);
    // Both values are valid here; they are refused because the sender has not joined.
    team_change(2, 1);
    weapon_change(2, 1);
    EXPECT_EQ(waiting.team, -1);
    EXPECT_EQ(waiting.weapon, 0);
    EXPECT_TRUE(rec->events.empty());
}

TEST_F(SwitchFixture, AnyBytesFromAnyClientLeaveTheServerSound) {
    // Whatever a client sends to these handlers, in any state: no crash, no
    // read past the packet (the sanitizer build checks), tables stay in range.
    const uint8_t handlers[] = {kMsgBlockAction, kMsgBlockColour, kMsgFogColour,
                                kMsgChatMessage, kMsgTeamChange,  kMsgWeaponChange};
    // A fixed seed gives the same numbers on each run, so a failure can be repeated. The shift
    // drops the low bits, which repeat quickly in this kind of generator.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 3000; ++round) {
        const int id = static_cast<int>(next() % 4);
        Player& p = s->game.players[id];
        // A kicked or unused slot is filled again, and every 97th round replaces a live one, so
        // team, weapon, tool and position keep varying.
        if (p.in_use == 0 || round % 97 == 0) {
            player(id, static_cast<int>(next() % 3) - 1, static_cast<int>(next() % 3));
            p.is_admin = static_cast<int>(next() % 2);
            p.tool = static_cast<int>(next() % 4);
            p.pos = Vec3{static_cast<float>(next() % 512), static_cast<float>(next() % 512),
                         static_cast<float>(next() % 64)};
        }
        p.flood_count = 0;  // keep the slots in the game
        const uint8_t message = handlers[next() % 6];
        // Lengths run from 0 to 159, so packets fall on both sides of what the handlers expect. An
        // empty one has no type byte to set and is passed on with size 0.
        std::vector<uint8_t> bytes(next() % 160);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(next());
        if (!bytes.empty()) bytes[0] = message;
        handle_message(*s, id, bytes.data(), bytes.size());
        EXPECT_TRUE(p.team >= -1 && p.team <= 1);
        EXPECT_TRUE(p.weapon >= 0 && p.weapon <= 2);
        EXPECT_TRUE(p.blocks >= 0 && p.blocks <= 50);
        rec->clear();
    }
}

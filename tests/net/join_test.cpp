/*
 * Feeds join requests as raw bytes through handle_message into a Server, then checks the player
 * slot they fill and what a Recorder caught going out. A slot with team -1 has not joined yet; an
 * accepted join sets its team, and that in turn makes further requests ignored until the team is
 * -1 again. The later tests skip the request and call the senders for existing players and game
 * state directly, comparing their output byte by byte.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "game/ctf.h"
#include "game/player_ops.h"
#include "net/game_host.h"
#include "net/join.h"
#include "net/net_test_support.h"

using namespace nettest;

namespace {

// Builds the 28-byte request: id 8, weapon at byte 2, team at 11, name from 12. A name of 16 or
// more characters fills the rest with no closing zero; a shorter one is followed by zeros. Byte 1
// stays 0 for each slot, so the slot can only come from the id given to handle_message.
std::vector<uint8_t> join_bytes(uint8_t weapon, int8_t team, const char* name) {
    std::vector<uint8_t> b(28, 0);
    b[0] = 8;
    b[2] = weapon;
    b[11] = static_cast<uint8_t>(team);
    std::memcpy(b.data() + 12, name, std::min<size_t>(std::strlen(name), 16));
    return b;
}

struct JoinFixture : ::testing::Test {
    std::unique_ptr<Server> s = make_server();
    std::unique_ptr<Recorder> rec;
    std::unique_ptr<ENetPeer> peer = fake_peer(ipv4(10, 0, 0, 7));
    // The process id keeps test processes running at the same time from sharing one list file.
    std::string admin_path = ::testing::TempDir() + "vxg_join_adminlist_" + std::to_string(getpid()) + ".txt";

    void SetUp() override {
        rec = std::make_unique<Recorder>(*s);
        install_mode_hooks(s->game, 0);
        ctf_reset(*s);
        // Each test starts without a list, even if an earlier run left one behind; a test that
        // wants admins writes its own.
        std::remove(admin_path.c_str());
        s->net.admin_list = admin_path.c_str();
    }
    void TearDown() override { std::remove(admin_path.c_str()); }

    void join(int id, uint8_t weapon, int8_t team, const char* name) {
        const auto b = join_bytes(weapon, team, name);
        handle_message(*s, id, b.data(), b.size());
    }
};

}  // namespace

TEST_F(JoinFixture, JoinInitialisesSpawnsInTheTeamAreaAndAnnounces) {
    occupy(*s, 5, -1, peer.get());
    join(5, 2, 1, "Zed");
    const Player& p = s->game.players[5];
    EXPECT_EQ(p.team, 1);
    EXPECT_EQ(p.weapon, 2);
    EXPECT_EQ(p.tool, 2);
    EXPECT_EQ(p.score, 0);
    EXPECT_EQ(p.block_colour, 0x7F7F7Fu);
    EXPECT_EQ(p.alive, 1);
    EXPECT_EQ(p.clip_ammo, 6);
    EXPECT_EQ(p.reserve_ammo, 48);
    EXPECT_EQ(p.is_admin, 0);
    EXPECT_STREQ(p.name, "Zed");
    // The area is half-open: x0 and y0 belong to it, x1 and y1 do not.
    const Rect area = s->game.team_spawn_area[1];
    EXPECT_GE(p.pos.x, area.x0);
    EXPECT_LT(p.pos.x, area.x1);
    EXPECT_GE(p.pos.y, area.y0);
    EXPECT_LT(p.pos.y, area.y1);

    const auto sends = rec->sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].receiver, kAllConnected);
    const auto spawn = read_as<PlayerSpawnMsg>(sends[0]);
    EXPECT_EQ(spawn.player_id, 5);
    EXPECT_EQ(spawn.weapon, 2);
    EXPECT_EQ(spawn.team, 1);
    EXPECT_EQ(spawn.pos.x, p.pos.x);
    EXPECT_EQ(spawn.pos.y, p.pos.y);
    // The announced z is the floor height, not the body's.
    const int floor = floor_height(s->world, static_cast<int>(p.pos.x), static_cast<int>(p.pos.y));
    EXPECT_EQ(spawn.pos.z, static_cast<float>(floor));
    EXPECT_STREQ(spawn.name, "Zed");
    // The length follows the name: 17 bytes and the three letters of "Zed" make 20.
    EXPECT_EQ(sends[0].bytes.size(), 17u + 3u);
}

TEST_F(JoinFixture, NamesAndTheDefaultNameRule) {
    struct Case {
        int slot;
        const char* asked;
        const char* got;
    } cases[] = {
        {12, "Dodoz", "Dodoz12"},
        {7, "Dodoz", "Dodoz7"},
        {12, "dodoz", "dodoz"},
        {12, "Dodoz ", "Dodoz "},
        {12, "Dodoz1", "Dodoz1"},
        {3, "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        occupy(*s, c.slot, -1, peer.get());
        join(c.slot, 0, 0, c.asked);
        EXPECT_STREQ(s->game.players[c.slot].name, c.got);
        // Slot 12 comes up in four rows, so it is given up before the next one occupies it.
        s->game.players[c.slot].in_use = 0;
    }
}

TEST_F(JoinFixture, OutOfRangeTeamOrWeaponAndSecondJoinsAreIgnored) {
    struct Case {
        uint8_t weapon;
        // Each row has just one value out of range (teams are 0 and 1, weapons 0 to 2), so neither
        // check can hide behind the other. Team -1 travels as byte 255 and has to be read back as
        // signed.
        int8_t team;
    } cases[] = {{0, 2}, {0, -1}, {1, 127}, {3, 0}, {255, 1}};
    occupy(*s, 2, -1, peer.get());
    for (const Case& c : cases) {
        join(2, c.weapon, c.team, "x");
        EXPECT_EQ(s->game.players[2].team, -1);
        EXPECT_EQ(s->game.players[2].alive, 0);
    }
    EXPECT_TRUE(rec->events.empty());

    join(2, 1, 0, "first");
    rec->clear();
    // Weapon and team are both valid here, so only the team already held can be the reason for
    // ignoring the request.
    join(2, 2, 1, "second");
    EXPECT_TRUE(rec->events.empty());
    EXPECT_EQ(s->game.players[2].team, 0);
    EXPECT_STREQ(s->game.players[2].name, "first");

    // After a map change every team is -1 again: the same request is taken.
    s->game.players[2].team = -1;
    // A leftover score shows that the accepted join starts the player afresh.
    s->game.players[2].score = 7;
    join(2, 2, 1, "second");
    EXPECT_EQ(s->game.players[2].team, 1);
    EXPECT_EQ(s->game.players[2].score, 0);
}

TEST_F(JoinFixture, ListedAdminIsGrantedAtEveryJoin) {
    {
        // The inner scope closes the stream, so the line is in the file before a join looks for
        // it.
        std::ofstream f(admin_path);
        f << "10.0.0.7\t# op\n";
    }
    auto other = fake_peer(ipv4(10, 0, 0, 8));
    occupy(*s, 1, -1, other.get());
    occupy(*s, 4, -1, peer.get(), "");
    join(1, 0, 0, "guest");
    EXPECT_EQ(s->game.players[1].is_admin, 0);
    // Drops the guest's own spawn, so the counts below cover only the admin's join.
    rec->clear();
    join(4, 0, 1, "Op");
    EXPECT_EQ(s->game.players[4].is_admin, 1);
    EXPECT_EQ(rec->text_ids(), std::vector<int>{38});
    EXPECT_EQ(rec->texts()[0].str_arg, "Op");
    const auto sends = rec->sends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].id(), kMsgPlayerSpawn);
    // The spawn goes out first, then the notice to the new admin alone.
    EXPECT_EQ(sends[1].receiver, 4);
    const auto notice = read_as<PlayerNoticeMsg>(sends[1]);
    EXPECT_EQ(notice.player_id, 4);
    EXPECT_EQ(notice.text_id, 27);

    // Joining again after a map change grants again.
    s->game.players[4].team = -1;
    rec->clear();
    join(4, 0, 1, "Op");
    EXPECT_EQ(rec->text_ids(), std::vector<int>{38});
}

TEST_F(JoinFixture, ExistingPlayersAreTheOthersWithATeam) {
    occupy(*s, 0, 0, nullptr, "alpha");
    Player& b = occupy(*s, 1, 1, nullptr, "ABCDEFGHIJKLMNO");
    b.weapon = 1;
    b.tool = 3;
    b.score = 12;
    b.block_colour = 0x00112233;
    // Slot 2 has no team and slot 5 is the receiver itself, so only slots 0 and 1 are described.
    occupy(*s, 2, -1, nullptr, "loading");
    occupy(*s, 5, -1, nullptr, "new");
    send_existing_players(*s, 5);
    const auto sends = rec->sends();
    ASSERT_EQ(rec->sent_ids(), (std::vector<int>{kMsgExistingPlayer, kMsgExistingPlayer, kMsgGameState}));
    for (const Event& e : sends) EXPECT_EQ(e.receiver, 5);
    // Twelve fixed bytes, the five letters of "alpha" and a closing zero: 18.
    EXPECT_EQ(sends[0].bytes.size(), 13u + 5u);
    // Score 12 takes four bytes, low byte first. Colour 0x00112233 goes out as 0x33, 0x22, 0x11
    // without its top byte, and the 15 letters with their zero bring the total to 28.
    EXPECT_EQ(sends[1].bytes, (std::vector<uint8_t>{8, 1, 1, 3, 12, 0, 0, 0, 0x33, 0x22, 0x11, 1, 'A', 'B', 'C', 'D',
                                                    'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 0}));
}

// The two mode parts of GameState, byte by byte.
TEST_F(JoinFixture, GameStateBytes) {
    Config& c = s->config;
    c.fog[0] = 1, c.fog[1] = 2, c.fog[2] = 3;
    c.team_colour[0][0] = 4, c.team_colour[0][1] = 5, c.team_colour[0][2] = 6;
    c.team_colour[1][0] = 7, c.team_colour[1][1] = 8, c.team_colour[1][2] = 9;
    std::memcpy(c.team_name[0], "Blue", 5);
    std::memcpy(c.team_name[1], "Greenteam", 10);
    Game& g = s->game;
    g.team_score[0] = 2;
    g.team_score[1] = 1;
    g.cap_limit = 5;
    g.objectives[0].owner = 9;  // team 0's intel carried by player 9
    g.objectives[1].position = Vec3{400.5f, 200.5f, 30.0f};
    g.objectives[2].position = Vec3{10.5f, 130.5f, 40.0f};
    g.objectives[3].position = Vec3{500.5f, 380.5f, 41.0f};

    std::vector<uint8_t> expected(292, 0);
    auto put_u32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) expected[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put_f32 = [&](size_t at, float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        put_u32(at, v);
    };
    auto put_vec = [&](size_t at, Vec3 v) {
        put_f32(at, v.x);
        put_f32(at + 4, v.y);
        put_f32(at + 8, v.z);
    };
    expected[0] = 12;
    // Sent to one player, byte 1 holds that player's id.
    expected[1] = 3;
    const uint8_t colours[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::memcpy(expected.data() + 2, colours, 9);
    expected[11] = 0;
    put_u32(12, 2);
    put_u32(16, 1);
    put_u32(20, 5);
    put_u32(24, 2);  // bit 1: team 0's intel is carried
    // A carried intel puts its carrier's id in the first of the 12 bytes that would otherwise hold
    // its position; the other 11 stay 0.
    expected[28] = 9;
    put_vec(40, g.objectives[1].position);
    put_vec(52, g.objectives[2].position);
    put_vec(64, g.objectives[3].position);
    // Each team name has ten bytes, 272 to 281 and 282 to 291, so nine letters still leave room
    // for a zero.
    std::memcpy(expected.data() + 272, "Blue", 4);
    std::memcpy(expected.data() + 282, "Greenteam", 9);

    occupy(*s, 3, -1);
    send_game_state(*s, 3);
    auto sends = rec->sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].receiver, 3);
    EXPECT_EQ(sends[0].bytes, expected);

    // Both intels on the ground, to everyone: byte 1 is 0.
    g.objectives[0].owner = -1;
    g.objectives[0].position = Vec3{20.5f, 200.5f, 33.0f};
    put_u32(24, 0);
    // The position overwrites all 12 bytes, the carrier's id among them.
    put_vec(28, g.objectives[0].position);
    expected[1] = 0;
    rec->clear();
    send_game_state(*s, -1);
    sends = rec->sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].receiver, kAllConnected);
    EXPECT_EQ(sends[0].bytes, expected);

    // Territory control (no territories yet): mode byte 1, an empty part.
    install_mode_hooks(g, 1);
    g.objective_count = 0;
    // Only the mode part, bytes 11 to 271, is emptied; the colours before it and the names after
    // it stay as they were.
    std::fill(expected.begin() + 11, expected.begin() + 272, 0);
    expected[11] = 1;
    rec->clear();
    send_game_state(*s, -1);
    EXPECT_EQ(rec->sends().at(0).bytes, expected);
}

TEST_F(JoinFixture, LongTeamNamesAreCutToNine) {
    std::memcpy(s->config.team_name[0], "ABCDEFGHIJ", 10);  // fills the field without an end
    GameStateMsg msg;
    build_game_state(*s, 0, msg);
    const Wire<GameStateMsg> w = wire(msg);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.bytes + 272)), "ABCDEFGHI");
    EXPECT_EQ(w.bytes[281], 0);
    // The cut is made in the config itself, not just in the message: building the state writes a
    // zero over the tenth character.
    EXPECT_STREQ(s->config.team_name[0], "ABCDEFGHI");
}

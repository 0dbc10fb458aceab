/*
 * Checks the byte layout of the game's messages by comparing what wire() builds with images put
 * together by hand, then reading bytes back through read_message. The layout table pairs each
 * filled record with its expected bytes and runs it twice, once built directly and once after a
 * read and a rebuild. Later tests take the cases a table of plain records can't show: the two
 * shapes of the game state, fields that are blanked, texts without a closing zero, packets that
 * are too short or too long, and a map cut into chunks. Expected images use literal type numbers
 * and offsets, so a layout change has to be made here by hand as well.
 */
#include "protocol/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps only the first w.length bytes, so comparing two results also compares their lengths. That
// matters for messages ending in text or map data, which may be shorter than kSize; kSize is their
// upper limit.
template <class M>
Bytes bytes_of(const M& m) {
    Wire<M> w = wire(m);
    EXPECT_LE(w.length, M::kSize);
    return Bytes(w.bytes, w.bytes + w.length);
}

// Expected wire images, written independently of the code under test.
struct Expect {
    Bytes b;
    Expect& u8(uint8_t v) { b.push_back(v); return *this; }
    // Lowest byte first, whatever the byte order of the machine running the test: 0x01020304 is
    // appended as 04 03 02 01.
    Expect& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Expect& zeros(size_t n) { b.insert(b.end(), n, 0); return *this; }
    // The closing zero is part of the image, so "A" adds two bytes and an empty text adds one.
    Expect& text(const char* s) {
        b.insert(b.end(), s, s + std::strlen(s));
        b.push_back(0);
        return *this;
    }
};

// Bit patterns of the floats used below.
constexpr uint32_t kF1 = 0x3F800000;     // 1.0
constexpr uint32_t kF2_5 = 0x40200000;   // 2.5
constexpr uint32_t kFm1 = 0xBF800000;    // -1.0
constexpr uint32_t kF0_5 = 0x3F000000;   // 0.5
constexpr uint32_t kF100 = 0x42C80000;   // 100.0
constexpr uint32_t kF3 = 0x40400000;     // 3.0
constexpr uint32_t kF10 = 0x41200000;    // 10.0
// 511.5 is 1.998046875 times 2 to the 8th: the exponent field is 127 + 8 = 135 and the fraction
// bits are 0x7FC000, which together give 0x43FFC000.
constexpr uint32_t kF511_5 = 0x43FFC000; // 511.5

Vec3 v3(float x, float y, float z) {
    Vec3 v;
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

// Clears the whole field first, so no old characters remain behind a shorter text. A text of N or
// more characters fills the field and leaves no closing zero, which the cutting tests below depend
// on.
template <size_t N>
void set_text(char (&dst)[N], const char* s) {
    std::memset(dst, 0, N);
    std::memcpy(dst, s, std::min(std::strlen(s), N));
}

// A built message reads back into a record that builds the same bytes again:
// the client's readers and the server's builders agree.
template <class M>
Bytes round_trip(const M& m) {
    Bytes first = bytes_of(m);
    // Compares rebuilt bytes instead of fields, so a field that is left out of the packet on
    // purpose doesn't count as a difference.
    M back{};
    EXPECT_TRUE(read_message(first.data(), first.size(), back));
    return bytes_of(back);
}

// The two functions hide the message type, which lets records of different types share one vector.
// Nothing is built until the test calls them, so a failed check inside them is reported under that
// case's name.
struct LayoutCase {
    const char* name;
    std::function<Bytes()> built;
    std::function<Bytes()> reread;
    Bytes expected;
};

template <class M>
LayoutCase make_case(const char* name, M m, const Expect& e) {
    // Both lambdas hold their own copy of m. The records are locals of layout_cases and are gone
    // by the time the lambdas run, so capturing by reference would leave them dangling.
    return {name, [m] { return bytes_of(m); }, [m] { return round_trip(m); }, e.b};
}

std::vector<LayoutCase> layout_cases() {
    std::vector<LayoutCase> cases;

    PlayerPositionMsg pos;
    // pad[1] is left unset and expected as 0, so the case also relies on a new record starting
    // with zeroed padding. The values that are set must be carried through, not blanked.
    pos.pad[0] = 0xAA; pos.pad[2] = 0x55;
    pos.pos = v3(1.0f, 2.5f, -1.0f);
    cases.push_back(make_case("PlayerPosition", pos, Expect{}.u8(0).u8(0xAA).u8(0).u8(0x55).u32(kF1).u32(kF2_5).u32(kFm1)));

    PlayerOrientationMsg ori;
    ori.forward = v3(0.5f, -1.0f, 1.0f);
    cases.push_back(make_case("PlayerOrientation", ori, Expect{}.u8(1).zeros(3).u32(kF0_5).u32(kFm1).u32(kF1)));

    // Only the first and the last of the 32 slots are filled, which pins both the start and the
    // step of the array. A slot takes 24 bytes, position then look, so the packet is 4 + 32 * 24 =
    // 772 bytes.
    WorldUpdateMsg world{};
    world.pos[0] = v3(1.0f, 2.5f, 3.0f);
    world.look[0] = v3(0.5f, -1.0f, 1.0f);
    world.pos[31] = v3(511.5f, 10.0f, 100.0f);
    world.look[31] = v3(1.0f, 1.0f, 1.0f);
    Expect wu;
    wu.u8(2).zeros(3).u32(kF1).u32(kF2_5).u32(kF3).u32(kF0_5).u32(kFm1).u32(kF1);
    wu.zeros(24 * 30);
    wu.u32(kF511_5).u32(kF10).u32(kF100).u32(kF1).u32(kF1).u32(kF1);
    cases.push_back(make_case("WorldUpdate", world, wu));

    InputStateMsg input;
    input.player_id = 7; input.pad[0] = 1; input.pad[1] = 2; input.keys = 0xFFFFFFFF;
    cases.push_back(make_case("InputState all keys", input, Expect{}.u8(3).u8(7).u8(1).u8(2).u32(0xFFFFFFFF)));

    HitReportMsg hit;
    hit.target = 31; hit.kind = 4;
    cases.push_back(make_case("HitReport", hit, Expect{}.u8(4).u8(31).u8(4)));

    // Starts with 4, just as HitReport does, and JoinRequest and ExistingPlayer share 8. The first
    // byte alone therefore doesn't settle the layout; the record type handed to read_message does.
    HealthUpdateMsg health;
    health.health = 63; health.has_source = 1; health.source_x = 10.0f; health.source_y = 511.5f;
    cases.push_back(make_case("HealthUpdate", health, Expect{}.u8(4).u8(63).u8(1).u8(0).u32(kF10).u32(kF511_5).zeros(4)));

    GrenadeThrowMsg nade;
    nade.player_id = 3; nade.pad[1] = 9; nade.fuse = 10.0f;
    nade.pos = v3(1.0f, 2.5f, 3.0f); nade.vel = v3(-1.0f, 0.5f, 100.0f);
    cases.push_back(make_case("GrenadeThrow", nade,
                              Expect{}.u8(5).u8(3).u8(0).u8(9).u32(kF10).u32(kF1).u32(kF2_5).u32(kF3)
                                  .u32(kFm1).u32(kF0_5).u32(kF100)));

    ToolChangeMsg tool;
    tool.player_id = 2; tool.tool = 7;
    cases.push_back(make_case("ToolChange", tool, Expect{}.u8(6).u8(2).u8(7)));

    BlockColourMsg colour;
    // A colour takes three bytes, low byte first, and its top byte is not sent, so the packet is 5
    // bytes long.
    colour.player_id = 4; colour.colour = 0x00112233;  // red 0x11, green 0x22, blue 0x33
    cases.push_back(make_case("BlockColour", colour, Expect{}.u8(7).u8(4).u8(0x33).u8(0x22).u8(0x11)));

    JoinRequestMsg join;
    // The name is a fixed field of 16 bytes here: "Dodoz" with its zero takes 6 and 10 zeros
    // follow, 28 bytes in all. Team -1 travels as 0xFF in byte 11 and must come back negative.
    join.weapon = 2; join.team = -1; set_text(join.name, "Dodoz");
    cases.push_back(make_case("JoinRequest", join,
                              Expect{}.u8(8).u8(0).u8(2).u8(0).u32(0).zeros(3).u8(0xFF).text("Dodoz").zeros(10)));

    ExistingPlayerMsg existing;
    // Unlike the join request, the packet stops at the name's closing zero: 12 fixed bytes plus
    // two for "A" make 14.
    existing.player_id = 5; existing.weapon = 1; existing.tool = 3; existing.score = 0x01020304;
    existing.colour = 0x007F7F7F; existing.team = 1; set_text(existing.name, "A");
    cases.push_back(make_case("ExistingPlayer one letter", existing,
                              Expect{}.u8(8).u8(5).u8(1).u8(3).u32(0x01020304).u8(0x7F).u8(0x7F).u8(0x7F).u8(1)
                                  .text("A")));

    ObjectiveUpdateMsg objective;
    objective.index = 3; objective.owner = 2; objective.pos = v3(511.5f, 1.0f, 3.0f);
    cases.push_back(make_case("ObjectiveUpdate", objective,
                              Expect{}.u8(9).u8(3).u8(2).u8(0).u32(kF511_5).u32(kF1).u32(kF3)));

    PlayerSpawnMsg spawn;
    spawn.player_id = 12; spawn.weapon = 0; spawn.team = 1; spawn.pos = v3(10.0f, 2.5f, 3.0f);
    set_text(spawn.name, "Dodoz12");
    cases.push_back(make_case("PlayerSpawn", spawn,
                              Expect{}.u8(10).u8(12).u8(0).u8(1).u32(kF10).u32(kF2_5).u32(kF3).text("Dodoz12")));

    BlockActionMsg action;
    // Coordinates are 32 bits wide and signed, so -1 goes out as four 0xFF bytes. The odd padding
    // byte has to survive the trip too.
    action.player_id = 1; action.kind = 3; action.pad = 0xEE; action.x = 511; action.y = 0; action.z = -1;
    cases.push_back(make_case("BlockAction", action,
                              Expect{}.u8(11).u8(1).u8(3).u8(0xEE).u32(511).u32(0).u32(0xFFFFFFFF)));

    KillNoticeMsg kill;
    kill.victim = 1; kill.killer = 2; kill.kind = 3; kill.respawn_delay = 8;
    cases.push_back(make_case("KillNotice", kill, Expect{}.u8(13).u8(1).u8(2).u8(3).u8(8)));

    ChatMessageMsg chat;
    chat.player_id = 255; chat.kind = 3; set_text(chat.text, "hello");
    cases.push_back(make_case("ChatMessage", chat, Expect{}.u8(14).u8(255).u8(3).text("hello")));

    MapStartMsg start;
    start.total = 0x00ABCDEF;
    cases.push_back(make_case("MapStart", start, Expect{}.u8(15).zeros(3).u32(0x00ABCDEF)));

    MapChunkMsg chunk;
    // The length is not in the packet. The reader takes it from the packet size, less the type
    // byte: 4 bytes received means 3 bytes of data.
    chunk.length = 3; chunk.data[0] = 0x78; chunk.data[1] = 0x9C; chunk.data[2] = 0x01;
    cases.push_back(make_case("MapChunk", chunk, Expect{}.u8(16).u8(0x78).u8(0x9C).u8(0x01)));

    PlayerLeftMsg left;
    left.player_id = 31;
    cases.push_back(make_case("PlayerLeft", left, Expect{}.u8(17).u8(31)));

    TerritoryCaptureMsg tcap;
    tcap.index = 6; tcap.wins = 1; tcap.owner = 0;
    cases.push_back(make_case("TerritoryCapture", tcap, Expect{}.u8(18).u8(6).u8(1).u8(0)));

    CaptureProgressMsg progress;
    // The rate is one signed byte: -3 is sent as 256 - 3 = 253, or 0xFD.
    progress.index = 2; progress.team = 1; progress.rate = -3; progress.progress = 0.5f;
    cases.push_back(make_case("CaptureProgress", progress, Expect{}.u8(19).u8(2).u8(1).u8(0xFD).u32(kF0_5)));

    IntelCaptureMsg icap;
    icap.player_id = 9; icap.wins = 1;
    cases.push_back(make_case("IntelCapture", icap, Expect{}.u8(20).u8(9).u8(1)));

    IntelPickupMsg pickup;
    pickup.player_id = 8;
    cases.push_back(make_case("IntelPickup", pickup, Expect{}.u8(21).u8(8)));

    IntelDropMsg drop;
    // Two zero bytes follow the player id, which puts the position at byte 4.
    drop.player_id = 8; drop.pos = v3(1.0f, 2.5f, 3.0f);
    cases.push_back(make_case("IntelDrop", drop, Expect{}.u8(22).u8(8).zeros(2).u32(kF1).u32(kF2_5).u32(kF3)));

    RestockMsg restock;
    restock.player_id = 30;
    cases.push_back(make_case("Restock", restock, Expect{}.u8(23).u8(30)));

    FogColourMsg fog;
    fog.player_id = 0; fog.colour = 0x00FFEEDD;
    cases.push_back(make_case("FogColour", fog, Expect{}.u8(24).u8(0).u8(0xDD).u8(0xEE).u8(0xFF)));

    ReloadMsg reload;
    reload.player_id = 4; reload.clip_ammo = 10; reload.reserve_ammo = 50;
    cases.push_back(make_case("Reload", reload, Expect{}.u8(25).u8(4).u8(10).u8(50)));

    TeamChangeMsg team;
    team.ignored = 0; team.team = -2;
    cases.push_back(make_case("TeamChange", team, Expect{}.u8(26).u8(0).u8(0xFE)));

    WeaponChangeMsg weapon;
    weapon.weapon = 200;
    cases.push_back(make_case("WeaponChange", weapon, Expect{}.u8(27).u8(0).u8(200)));

    NoticeMsg notice;
    notice.player_id = 255; notice.text_id = 91;
    cases.push_back(make_case("Notice", notice, Expect{}.u8(28).u8(255).u8(91)));

    PlayerNoticeMsg pnotice;
    pnotice.player_id = 6; pnotice.text_id = 27;
    cases.push_back(make_case("PlayerNotice", pnotice, Expect{}.u8(29).u8(6).u8(27)));

    MapChangeMsg change;
    change.seconds = 10; set_text(change.path, "vxl/a.vxl");
    cases.push_back(make_case("MapChange", change, Expect{}.u8(30).u8(10).u8(0).text("vxl/a.vxl")));

    return cases;
}

// Both comparisons are needed. A mistake made alike in the builder and the reader would survive
// the round trip, and only the handwritten image would show it.
TEST(Messages, EveryLayoutByteByByte) {
    for (const LayoutCase& c : layout_cases()) {
        SCOPED_TRACE(c.name);
        Bytes got = c.built();
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(c.reread(), c.expected) << "reading the bytes back loses something";
    }
}

// The mode byte at 11 decides how bytes 12 to 271 are laid out. The team names follow at 272 and
// 282 in either mode, and the packet is 292 bytes long whatever it holds.
TEST(Messages, GameStateCaptureTheFlagPart) {
    GameStateMsg m;
    m.player_id = 12;
    m.fog_colour = 0x00808080;
    m.team_colour[0] = 0x000000FF;  // blue
    m.team_colour[1] = 0x0000FF00;  // green
    m.game_mode = 0;
    m.ctf.score[0] = 2;
    m.ctf.score[1] = -1;
    m.ctf.cap_limit = 10;
    // Team 0's intel in enemy hands is sent as 2 and team 1's as 1, as the expected images here
    // and in the next test show. The carried flags also choose what each intel's 12 bytes hold.
    m.ctf.carried = kCarriedTeam0Intel | 0xF0;  // stray bits are not sent
    m.ctf.carrier[0] = 17;
    m.ctf.intel[0] = v3(100.0f, 100.0f, 100.0f);  // not sent while carried
    m.ctf.intel[1] = v3(511.5f, 10.0f, 3.0f);
    m.ctf.base[0] = v3(1.0f, 2.5f, 3.0f);
    m.ctf.base[1] = v3(10.0f, 0.5f, 1.0f);
    set_text(m.team_name[0], "Blue");
    std::memset(m.team_name[1], 'G', sizeof m.team_name[1]);  // no zero byte: cut to 9

    Expect e;
    // Type, player id, then three colours of three bytes each, blue first (fog, team 0, team 1),
    // and the mode in byte 11.
    e.u8(12).u8(12).u8(0x80).u8(0x80).u8(0x80).u8(0xFF).u8(0).u8(0).u8(0).u8(0xFF).u8(0).u8(0);
    e.u32(2).u32(0xFFFFFFFF).u32(10).u32(2);
    // A carried intel keeps the 12 bytes its position would take: the carrier's id in the first,
    // zeros in the other 11. The fields behind it therefore never move.
    e.u8(17).zeros(11);
    e.u32(kF511_5).u32(kF10).u32(kF3);
    e.u32(kF1).u32(kF2_5).u32(kF3);
    e.u32(kF10).u32(kF0_5).u32(kF1);
    // The capture the flag part ends at byte 76 while the larger territory part ends at 272. The
    // 196 zeros fill the gap so that the team names stay in place.
    e.zeros(196);
    e.text("Blue").zeros(5);
    e.text("GGGGGGGGG");
    ASSERT_EQ(e.b.size(), GameStateMsg::kSize);
    EXPECT_EQ(bytes_of(m), e.b);

    // Reads the handwritten image, not the builder's output, so the reader is tested on its own
    // before the rebuilt bytes are compared.
    GameStateMsg back;
    ASSERT_TRUE(read_message(e.b.data(), e.b.size(), back));
    EXPECT_EQ(back.ctf.carrier[0], 17);
    EXPECT_EQ(back.ctf.intel[1].x, 511.5f);
    EXPECT_STREQ(back.team_name[1], "GGGGGGGGG");
    EXPECT_EQ(bytes_of(back), e.b);
}

// The mirror of the test above, so that a swap of the two flags or the two intel places is
// noticed. Bytes 28 to 31 hold x = 1.0, sent as 00 00 80 3F; byte 40 starts team 1's place.
TEST(Messages, GameStateCaptureTheFlagOtherIntelCarried) {
    GameStateMsg m;
    m.ctf.carried = kCarriedTeam1Intel;
    m.ctf.carrier[1] = 31;
    m.ctf.intel[0] = v3(1.0f, 1.0f, 1.0f);
    Bytes b = bytes_of(m);
    ASSERT_EQ(b.size(), GameStateMsg::kSize);
    EXPECT_EQ(b[24], 1);
    EXPECT_EQ(b[28], 0x00);  // team 0's intel lies: its position
    EXPECT_EQ(b[31], 0x3F);
    EXPECT_EQ(b[40], 31);  // team 1's intel is carried: the carrier only
    for (size_t i = 41; i < 52; ++i) EXPECT_EQ(b[i], 0) << i;
}

// There is room for 16 entries of 16 bytes: a position, the owner and three zeros. The count comes
// after them, at byte 12 + 16 * 16 = 268, and not before them.
TEST(Messages, GameStateTerritoryPart) {
    GameStateMsg m;
    m.player_id = 0;
    m.game_mode = 1;
    m.ctf.score[0] = 5;  // another mode's part never leaks out
    m.tc.count = 2;
    m.tc.territory[0].pos = v3(1.0f, 2.5f, 3.0f);
    m.tc.territory[0].owner = 2;
    m.tc.territory[1].pos = v3(511.5f, 10.0f, 100.0f);
    m.tc.territory[1].owner = 1;
    m.tc.territory[2].pos = v3(1.0f, 1.0f, 1.0f);  // beyond the count: zero
    m.tc.territory[2].owner = 1;

    Expect e;
    e.u8(12).u8(0).zeros(9).u8(1);
    e.u32(kF1).u32(kF2_5).u32(kF3).u8(2).zeros(3);
    e.u32(kF511_5).u32(kF10).u32(kF100).u8(1).zeros(3);
    // Entries 2 to 15. The third entry was filled above but lies past the count, so it must be
    // blank here.
    e.zeros(16 * 14);
    e.u32(2);
    e.zeros(20);
    ASSERT_EQ(e.b.size(), GameStateMsg::kSize);
    EXPECT_EQ(bytes_of(m), e.b);
    EXPECT_EQ(round_trip(m), e.b);
}

TEST(Messages, GameStateTerritoryCountIsBoundedByTheRoom) {
    GameStateMsg m;
    m.game_mode = 1;
    // Far more than the array holds. The builder has to limit the count before it copies entries,
    // and must send the limited value, not 1000.
    m.tc.count = 1000;
    Bytes b = bytes_of(m);
    ASSERT_EQ(b.size(), GameStateMsg::kSize);
    EXPECT_EQ(b[268], 16);

    // A hostile count on the reading side cannot index past the entries.
    b[268] = 0xFF; b[269] = 0xFF; b[270] = 0xFF; b[271] = 0xFF;
    // Four 0xFF bytes are the largest unsigned number, or -1 if taken as signed, so the limit has
    // to hold whichever way the count is read.
    GameStateMsg back;
    ASSERT_TRUE(read_message(b.data(), b.size(), back));
    EXPECT_EQ(back.tc.count, kStateTerritories);
}

TEST(Messages, FieldsWithoutMeaningGoOutAsZero) {
    HealthUpdateMsg fall;
    fall.health = 80;
    fall.has_source = 0;
    fall.source_x = 5.0f;  // left over: not sent
    fall.source_y = 6.0f;
    // Same 16 bytes as a packet with a source: without one, the coordinates become zeros and the
    // packet doesn't shrink.
    EXPECT_EQ(bytes_of(fall), Expect{}.u8(4).u8(80).zeros(14).b);

    struct Case {
        uint8_t kind;
        uint8_t killer_sent;
    };
    // Kinds 0 to 3 keep the killer's id in byte 2; from kind 4 on it is replaced by 0, even though
    // the record still says 7.
    const Case cases[] = {{0, 7}, {1, 7}, {2, 7}, {3, 7}, {4, 0}, {5, 0}, {6, 0}};
    for (const Case& c : cases) {
        KillNoticeMsg k;
        k.victim = 3;
        k.killer = 7;
        k.kind = c.kind;
        EXPECT_EQ(bytes_of(k)[2], c.killer_sent) << "kill kind " << int(c.kind);
    }
}

TEST(Messages, NamesAreCutToFifteenCharacters) {
    struct Case {
        const char* name;
        size_t existing_length;
        size_t spawn_length;
        const char* sent;
    };
    // The lengths are the fixed part plus the letters plus the closing zero. Fifteen letters give
    // 12 + 15 + 1 = 28 and 16 + 15 + 1 = 32, and an empty name still sends its zero: 13 and 17.
    const Case cases[] = {
        {"A", 14, 18, "A"},
        {"ABCDEFGHIJKLMNO", 28, 32, "ABCDEFGHIJKLMNO"},
        {"ABCDEFGHIJKLMNOPQRST", 28, 32, "ABCDEFGHIJKLMNO"},  // 20 characters, no zero in the field
        {"", 13, 17, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExistingPlayerMsg e;
        set_text(e.name, c.name);
        PlayerSpawnMsg s;
        set_text(s.name, c.name);
        Bytes eb = bytes_of(e);
        Bytes sb = bytes_of(s);
        ASSERT_EQ(eb.size(), c.existing_length);
        ASSERT_EQ(sb.size(), c.spawn_length);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&eb[12])), c.sent);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sb[16])), c.sent);
        EXPECT_EQ(eb.back(), 0);
        EXPECT_EQ(sb.back(), 0);
    }
}

TEST(Messages, JoinRequestNameUsesAtMostFifteenCharacters) {
    // Weapon is byte 2, team is byte 11 and the name starts at byte 12. The sixteen letters fill
    // it to byte 27, so the reader has to give up the last one to close the text.
    Bytes b = Expect{}.u8(8).u8(0).u8(1).zeros(8).u8(1).b;
    for (int i = 0; i < 16; ++i) b.push_back('x');  // a full field without a zero
    ASSERT_EQ(b.size(), JoinRequestMsg::kSize);
    JoinRequestMsg m;
    ASSERT_TRUE(read_message(b.data(), b.size(), m));
    EXPECT_EQ(m.weapon, 1);
    EXPECT_EQ(m.team, 1);
    EXPECT_EQ(std::string(m.name), std::string(15, 'x'));

    // A short request: name, weapon and team read as zero.
    ASSERT_TRUE(read_message(b.data(), 2, m));
    // m still held weapon 1, team 1 and fifteen letters from the first read, so these zeros show
    // that a short read also clears what was there.
    EXPECT_EQ(m.weapon, 0);
    EXPECT_EQ(m.team, 0);
    EXPECT_STREQ(m.name, "");
}

TEST(Messages, ChatTextIsCutAt109Characters) {
    // 113 bytes, no zero anywhere in the text.
    Bytes packet = Expect{}.u8(14).u8(99).u8(1).b;
    // 3 + 110 = 113 bytes is the longest packet accepted. The last letter makes way for the
    // closing zero, which leaves 109. Cycling through the alphabet makes a shifted copy visible in
    // the comparison of the relay below.
    for (int i = 0; i < 110; ++i) packet.push_back(static_cast<uint8_t>('a' + i % 26));
    ASSERT_EQ(packet.size(), 113u);

    ChatMessageMsg m;
    ASSERT_TRUE(read_message(packet.data(), packet.size(), m));
    EXPECT_EQ(std::strlen(m.text), 109u);
    m.player_id = 4;  // the relay carries the sender's own id
    Bytes relay = bytes_of(m);
    ASSERT_EQ(relay.size(), 113u);
    EXPECT_EQ(relay[1], 4);
    EXPECT_EQ(relay[2], 1);
    EXPECT_TRUE(std::equal(relay.begin() + 3, relay.begin() + 112, packet.begin() + 3));
    EXPECT_EQ(relay[112], 0);

    // Lengths follow the text: empty text gives 4 bytes.
    ChatMessageMsg empty;
    EXPECT_EQ(bytes_of(empty).size(), 4u);
    // Longer than 113 is refused.
    packet.push_back('z');
    EXPECT_FALSE(read_message(packet.data(), packet.size(), m));
}

TEST(Messages, TeamNamesAreCutToNineCharacters) {
    GameStateMsg m;
    // Copies ten bytes into a field of ten, so the exclamation mark sits where the closing zero
    // belongs and is the character that gets dropped.
    std::memcpy(m.team_name[0], "Defenders!", 10);  // ten bytes, no zero
    set_text(m.team_name[1], "Red");
    Bytes b = bytes_of(m);
    ASSERT_EQ(b.size(), GameStateMsg::kSize);
    // The explicit length of 10 makes the zeros part of the comparison. Without it both strings
    // would end at the first zero and leftovers behind the name would go unnoticed.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[272]), 10), std::string("Defenders\0", 10));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[282]), 10), std::string("Red\0\0\0\0\0\0\0", 10));
}

// The receiving rules, for every message that a peer reads.
struct ReadCase {
    const char* name;
    size_t size;
    std::function<bool(const uint8_t*, size_t)> read;
};

// Wraps the read of one type so that different types fit in a single array. Each call starts from
// a fresh record, and only the verdict is kept.
template <class M>
ReadCase reader(const char* name) {
    return {name, M::kSize, [](const uint8_t* d, size_t n) {
                M m{};
                return read_message(d, n, m);
            }};
}

TEST(Messages, LongerPacketsAreRefusedAndShorterOnesAccepted) {
    const ReadCase cases[] = {
        reader<PlayerPositionMsg>("PlayerPosition"),   reader<PlayerOrientationMsg>("PlayerOrientation"),
        reader<WorldUpdateMsg>("WorldUpdate"),         reader<InputStateMsg>("InputState"),
        reader<HitReportMsg>("HitReport"),             reader<HealthUpdateMsg>("HealthUpdate"),
        reader<GrenadeThrowMsg>("GrenadeThrow"),       reader<ToolChangeMsg>("ToolChange"),
        reader<BlockColourMsg>("BlockColour"),         reader<JoinRequestMsg>("JoinRequest"),
        reader<ExistingPlayerMsg>("ExistingPlayer"),   reader<ObjectiveUpdateMsg>("ObjectiveUpdate"),
        reader<PlayerSpawnMsg>("PlayerSpawn"),         reader<BlockActionMsg>("BlockAction"),
        reader<GameStateMsg>("GameState"),             reader<KillNoticeMsg>("KillNotice"),
        reader<ChatMessageMsg>("ChatMessage"),         reader<MapStartMsg>("MapStart"),
        reader<MapChunkMsg>("MapChunk"),               reader<PlayerLeftMsg>("PlayerLeft"),
        reader<TerritoryCaptureMsg>("TerritoryCapture"), reader<CaptureProgressMsg>("CaptureProgress"),
        reader<IntelCaptureMsg>("IntelCapture"),       reader<IntelPickupMsg>("IntelPickup"),
        reader<IntelDropMsg>("IntelDrop"),             reader<RestockMsg>("Restock"),
        reader<FogColourMsg>("FogColour"),             reader<ReloadMsg>("Reload"),
        reader<TeamChangeMsg>("TeamChange"),           reader<WeaponChangeMsg>("WeaponChange"),
        reader<NoticeMsg>("Notice"),                   reader<PlayerNoticeMsg>("PlayerNotice"),
        reader<MapChangeMsg>("MapChange"),
    };
    // The first byte is 0x41, which is none of the type numbers used in this test program, yet the
    // reads are expected to succeed. Acceptance depends on length alone; matching the type is up
    // to the caller.
    Bytes big(2048, 0x41);
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.read(big.data(), c.size));
        EXPECT_TRUE(c.read(big.data(), 1));
        // An empty packet may come with a null pointer, so the reader must not touch the data when
        // the size is 0.
        EXPECT_TRUE(c.read(nullptr, 0));
        EXPECT_FALSE(c.read(big.data(), c.size + 1));
        EXPECT_FALSE(c.read(big.data(), big.size()));
    }
}

TEST(Messages, ShortPacketsReadAsZeroFilled) {
    const Bytes full = Expect{}.u8(0).u8(1).u8(2).u8(3).u32(kF1).u32(kF2_5).u32(kF3).b;
    PlayerPositionMsg m;
    // Twelve of sixteen bytes: x at byte 4 and y at byte 8 are complete, while z would start at
    // byte 12 and reads as zero.
    ASSERT_TRUE(read_message(full.data(), 12, m));
    EXPECT_EQ(m.pos.x, 1.0f);
    EXPECT_EQ(m.pos.y, 2.5f);
    EXPECT_EQ(m.pos.z, 0.0f);
    EXPECT_FALSE(read_message(Bytes(17, 0).data(), 17, m));

    // Half of a field is read with the other half zero.
    const Bytes block = Expect{}.u8(11).u8(0).u8(1).u8(0).u32(0x01020304).u32(7).u32(9).b;
    BlockActionMsg a;
    // Six bytes end in the middle of x. Its low bytes 04 and 03 are there and the upper two count
    // as zero, giving 0x0304.
    ASSERT_TRUE(read_message(block.data(), 6, a));
    EXPECT_EQ(a.kind, 1);
    EXPECT_EQ(a.x, 0x0304);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(a.z, 0);

    // A record that held values before is cleared by a short read.
    InputStateMsg in;
    in.keys = 0xFFFFFFFF;
    const uint8_t two[] = {3, 9};
    ASSERT_TRUE(read_message(two, sizeof two, in));
    EXPECT_EQ(in.player_id, 9);
    EXPECT_EQ(in.keys, 0u);
}

TEST(Messages, RelayedFieldsKeepTheirExactBits) {
    // A grenade's fuse goes back out bit for bit, even as a signalling NaN.
    const Bytes packet = Expect{}.u8(5).u8(0).u8(0x12).u8(0x34).u32(0x7F800001).zeros(24).b;
    // 0x7F800001 is a NaN with its quiet bit clear. Some processors set that bit when such a value
    // is loaded as a float, which would turn 0x80 in byte 6 into 0xC0, so the bits must not take
    // that route.
    GrenadeThrowMsg g;
    ASSERT_TRUE(read_message(packet.data(), packet.size(), g));
    g.player_id = 6;
    Bytes relay = bytes_of(g);
    ASSERT_EQ(relay.size(), 32u);
    EXPECT_EQ(relay[1], 6);
    EXPECT_EQ(relay[2], 0x12);
    EXPECT_EQ(relay[3], 0x34);
    EXPECT_EQ(Bytes(relay.begin() + 4, relay.begin() + 8), (Bytes{0x01, 0x00, 0x80, 0x7F}));

    // The position correction repeats the client's bytes 1..3.
    const Bytes pos = Expect{}.u8(0).u8(0xDE).u8(0xAD).u8(0xBE).u32(kF1).u32(kF1).u32(kF1).b;
    PlayerPositionMsg p;
    ASSERT_TRUE(read_message(pos.data(), pos.size(), p));
    p.pos = v3(3.0f, 3.0f, 3.0f);
    Bytes correction = bytes_of(p);
    EXPECT_EQ(Bytes(correction.begin(), correction.begin() + 4), (Bytes{0, 0xDE, 0xAD, 0xBE}));
}

TEST(Messages, MapChunking) {
    struct Case {
        size_t total;
        std::vector<size_t> packet_lengths;
    };
    // A packet is one type byte and up to 1023 bytes of map. 2047 bytes split into 1023 + 1023 +
    // 1, hence packets of 1024, 1024 and 2; an exact multiple gets no empty packet at the end.
    const Case cases[] = {
        {0, {}},
        {1, {2}},
        {1023, {1024}},
        {2046, {1024, 1024}},
        {2047, {1024, 1024, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        Bytes compressed(c.total);
        // The pattern repeats after 256 bytes, and 1023 is no multiple of that, so a chunk taken
        // from the wrong offset doesn't match.
        for (size_t i = 0; i < c.total; ++i) compressed[i] = static_cast<uint8_t>(i * 7 + 1);
        EXPECT_EQ(map_chunk_count(c.total), c.packet_lengths.size());

        std::vector<size_t> lengths;
        Bytes joined;
        uint8_t out[MapChunkMsg::kSize];
        // The loop has no bound of its own: it relies on build_map_chunk returning 0 once the
        // offset reaches the end. For an empty map that is the very first call.
        for (size_t off = 0;; off += kMapChunkPayload) {
            size_t n = build_map_chunk(compressed.data(), compressed.size(), off, out);
            if (n == 0) break;
            EXPECT_EQ(out[0], kMsgMapChunk);
            lengths.push_back(n);
            MapChunkMsg m;
            ASSERT_TRUE(read_message(out, n, m));
            joined.insert(joined.end(), m.data, m.data + m.length);
        }
        EXPECT_EQ(lengths, c.packet_lengths);
        EXPECT_EQ(joined, compressed);
    }
    EXPECT_EQ(map_chunk_count(32 * 1023), 32u);
}

TEST(Messages, VariableLengthsAtTheirLimits) {
    MapChangeMsg change;
    // The path follows three fixed bytes, so at its longest the packet is 3 + 259 + 1 = 263 bytes.
    std::memset(change.path, 'p', sizeof change.path);  // no zero byte: cut to 259
    Bytes b = bytes_of(change);
    EXPECT_EQ(b.size(), MapChangeMsg::kSize);
    EXPECT_EQ(b.back(), 0);

    MapChunkMsg chunk;
    // The length is a plain field that a caller can set too high, so the builder has to limit it
    // before copying from the data array.
    chunk.length = 5000;  // more than a chunk holds: only a chunk is sent
    EXPECT_EQ(bytes_of(chunk).size(), MapChunkMsg::kSize);

    ChatMessageMsg chat;
    std::memset(chat.text, 'c', sizeof chat.text);
    Bytes cb = bytes_of(chat);
    EXPECT_EQ(cb.size(), 113u);
    EXPECT_EQ(cb.back(), 0);
}

}  // namespace

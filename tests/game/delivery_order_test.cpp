// Every message of a scripted game, in the order it left: receiver, delivery
// kind and bytes. The digest was taken from the server before the game layer
// stopped calling the network's send functions itself; any change to the
// bytes, their receivers or their order shows here.
#include <gtest/gtest.h>

#include <cstring>

#include "game/ctf.h"
#include "game/game_fixture.h"
#include "net/game_host.h"

using namespace gametest;

namespace {

// Plays one fixed scripted match through the server's message handler and reduces the network
// traffic it causes to a single number. send_from turns a message into wire bytes and hands them
// to the handler as if the player had sent them; play() mixes such messages with direct writes to
// player state and hand-driven frames; digest() then folds the recorded events together in order.
// The steps share one server, so moving or adding one shifts what later ones send and changes the
// expected value.
template <class M>
void send_from(Server& s, int player, const M& m) {
    const Wire<M> w = wire(m);
    handle_message(s, player, w.bytes, w.length);
}

// Xor followed by multiply makes the result depend on a byte's position as well as its value, so
// two swapped messages give a different digest. Fields go in one by one, which keeps struct
// padding out of the hash.
uint64_t digest(const std::vector<nettest::Event>& events) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t n) {
        const auto* b = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    };
    for (const nettest::Event& e : events) {
        const int kind = e.kind;
        mix(&kind, sizeof kind);
        mix(&e.receiver, sizeof e.receiver);
        mix(&e.flags, sizeof e.flags);
        mix(&e.text_id, sizeof e.text_id);
        mix(&e.int_arg, sizeof e.int_arg);
        mix(e.str_arg.data(), e.str_arg.size());
        // The length goes in before the payload, so bytes moving from the end of one message to
        // the start of the next still change the digest.
        const uint64_t n = e.bytes.size();
        mix(&n, sizeof n);
        mix(e.bytes.data(), e.bytes.size());
    }
    return h;
}

struct DeliveryOrder : GameFixture {
    void play() {
        Player& a = player(0, 0, 100.0f, 256.0f);
        Player& b = player(1, 1, 104.0f, 256.0f, 2);
        player(2, 0, 300.0f, 300.0f, 1);
        player(3, 1, 110.0f, 250.0f);
        // The fixture parks this at 1e9; zero lies behind the clock's 100.0, so world updates are
        // due and join the recording.
        s->game.next_world_update_time = 0.0;

        ChatMessageMsg line;
        line.kind = 1;
        std::strcpy(line.text, "hello all");
        send_from(*s, 0, line);
        line.kind = 2;
        std::strcpy(line.text, "team only");
        send_from(*s, 1, line);

        ToolChangeMsg tool;
        tool.tool = 1;
        send_from(*s, 2, tool);
        BlockActionMsg build;
        build.kind = 0;
        build.x = 300;
        build.y = 301;
        // Voxel 39 is the free cell on top of the floor; the dig below takes voxel 40, directly
        // under the new block.
        build.z = kFloor - 1;
        send_from(*s, 2, build);
        tool.tool = 0;
        send_from(*s, 2, tool);
        BlockActionMsg dig;
        dig.kind = 1;
        dig.x = 300;
        dig.y = 301;
        dig.z = kFloor;
        send_from(*s, 2, dig);

        GrenadeThrowMsg nade;
        // No game time passes until the frame loop, so the half second runs out about 30 frames
        // into it, close to the thrower's team change.
        nade.fuse = 0.5f;
        send_from(*s, 3, nade);

        // Player 0 shoots player 1 (in front of him, along +x) until he dies.
        a.primary_fire = 1;
        a.tool = 2;
        b.pos = Vec3{103.0f, 256.0f, kStandZ};
        b.eye = b.pos;
        HitReportMsg hit;
        hit.target = 1;
        for (int k = 0; k < 5; ++k) {
            hit.kind = k % 2 == 0 ? 0 : 3;
            send_from(*s, 0, hit);
        }
        ReloadMsg reload;
        send_from(*s, 0, reload);

        for (int f = 0; f < 120; ++f) {
            if (f == 30) {
                TeamChangeMsg team;
                team.team = 0;
                send_from(*s, 3, team);
            }
            if (f == 60) {
                WeaponChangeMsg weapon;
                weapon.weapon = 1;
                send_from(*s, 2, weapon);
            }
            frame();
            // frame() does not call the mode's hook, so the script does it here, after the frame's
            // own steps.
            if (s->game.hooks.on_frame != nullptr) s->game.hooks.on_frame(*s);
        }
        // Frames move the server clock but not the calendar, so waits that update_players measures
        // by calendar time need this jump.
        calendar.now += 10;
        for (int f = 0; f < 20; ++f) frame();

        // Player 2 walks onto the enemy intel and back to his base.
        Player& c = s->game.players[2];
        if (c.alive != 0) {
            const Vec3 intel = s->game.objectives[1].position;
            // A standing body's feet are 2.25 below pos, so this puts them at the height of the
            // intel.
            c.pos = Vec3{intel.x, intel.y, intel.z - 2.25f};
            c.eye = c.pos;
            frame();
            const Vec3 base = s->game.objectives[2].position;
            c.pos = Vec3{base.x, base.y, base.z - 2.25f};
            c.eye = c.pos;
            frame();
        }
    }
};

}  // namespace

TEST_F(DeliveryOrder, AScriptedGameSendsTheSameBytesInTheSameOrder) {
    play();
    // Checked first, so a script that went nearly silent fails with a plain count instead of an
    // unexplained digest.
    ASSERT_GT(rec->sends().size(), 20u);
    EXPECT_EQ(digest(rec->events), 16729522925071479021ull) << "sends " << rec->sends().size();
}

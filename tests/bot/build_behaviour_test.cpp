/*
 * Checks the building behaviour of the test bots, first piece by piece and then against a running
 * server. The first part parses typed commands, tracks ground height from a map image and from
 * relayed block actions, and picks dig, build and territory targets from that state. The second
 * part starts a server process and lets four bots act. Each bot's incoming packets update its
 * BuildState, from which the next step is planned, so a wrong ground height shows up as refused
 * actions.
 */
#include "build_behaviour.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "client/bot.h"
#include "net/map_transfer.h"
#include "support/server_process.h"
#include "support/test_map.h"

namespace {

// The buffer starts at the largest size allowed and is then cut to the length map_serialise
// reports, so the vector's size is the image's size.
std::vector<uint8_t> image_of(const World& w) {
    std::vector<uint8_t> image(kMapBufferSize);
    image.resize(map_serialise(w, image.data(), image.size()));
    return image;
}

}  // namespace

TEST(BuildCommands, VerbsAndTheirArguments) {
    // The cases mark the limits: x and y run from 0 to 511, z ends at 62, and team 2 is refused.
    // Missing and surplus numbers both fail. Extra blanks before a message are dropped, but a
    // slash at its start is kept as plain text.
    struct Case {
        const char* line;
        bool ok;
        BuildCommand::Verb verb;
        int x, y, z, value;
        const char* text;
    } cases[] = {
        {"dig 10 20 30", true, BuildCommand::Verb::dig, 10, 20, 30, 0, ""},
        {"build 0 511 62", true, BuildCommand::Verb::build, 0, 511, 62, 0, ""},
        {"stack 5 5 1", true, BuildCommand::Verb::stack, 5, 5, 1, 0, ""},
        {"say hello there", true, BuildCommand::Verb::say, 0, 0, 0, 0, "hello there"},
        {"teamsay  /not a command here", true, BuildCommand::Verb::teamsay, 0, 0, 0, 0, "/not a command here"},
        {"team 1", true, BuildCommand::Verb::team, 0, 0, 0, 1, ""},
        {"weapon 2", true, BuildCommand::Verb::weapon, 0, 0, 0, 2, ""},
        {"dig 10 20 63", false, {}, 0, 0, 0, 0, ""},
        {"build 512 0 0", false, {}, 0, 0, 0, 0, ""},
        {"dig 1 2", false, {}, 0, 0, 0, 0, ""},
        {"dig 1 2 3 4", false, {}, 0, 0, 0, 0, ""},
        {"say", false, {}, 0, 0, 0, 0, ""},
        {"team 2", false, {}, 0, 0, 0, 0, ""},
        {"weapon -1", false, {}, 0, 0, 0, 0, ""},
        {"colour 12345", false, {}, 0, 0, 0, 0, ""},
        {"fly 1 2 3", false, {}, 0, 0, 0, 0, ""},
        {"", false, {}, 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Made anew for each case, so the zeros expected in unused fields are not left over from
        // the line before.
        BuildCommand cmd;
        std::string error;
        ASSERT_EQ(parse_build_command(c.line, cmd, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(cmd.verb, c.verb);
        EXPECT_EQ(cmd.x, c.x);
        EXPECT_EQ(cmd.y, c.y);
        EXPECT_EQ(cmd.z, c.z);
        EXPECT_EQ(cmd.value, c.value);
        EXPECT_EQ(cmd.text, c.text);
    }
    BuildCommand cmd;
    std::string error;
    ASSERT_TRUE(parse_build_command("colour 80ff10", cmd, error)) << error;
    // A colour is six hex digits, with red in the highest byte; the five digits in the table are
    // refused.
    EXPECT_EQ(cmd.colour, 0x80FF10u);
    EXPECT_FALSE(parse_build_command("say " + std::string(110, 'x'), cmd, error));
}

TEST(BuildTargets, GroundFromTheImageAndFromRelayedActions) {
    auto w = std::make_unique<World>();
    // z grows downwards, so 30 is higher ground than 45, and 63 is the lowest layer. The three
    // heights meet at x 100 and y 200, which lets the checks below catch swapped axes.
    build_test_map(*w, [](int x, int y) { return x < 100 ? 30 : (y < 200 ? 45 : 63); });
    BuildState st;
    ASSERT_TRUE(top_map_from_image(st.ground, image_of(*w)));
    EXPECT_EQ(st.ground.at(50, 50), 30);
    EXPECT_EQ(st.ground.at(300, 100), 45);
    EXPECT_EQ(st.ground.at(300, 300), 63);
    EXPECT_FALSE(top_map_from_image(st.ground, std::vector<uint8_t>(1000, 0)));

    BlockActionMsg a;
    a.x = 50;
    a.y = 50;
    // Three kinds of action are followed on one column. Kind 0 places a block at 29, so the top
    // rises from 30 to 29. Kind 1 removes it and the top is 30 again. Kind 2 at 31 clears 30, 31
    // and 32, which leaves 33 on top.
    a.kind = 0;
    a.z = 29;
    top_map_apply(st.ground, a);
    EXPECT_EQ(st.ground.at(50, 50), 29);
    a.kind = 1;
    top_map_apply(st.ground, a);
    EXPECT_EQ(st.ground.at(50, 50), 30);
    a.kind = 2;
    a.z = 31;
    top_map_apply(st.ground, a);
    EXPECT_EQ(st.ground.at(50, 50), 33);

    // Targets lie within the spade's reach of the bot, on or above the ground.
    st.pos = Vec3{300.5f, 100.5f, 45.0f - 2.4f};
    // A fixed seed makes the fifty random choices the same on each run.
    std::mt19937 rng(7);
    for (int i = 0; i < 50; ++i) {
        int x, y, z;
        ASSERT_TRUE(plan_dig(st, rng, x, y, z));
        EXPECT_EQ(z, st.ground.at(x, y));
        // Measured from the middle of the voxel, hence the half, and per axis rather than as a
        // straight-line distance.
        EXPECT_LE(std::fabs(x + 0.5f - st.pos.x), 4.0f);
        EXPECT_LE(std::fabs(z + 0.5f - st.pos.z), 4.0f);
        EXPECT_FALSE(x == 300 && y == 100);  // never its own footing
        ASSERT_TRUE(plan_build(st, rng, x, y, z));
        // A new block goes directly on top of the ground, which is one less in z: 44 where the
        // ground is at 45. Planning does not change the ground, so each round starts from the same
        // heights.
        EXPECT_EQ(z, st.ground.at(x, y) - 1);
    }

    // Territory control: the nearest territory the team does not own.
    st.game_mode = 1;
    // The bot stands near x 300. The territory at 290 is nearest but already belongs to team 0, so
    // the choice lies between 350, about 50 away, and 400, about 100 away. Owner 2 is neither team
    // and counts as not owned.
    st.team = 0;
    st.territories = {{Vec3{290.0f, 100.0f, 40.0f}, 0}, {Vec3{400.0f, 100.0f, 40.0f}, 1},
                      {Vec3{350.0f, 100.0f, 40.0f}, 2}};
    Vec3 target;
    ASSERT_TRUE(build_target(st, target));
    EXPECT_EQ(target.x, 350.0f);
    // Once the team owns them all there is still a target, simply the nearest one, so bots do not
    // fall idle.
    for (Territory& t : st.territories) t.owner = 0;
    ASSERT_TRUE(build_target(st, target));
    EXPECT_EQ(target.x, 290.0f);
    st.game_mode = 0;
    EXPECT_FALSE(build_target(st, target));
}

namespace {

// Bots that build, dig and chat against the real server: most of what they
// send is accepted, nobody is kicked for flooding.
void swarm_builds(const char* mode) {
    ASSERT_EQ(enet_initialize(), 0);
    ServerOptions options;
    options.config.push_back({"gamemode", mode});
    options.config.push_back({"seed", "99"});
    ServerProcess server(options);
    ASSERT_TRUE(server.start()) << server.error();

    BotSettings settings;
    settings.port = static_cast<uint16_t>(server.port());
    // Taken from the running server, so the bots present the checksum it expects from clients.
    settings.checksum = server.client_checksum();
    settings.connect_timeout = kTestDeadlineSeconds;
    settings.join_timeout = kTestDeadlineSeconds;
    constexpr int kBots = 4;
    std::vector<std::unique_ptr<Bot>> bots;
    // Created at full size and not resized afterwards, because the packet callbacks below keep
    // pointers to its elements.
    std::vector<BuildState> states(kBots);
    std::mt19937 rng(5);
    for (int i = 0; i < kBots; ++i) {
        bots.push_back(bot_start(settings, i));
        BuildState* st = &states[i];
        const GameClient* c = bots[i]->client.get();
        // Attached before the first tick, so the bot's state sees the packets from the start of
        // the connection, including the map image its ground is read from.
        bots[i]->on_packet = [st, c](const Received& r) { build_observe(*st, r, *c); };
    }
    // Until every bot has relayed enough of its own actions, or a generous bound.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestDeadlineMs);
    for (;;) {
        bool done = true;
        for (int i = 0; i < kBots; ++i) {
            Bot& b = *bots[i];
            // Remembered from before the tick, so that build_join runs once, on the tick in which
            // the bot enters play, and before its first building step.
            const bool was_playing = b.phase == Bot::Phase::playing;
            bot_tick(b, settings);
            ASSERT_NE(b.phase, Bot::Phase::failed) << b.failure;
            if (b.phase != Bot::Phase::playing) continue;
            if (!was_playing) build_join(states[i], *b.client, b.team, b.spawn);
            build_swarm_step(*b.client, states[i], rng, b.client->now());
        }
        // The slowest bot decides: the loop ends early when each one has at least four of its
        // actions relayed and two chat lines sent.
        for (int i = 0; i < kBots; ++i) {
            done = done && states[i].actions_relayed >= 4 && states[i].chat_sent >= 2;
        }
        // Running out of time is not a failure here; the checks below then report which bot fell
        // short and by how much.
        if (done || std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < kBots; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(states[i].actions_relayed, 4u);
        // Whole numbers avoid a division, also when nothing was sent. Of 5 actions 4 relayed
        // passes, as 40 is not less than 40, but 5 of 7 fails with 50 against 56.
        EXPECT_GE(states[i].actions_relayed * 10, states[i].actions_sent * 8);  // at least 80% accepted
        EXPECT_TRUE(states[i].ground.ready());
        // A target in this mode needs territories in the bot's state, so this also shows that they
        // were picked up from the server's packets.
        if (std::string(mode) == "tc") {
            Vec3 target;
            EXPECT_TRUE(build_target(states[i], target));
        }
        EXPECT_EQ(bots[i]->client->count(kMsgPlayerNotice), 0u);  // nobody kicked
        bots[i]->client->disconnect(200);
    }
    // The server is asked to stop through its own console, and exit code 0 shows that it shut down
    // in order after the bots left.
    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
    enet_deinitialize();
}

}  // namespace

// The two modes share the whole scenario; territory control adds the check that each bot finds a
// territory to head for.
TEST(BuildSwarm, BotsBuildDigAndChatInCaptureTheFlag) { swarm_builds("ctf"); }
TEST(BuildSwarm, BotsBuildDigAndChatInTerritoryControl) { swarm_builds("tc"); }

/*
 * Connects a running server to its scripts in both directions. Calls from scripts arrive at a
 * ScriptServices implementation that reads or changes the game and sends the clients the matching
 * messages. Game events go the other way: listener callbacks hand them to the script_on_
 * functions, and chat, block, hit and team change bring a verdict back. Both directions share the
 * per-slot generation numbers and the leaving slot, which the join and leave callbacks write and
 * the services read. script_bind_server sets this up and attaches the listener when scripts are
 * loaded; script_unbind_server detaches it.
 */
#include "script/server_services.h"

#include <enet/enet.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/admin.h"
#include "core/console_output.h"
#include "core/log.h"
#include "core/text_format.h"
#include "core/server.h"
#include "game/damage.h"
#include "game/events.h"
#include "game/outbox.h"
#include "game/player_ops.h"
#include "game/player_state.h"
#include "script/script_host.h"
#include "world/run_list.h"

namespace {

bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A text cut to fit `capacity` bytes with its zero byte, never inside a
// UTF-8 character.
void copy_cut(char* out, size_t capacity, std::string_view text) {
    // Capacity must be at least 1, and text must not overlap out, since memcpy does the copying.
    size_t n = text.size();
    if (n >= capacity) {
        // text[n] is the first byte left out; while it is a continuation byte the cut would split
        // a character, so n moves back to that character's lead byte. With capacity 4 and the
        // bytes 61 62 C3 A9, n goes from 3 to 2 and "ab" is kept.
        n = capacity - 1;
        while (n > 0 && utf8_continuation(text[n])) --n;
    }
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

ChatMessageMsg server_line(std::string_view text) {
    ChatMessageMsg m;
    m.player_id = kNoPlayer;
    m.kind = 3;
    copy_cut(m.text, sizeof m.text, text);
    return m;
}

class ServerServices final : public ScriptServices {
public:
    explicit ServerServices(Server& s) : s_(s) {}

    Server& s_;
    // Raised on joining and again on leaving: a slot's first player has 1, the empty slot then 2,
    // the next player 3. A handle holding 1 therefore matches neither the empty slot nor the
    // successor.
    uint32_t generation[kMaxPlayers] = {};
    int leaving = -1;  // the slot whose on_leave runs: it is on its way out already
    // Shared by all calls of player(), whose views point into it. It holds the longest dotted IPv4
    // text, 15 characters, and the zero byte.
    char address[16] = {};
    std::string map_name;

    // Connected is enough: a client still loading may chat already, and he
    // takes a slot (team -1 until he joins).
    bool joined(int player) const { return valid_player_id(player) && player_connected(s_.game.players[player]); }
    // A player a script may act on: there, and not on his way out.
    bool present(int player) const { return joined(player) && player != leaving; }

    void say(std::string_view text) override { say_to_all(s_, server_line(text)); }

    void team_say(int team, std::string_view text) override {
        if (team != 0 && team != 1) return;
        const ChatMessageMsg m = server_line(text);
        for (int i = 0; i < kMaxPlayers; ++i) {
            const Player& p = s_.game.players[i];
            if (player_joined(p) && p.team == team) say_to_player(s_, i, m);
        }
    }

    // Asks for a connection only, not present(), so a player whose on_leave is running is still
    // accepted here.
    void tell(int player, std::string_view text) override {
        if (valid_player_id(player) && player_connected(s_.game.players[player]))
            say_to_player(s_, player, server_line(text));
    }

    void kick(int player, std::string_view reason) override {
        // During on_leave this turns down a kick of the same slot, so remove_player is not entered
        // again for a player already going.
        if (!present(player)) return;
        // The kick resets the connection at once, so the line may never reach
        // him: the console and the log keep the reason.
        if (!reason.empty()) {
            tell(player, reason);
            char name[sizeof s_.game.players[player].name];
            copy_without_controls(name, sizeof name, s_.game.players[player].name);
            char line[256];
            // The reason is a string_view without a promised zero byte, so its length is passed as
            // the precision, at most 200 bytes to leave room for the name.
            std::snprintf(line, sizeof line, "script kick of %s: %.*s", name, static_cast<int>(reason.size() > 200 ? 200 : reason.size()),
                          reason.data());
            log(line);
        }
        remove_player(s_, player, 1);
    }

    void set_health(int player, int health) override {
        if (!present(player)) return;
        Player& p = s_.game.players[player];
        if (p.alive == 0) return;
        // The damage is all the health he has left, so the death takes the game's usual damage
        // path instead of health being set to zero here.
        if (health <= 0) {
            // A death nobody is credited for.
            damage_player(s_, player, p.health, -1, nullptr, kKillFall);
            return;
        }
        // Clamped before the message narrows it to one byte; a script's 300 would otherwise go out
        // as 44.
        p.health = health > kFullHealth ? kFullHealth : health;
        HealthUpdateMsg m;
        m.health = static_cast<uint8_t>(p.health);
        say_to_player(s_, player, m);
    }

    void teleport(int player, float x, float y, float z) override {
        if (!present(player)) return;
        // NaN compares false with everything and would pass the range test below, so non-finite
        // values are turned away first.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return;
        if (x < 0.0f || x >= 512.0f || y < 0.0f || y >= 512.0f || z < -1.0f || z >= 63.0f) return;
        Player& p = s_.game.players[player];
        if (p.alive == 0) return;
        p.pos = Vec3{x, y, z};
        // The eye moves along with the body, and the speed is cleared so that he does not carry
        // his old motion to the new place.
        p.eye = p.pos;
        p.vel = Vec3{};
        PlayerPositionMsg m;
        m.pos = p.pos;
        say_to_player(s_, player, m);
    }

    void refill(int player) override {
        if (!present(player)) return;
        Player& p = s_.game.players[player];
        if (p.alive == 0) return;
        refill_player(p);
        RestockMsg m;
        m.player_id = static_cast<uint8_t>(player);
        say_to_player(s_, player, m);
    }

    int64_t block(int x, int y, int z) override {
        if (x < 0 || x >= 512 || y < 0 || y >= 512 || z < 0 || z >= 64) return -1;
        if (!is_solid_in_map(s_.world, x, y, z)) return -1;
        uint32_t colour = 0;
        // A solid block with no colour stored answers 0, the same as a black one; -1 stays
        // reserved for air and outside.
        if (!column_colour_at(column_data(s_.world, column_index(x, y)), z, &colour)) return 0;
        return colour & 0xffffffu;
    }

    // As a player's action: applied to the world, then relayed to every
    // client; world_maintain removes what comes loose, as after a player's.
    // A build goes in the name of slot 0 with its colour set around it.
    bool build(int x, int y, int z, uint32_t colour) override {
        if (!editable(x, y, z)) return false;
        colour &= 0xffffffu;
        // The world changes first; a build it refuses returns here, before any client is told of
        // it.
        if (!build_block(s_.world, x, y, z, colour)) return false;
        const Player& actor = s_.game.players[0];
        BlockColourMsg c;
        c.player_id = 0;
        c.colour = colour;
        say_to_all(s_, c);
        BlockActionMsg m;
        m.player_id = 0;
        m.kind = 0;
        m.x = x;
        m.y = y;
        m.z = z;
        say_to_all(s_, m);
        // Gives slot 0 its own colour back on the clients, so that the script's colour does not
        // stay with that player.
        c.colour = actor.block_colour;
        say_to_all(s_, c);
        return true;
    }

    bool dig(int x, int y, int z) override {
        if (!editable(x, y, z)) return false;
        if (!is_solid_in_map(s_.world, x, y, z)) return false;
        if (!remove_block(s_.world, x, y, z)) return false;
        BlockActionMsg m;
        m.player_id = 0;
        m.kind = 1;
        m.x = x;
        m.y = y;
        m.z = z;
        say_to_all(s_, m);
        return true;
    }

    void console(std::string_view line, std::string& out) override {
        // A line longer than the admin command buffer is cut, and both the check of the first word
        // and the execution use this cut copy.
        char text[sizeof s_.admin.command_line];
        copy_cut(text, sizeof text, line);
        out.clear();
        // A stranger's script may not end the server, nor make a credential
        // whose secret it could hand to a player.
        const char* word = text;
        while (*word == ' ' || *word == '\t') ++word;
        size_t n = 0;
        while (word[n] != '\0' && word[n] != ' ' && word[n] != '\t') ++n;
        const std::string_view first(word, n);
        if (first == "quit" || first == "exit" || first == "login") {
            out = "refused: not from a script";
            return;
        }
        // A hook may run inside an API command's capture: take the output
        // aside and give the capture back after.
        const ConsoleOutput outer = s_.out;
        char captured[4096];
        console_output_begin_capture(s_.out, captured, sizeof captured);
        console_execute_line(s_, text);
        // A length of 4096 or more is taken as 4095 bytes, leaving out the last byte of the
        // buffer.
        out.assign(captured, s_.out.length < sizeof captured ? s_.out.length : sizeof captured - 1);
        s_.out = outer;
    }

    void log(std::string_view text) override {
        // Script text is passed as an argument, never as the format, so a percent sign in it
        // prints as it is.
        std::printf("%.*s\n", static_cast<int>(text.size()), text.data());
        std::fflush(stdout);
        log_info(s_.log, "%.*s", static_cast<int>(text.size()), text.data());
    }

    bool player(int slot, ScriptPlayerView& out) override {
        // Uses joined() rather than present(), which keeps a leaving player readable while
        // on_leave runs.
        if (!joined(slot)) return false;
        const Player& p = s_.game.players[slot];
        out.id = slot;
        out.generation = generation[slot];
        out.name = p.name;
        out.team = p.team;
        out.alive = p.alive != 0;
        out.health = p.health;
        out.score = p.score;
        out.kills = p.kills;
        out.deaths = p.deaths;
        out.x = p.pos.x;
        out.y = p.pos.y;
        out.z = p.pos.z;
        out.admin = p.is_admin != 0;
        out.ping = p.peer != nullptr ? static_cast<int32_t>(p.peer->roundTripTime) : 0;
        address[0] = '\0';
        if (p.peer != nullptr) {
            // On a little-endian machine the lowest byte of a network-order value is the first
            // number of the dotted form, so the bytes are printed from low to high.
            const uint32_t a = p.peer->address.host;  // network byte order
            std::snprintf(address, sizeof address, "%u.%u.%u.%u", a & 0xff, (a >> 8) & 0xff, (a >> 16) & 0xff,
                          a >> 24);
        }
        // The next call overwrites this text: after reading players 1 and 2, both views show the
        // address of 2. A caller that keeps it must copy it.
        out.address = address;
        return true;
    }

    double time() override { return s_.clock.server_clock; }
    std::string_view map() override { return s_.current_map_path; }
    std::string_view mode() override { return s_.game.game_mode == 0 ? "ctf" : "tc"; }
    int team_score(int team) override { return team == 0 || team == 1 ? s_.game.team_score[team] : 0; }

    bool base(int team, float& x, float& y, float& z) override {
        // The bases are objectives 2 and 3, for teams 0 and 1, so at least four objectives must
        // exist before indexing.
        if (s_.game.game_mode != 0 || (team != 0 && team != 1) || s_.game.objective_count < 4) return false;
        const Vec3 b = s_.game.objectives[2 + team].position;
        x = b.x;
        y = b.y;
        z = b.z;
        return true;
    }

    int max_players() override { return static_cast<int>(s_.net.max_players); }

    bool builtin_command(std::string_view name) override { return chat_command_is_builtin(s_, name); }

private:
    // One layer less than block() reads: z 63 can be looked at but neither built on nor dug.
    static bool editable(int x, int y, int z) { return x >= 0 && x < 512 && y >= 0 && y < 512 && z >= 0 && z < 63; }
};

// The context must be the ServerServices pointer itself, as script_bind_server stores it, because
// a cast from void* adjusts nothing.
ServerServices& services_of(void* c) { return *static_cast<ServerServices*>(c); }
ScriptHost& host_of(Server& s) { return s.scripts; }

void on_joined(void* c, Server& s, int player) {
    // Raised before the hook runs, so handles made in on_join already carry the new player's
    // number.
    services_of(c).generation[player] += 1;  // a new player in the slot
    script_on_join(host_of(s), player);
}
void on_left(void* c, Server& s, int player) {
    ServerServices& sv = services_of(c);
    sv.leaving = player;  // readable in on_leave, but not to be kicked again
    script_on_leave(host_of(s), player);
    sv.leaving = -1;
    sv.generation[player] += 1;  // handles kept of him answer nil from now on
}
void on_spawned(void*, Server& s, int player) { script_on_spawn(host_of(s), player); }
void on_killed(void*, Server& s, int victim, int killer, int kind) { script_on_kill(host_of(s), victim, killer, kind); }
void on_map(void*, Server& s, const char* name) { script_on_map(host_of(s), name); }
void on_round_ended(void*, Server& s, int team) { script_on_round_end(host_of(s), team); }
void on_captured(void*, Server& s, int player) { script_on_capture(host_of(s), player); }

bool on_chat(void*, Server& s, int player, char* text, size_t capacity, bool team_only) {
    const ChatVerdict v = script_on_chat(host_of(s), player, text, team_only);
    if (v.action == ChatAction::Drop) return false;
    // The replacement is valid only until the next script call, so it is copied into the game's
    // buffer at once, cut to its capacity. Pass leaves the buffer as it was.
    if (v.action == ChatAction::Replace) copy_cut(text, capacity, v.text);
    return true;
}
bool on_block(void*, Server& s, int player, int action, int x, int y, int z) {
    return script_on_block(host_of(s), player, action, x, y, z);
}
// damage goes in as the game's figure and comes out as the scripts' one; a refused hit leaves it
// unchanged.
bool on_hit(void*, Server& s, int shooter, int target, int kind, int* damage) {
    const HitVerdict v = script_on_hit(host_of(s), shooter, target, kind, *damage);
    if (!v.allowed) return false;
    *damage = v.damage;
    return true;
}
bool on_team_change(void*, Server& s, int player, int team) {
    return script_on_team_change(host_of(s), player, team);
}
void on_suspect(void*, Server& s, int player, int check, const char*) {
    script_on_suspect(host_of(s), player, rule_name(static_cast<Rule>(check)));
}

}  // namespace

void script_bind_server(Server& s) {
    // Made once and kept by later calls, so the generation numbers carry on and old handles do not
    // become valid again.
    if (s.script_services == nullptr) {
        auto sv = std::make_unique<ServerServices>(s);
        // The pointer is taken before the move below, which leaves sv empty.
        s.script_listener.context = sv.get();
        s.script_services = std::move(sv);
    }
    s.scripts.services = s.script_services.get();
    EventListener& l = s.script_listener;
    l.joined = on_joined;
    l.left = on_left;
    l.spawned = on_spawned;
    l.killed = on_killed;
    l.map_loaded = on_map;
    l.round_ended = on_round_ended;
    l.captured = on_captured;
    l.chat = on_chat;
    l.block = on_block;
    l.hit = on_hit;
    l.team_change = on_team_change;
    l.suspect = on_suspect;
    // Nothing loaded: nothing listens, and the decision points stay a null check.
    s.game.events.listener = script_count(s.scripts) > 0 ? &l : nullptr;
}

void script_unbind_server(Server& s) {
    // Detaches only its own listener and leaves another one in place. The services object stays,
    // so a later bind reuses it.
    if (s.game.events.listener == &s.script_listener) s.game.events.listener = nullptr;
}

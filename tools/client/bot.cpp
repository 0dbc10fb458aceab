/*
 * Carries one bot from connection through map transfer and join to play, as a state machine that
 * bot_tick advances once a call. Each tick pumps the client, lets take_packets react to what
 * arrived, and then judges the phase, so a packet can change the phase that the same tick goes on
 * to handle. Timeouts are measured from `started`, which is set anew at a connection attempt and
 * at a map change. Failure is final: a failed bot ignores later ticks and reconnections and keeps
 * its reason for bot_report.
 */
#include "client/bot.h"

#include <cstdio>

namespace {

void fail(Bot& b, std::string why) {
    b.phase = Bot::Phase::failed;
    b.failure = std::move(why);
}

// Looks through the packets that arrived since the last tick, then forgets
// them: a long run keeps only the counts.
void take_packets(Bot& b) {
    GameClient& c = *b.client;
    for (const Received& r : c.received()) {
        // A map start seen while connecting or loading belongs to the transfer already awaited, so
        // just the two later phases start over.
        if (r.id == kMsgMapStart && (b.phase == Bot::Phase::playing || b.phase == Bot::Phase::joining)) {
            // A map change: every player is back to choosing a team, so the
            // bot takes the new map and joins again (a join still on its way
            // may have been taken on the new map: its spawn counts).
            b.phase = Bot::Phase::loading;
            // The join timeout counts from the map change. With the old value, a bot that had
            // played for 300 s would be past a 60 s limit as soon as it was back in `loading`.
            b.started = c.now();
            b.has_spawn = false;
            b.map_changes += 1;
            b.after_map_change = true;
            if (b.play) bot_play_leave(*b.play);
        }
        // The hook runs after a map change has reset the bot and before the brain handles the
        // packet.
        if (b.on_packet) b.on_packet(r);
        if (b.play) bot_play_packet(b, *b.play, r);
        // The first spawn after a join is the one kept: has_spawn stays set during play, so
        // respawns do not overwrite `spawn`.
        if (r.id == kMsgPlayerSpawn && (b.phase == Bot::Phase::joining || b.phase == Bot::Phase::loading) &&
            !b.has_spawn && c.own_id() >= 0) {
            PlayerSpawnMsg m;
            if (read_message(r.bytes.data(), r.bytes.size(), m) && m.player_id == c.own_id()) {
                b.has_spawn = true;
                b.spawn = m.pos;
            }
        }
    }
    c.drop_received();
}

}  // namespace

const char* bot_phase_name(Bot::Phase p) {
    switch (p) {
    case Bot::Phase::connecting: return "connecting";
    case Bot::Phase::loading: return "loading the map";
    case Bot::Phase::joining: return "joining";
    case Bot::Phase::playing: return "playing";
    case Bot::Phase::failed: return "failed";
    }
    return "?";
}

std::unique_ptr<Bot> bot_start(const BotSettings& s, int index) {
    auto b = std::make_unique<Bot>();
    b->index = index;
    // Without a fixed team, even indexes go to team 0 and odd ones to team 1.
    b->team = s.team >= 0 ? s.team : index % 2;
    // Eleven characters of prefix leave four for the index and one for the terminator in the
    // 16-byte name; snprintf cuts anything longer.
    std::snprintf(b->name, sizeof b->name, "%.11s%d", s.name_prefix.c_str(), index);
    if (s.play || s.script != nullptr) {
        b->play = std::make_unique<BotPlay>();
        // Bots started with the same shared map work on one world; without one, the bot gets a
        // world of its own.
        b->play->map = s.map ? s.map : std::make_shared<BotMap>();
        b->play->random_play = s.play;
        // The script is borrowed, so it must outlive the bot.
        b->play->script = s.script;
        // Bots with the same settings start from the same seed; bot_play_tick mixes in the index
        // on its first run so that they act differently.
        b->play->rng = s.seed;
        if (index < s.cheat_count) b->play->cheat = s.cheat;
    }
    b->client = std::make_unique<GameClient>();
    b->started = b->client->now();
    if (!b->client->ok()) {
        fail(*b, b->client->error());
    } else if (!b->client->start_connect(s.host.c_str(), s.port, s.checksum)) {
        fail(*b, b->client->error());
    }
    return b;
}

void bot_reconnect(Bot& b, const BotSettings& s, bool tell, double away) {
    if (b.phase == Bot::Phase::failed || !b.client) return;
    GameClient& c = *b.client;
    c.leave(tell);
    // Packets of the old connection would otherwise reach the brain on the next tick and bring
    // back players that bot_play_leave is about to forget.
    c.drop_received();
    b.phase = Bot::Phase::connecting;
    b.started = c.now();
    b.has_spawn = false;
    b.own_id = -1;
    b.rejoins += 1;
    b.after_map_change = false;
    if (b.play) bot_play_leave(*b.play);
    // With `away` 5 at clock 100 the bot stays silent until 105 and bot_tick then connects; with 0
    // the connection starts here.
    b.away_until = away > 0.0 ? c.now() + away : 0.0;
    if (b.away_until == 0.0 && !c.start_connect(s.host.c_str(), s.port, s.checksum)) fail(b, c.error());
}

namespace {

// A bot coming back may find the server full (slots of silent leavers are
// held until their time-out): it tries again, as a player would.
void retry_connect(Bot& b, const BotSettings& s) {
    GameClient& c = *b.client;
    c.leave(false);
    // Gives the new attempt the whole connect_timeout.
    b.started = c.now();
    b.connect_retries += 1;
    if (!c.start_connect(s.host.c_str(), s.port, s.checksum)) fail(b, c.error());
}

}  // namespace

void bot_tick(Bot& b, const BotSettings& s) {
    if (b.phase == Bot::Phase::failed) return;
    GameClient& c = *b.client;
    if (b.away_until > 0.0) {
        if (c.now() < b.away_until) return;
        b.away_until = 0.0;
        b.started = c.now();
        if (!c.start_connect(s.host.c_str(), s.port, s.checksum)) fail(b, c.error());
        return;
    }
    c.pump(0);
    take_packets(b);
    // Read after take_packets, which moves `started` on a map change.
    double age = c.now() - b.started;

    if (c.state() == GameClient::State::disconnected) {
        uint32_t code = c.disconnect_data();
        // The two refusals are tested before the retry, so a rejoining bot fails on them too.
        if (code == 97)
            fail(b, "refused: wrong client checksum (97)");
        else if (code == 98)
            fail(b, "refused: address banned (98)");
        else if (b.phase == Bot::Phase::connecting && b.rejoins > 0)
            retry_connect(b, s);
        else if (b.phase == Bot::Phase::connecting)
            fail(b, "no answer from the server");
        else
            fail(b, "connection lost (" + std::to_string(code) + ")");
        return;
    }

    // The switch moves on by at most one phase a tick.
    switch (b.phase) {
    case Bot::Phase::connecting:
        if (c.connected())
            b.phase = Bot::Phase::loading;
        else if (age > s.connect_timeout && b.rejoins > 0)
            retry_connect(b, s);
        else if (age > s.connect_timeout)
            fail(b, "no answer from the server");
        break;
    case Bot::Phase::loading: {
        const MapAssembly& m = c.map();
        if (m.failed()) {
            fail(b, "map transfer failed: " + m.error);
            break;
        }
        // GameState follows the last chunk; together they end the transfer.
        if (m.complete() && c.own_id() >= 0) {
            // The brain compares player ids in packets with this copy, so it is set before the
            // join that brings the spawn.
            b.own_id = c.own_id();
            if (!b.after_map_change) {
                // The join's own transfer (not a map change's).
                b.map_seconds = m.end_time - c.connected_at();
                b.map_done_at = m.end_time - b.started;
            }
            b.map_bytes = m.image.size();
            b.map_compressed = m.compressed.size();
            b.map_chunks = m.chunks;
            // The world has to be ready before the join, since the spawn leads straight into play.
            if (b.play && !bot_play_load_map(*b.play, m.image)) {
                fail(b, "the transferred map is not a valid map");
                break;
            }
            // Claiming more hits than rounds gains most with the weapon whose
            // hits are weakest: a rapid-fire client carries the submachine gun.
            const int weapon = b.play && b.play->cheat == BotCheat::rapid ? 1 : s.weapon;  // 1: submachine gun
            if (!c.send_join(b.team, weapon, b.name)) {
                fail(b, "could not send the join request");
                break;
            }
            b.phase = Bot::Phase::joining;
        } else if (age > s.join_timeout) {
            fail(b, m.state == MapAssembly::State::idle ? "no map arrived" : "the map did not finish");
        }
        break;
    }
    case Bot::Phase::joining:
        if (b.has_spawn) {
            // After a map change `age` no longer counts from the bot's start, so the earlier value
            // stays.
            if (!b.after_map_change) b.joined_at = age;
            b.phase = Bot::Phase::playing;
        } else if (age > s.join_timeout) {
            fail(b, "no spawn after the join request");
        }
        break;
    case Bot::Phase::playing:
        if (b.play) bot_play_tick(b, *b.play);
        break;
    case Bot::Phase::failed:
        break;
    }
}

std::string bot_report(const Bot& b) {
    char line[512];
    if (b.phase == Bot::Phase::failed) {
        std::snprintf(line, sizeof line, "bot %d (%s): FAILED: %s", b.index, b.name, b.failure.c_str());
    } else if (b.has_spawn) {
        std::snprintf(line, sizeof line,
                          "bot %d (%s): id %d team %d, map %zu bytes (%zu compressed, %zu chunks) %.3f s after connecting, "
                          "spawn (%.2f, %.2f, %.2f)",
                          b.index, b.name, b.own_id, b.team, b.map_bytes, b.map_compressed, b.map_chunks,
                          b.map_seconds, b.spawn.x, b.spawn.y, b.spawn.z);
    } else {
        std::snprintf(line, sizeof line, "bot %d (%s): still %s", b.index, b.name, bot_phase_name(b.phase));
    }
    std::string out(line);
    if (b.rejoins > 0 || b.map_changes > 0)
        out += "; rejoins " + std::to_string(b.rejoins) + " (connects tried again " +
               std::to_string(b.connect_retries) + "), map changes " + std::to_string(b.map_changes);
    if (b.client) {
        out += "; received";
        bool any = false;
        // Message ids are one byte, so this range covers them all.
        for (int id = 0; id < 256; ++id) {
            size_t k = b.client->count(static_cast<uint8_t>(id));
            if (k == 0) continue;
            out += " " + std::to_string(id) + ":" + std::to_string(k);
            any = true;
        }
        if (!any) out += " nothing";
        if (b.play) out += "; " + bot_play_report(b, *b.play);
    }
    return out;
}

#include "support/invariants.h"

#include <enet/enet.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/server.h"
#include "game/player_ops.h"
#include "game/weapons.h"
#include "net/flood.h"
#include "net/map_transfer.h"

// What "no slot left half-initialised" means here. A connection
// (on_client_connect) overwrites the whole slot with a fresh record, so a
// free slot may keep stale fields; what must not survive is anything that
// still points at it: no peer's user data, no carried intel, no vote, no
// message held for it by the map transfer. An in-use slot is in one of two
// whole states: just connected (team -1, nothing of a life: not alive, no
// stock, no score) as on_client_connect leaves it -- or, after a map change,
// with its stock but no team and no score --, or joined (team 0 or 1,
// on_join_request's init_player and spawn_player done: every field in
// range, a name ending inside the record). A join that ran halfway would
// show as a team without stock or a stock without a team.

// The checks run after every record; coverage of their own branches would
// only steer the fuzzer toward them and slow every run.
#if defined(__has_attribute)
#if __has_attribute(no_sanitize_coverage)
#define NO_COVERAGE __attribute__((no_sanitize_coverage))
#endif
#endif
#ifndef NO_COVERAGE
#define NO_COVERAGE
#endif

namespace {

NO_COVERAGE bool finite3(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

NO_COVERAGE void check_vec(int id, const char* field, const Vec3& v) {
    if (!finite3(v)) invariant_failed("player %d: %s not finite (%g, %g, %g)", id, field, v.x, v.y, v.z);
}

NO_COVERAGE void check_range(int id, const char* field, long long value, long long lo, long long hi) {
    if (value < lo || value > hi) invariant_failed("player %d: %s = %lld outside %lld..%lld", id, field, value, lo, hi);
}

NO_COVERAGE int max_clip() {
    int m = 0;
    for (const WeaponSpec& w : weapon_table) m = w.clip_size > m ? w.clip_size : m;
    return m;
}

NO_COVERAGE int max_reserve() {
    int m = 0;
    for (const WeaponSpec& w : weapon_table) m = w.reserve_size > m ? w.reserve_size : m;
    return m;
}

NO_COVERAGE bool in_use(const Server& s, int id) { return id >= 0 && id < kMaxPlayers && s.game.players[id].in_use != 0; }

NO_COVERAGE void check_objectives(const Server& s) {
    const Game& g = s.game;
    if (g.cap_limit < 1 || g.cap_limit > 63) invariant_failed("cap_limit %d outside 1..63", g.cap_limit);
    if (g.game_mode == 0) {
        if (g.objective_count != 4) invariant_failed("capture the flag with %u objectives", g.objective_count);
        for (int t = 0; t < 2; ++t) {
            if (g.team_score[t] < 0 || g.team_score[t] >= g.cap_limit)
                invariant_failed("team %d score %d outside 0..%d", t, g.team_score[t], g.cap_limit - 1);
        }
        for (int i = 0; i < 2; ++i) {
            // Intel i belongs to team i and is carried by a live player of the other team.
            const int owner = g.objectives[i].owner;
            if (owner == -1) continue;
            if (!in_use(s, owner)) invariant_failed("intel %d carried by free slot %d", i, owner);
            const Player& c = g.players[owner];
            if (c.team != 1 - i || c.alive == 0)
                invariant_failed("intel %d carried by player %d of team %d alive %d", i, owner, c.team, c.alive);
        }
    } else if (g.game_mode == 1) {
        if (g.objective_count < 3 || g.objective_count > kMaxObjectives)
            invariant_failed("territory control with %u territories", g.objective_count);
        int owned[2] = {0, 0};
        for (uint32_t i = 0; i < g.objective_count; ++i) {
            const Objective& t = g.objectives[i];
            if (t.owner < 0 || t.owner > 2) invariant_failed("territory %u owner %d", i, t.owner);
            if (t.capturing_team < 0 || t.capturing_team > 2)
                invariant_failed("territory %u capturing team %d", i, t.capturing_team);
            if (!(t.progress >= 0.0f && t.progress <= 1.0f))
                invariant_failed("territory %u progress %g", i, t.progress);
            if (t.rate < -kMaxPlayers || t.rate > kMaxPlayers) invariant_failed("territory %u rate %d", i, t.rate);
            if (t.owner < 2) owned[t.owner] += 1;
        }
        for (int t = 0; t < 2; ++t)
            if (g.team_score[t] != owned[t])
                invariant_failed("team %d score %d but %d territories owned", t, g.team_score[t], owned[t]);
    } else {
        invariant_failed("game mode %d", g.game_mode);
    }
    for (uint32_t i = 0; i < g.objective_count && i < kMaxObjectives; ++i) {
        const Vec3& v = g.objectives[i].position;
        if (!finite3(v)) invariant_failed("objective %u position not finite", i);
        // Placed, dropped and captured objectives all lie on the map's columns.
        if (!(v.x >= 0.0f && v.x < 512.0f && v.y >= 0.0f && v.y < 512.0f))
            invariant_failed("objective %u at (%g, %g) off the map", i, v.x, v.y);
    }
}

NO_COVERAGE void check_grenades(const Server& s) {
    const Game& g = s.game;
    if (g.grenade_count < 0 || g.grenade_count > kMaxGrenades)
        invariant_failed("grenade count %d outside 0..%d", g.grenade_count, kMaxGrenades);
    for (int i = 0; i < g.grenade_count; ++i) {
        const Grenade& n = g.grenades_in_flight[i];
        if (!finite3(n.position) || !finite3(n.velocity))
            invariant_failed("grenade %d: position (%g, %g, %g) velocity (%g, %g, %g)", i, n.position.x,
                             n.position.y, n.position.z, n.velocity.x, n.velocity.y, n.velocity.z);
        if (!std::isfinite(n.explode_time)) invariant_failed("grenade %d: explode time not finite", i);
        if (n.owner < 0 || n.owner >= kMaxPlayers) invariant_failed("grenade %d: owner %d", i, n.owner);
    }
}

}  // namespace

void invariant_failed(const char* format, ...) {
    std::fputs("invariant broken: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

NO_COVERAGE void check_player(const Server& s, int id) {
    const Player& p = s.game.players[id];
    if (p.in_use == 0) {
        if (map_transfer_holding(s, id)) invariant_failed("free slot %d still has messages held", id);
        return;
    }
    if (p.id != id) invariant_failed("slot %d holds id %d", id, p.id);
    if (p.in_use != 1) invariant_failed("slot %d in_use = %d", id, p.in_use);
    if (p.peer != nullptr && p.peer->data != static_cast<const void*>(&p.id))
        invariant_failed("slot %d: its peer's user data does not point back at it", id);
    check_range(id, "team", p.team, -1, 1);
    check_vec(id, "pos", p.pos);
    check_vec(id, "eye", p.eye);
    check_vec(id, "vel", p.vel);
    check_vec(id, "forward", p.forward);
    check_vec(id, "strafe", p.strafe);
    check_vec(id, "height", p.height);
    check_range(id, "weapon", p.weapon, 0, kWeaponCount - 1);
    check_range(id, "tool", p.tool, 0, 255);  // any byte a client names; nothing indexes by it
    check_range(id, "alive", p.alive, 0, 1);
    check_range(id, "is_admin", p.is_admin, 0, 1);
    check_range(id, "blocks", p.blocks, 0, kFullBlocks);
    check_range(id, "grenades", p.grenades, 0, kFullGrenades);
    // A blast at point-blank range takes up to 1e9 (blast_damage); a dead
    // player takes no more, so nothing lower can show.
    check_range(id, "health", p.health, -1000000000, kFullHealth);
    check_range(id, "clip_ammo", p.clip_ammo, 0, max_clip());
    check_range(id, "reserve_ammo", p.reserve_ammo, 0, max_reserve());
    check_range(id, "score", p.score, 0, INT32_MAX);
    check_range(id, "kills", p.kills, 0, INT32_MAX);
    check_range(id, "deaths", p.deaths, 0, INT32_MAX);
    // Decays by 3 a second from at most one above the threshold.
    check_range(id, "flood_count", p.flood_count, -2, kFloodThreshold + 1);
    for (int k : {p.move_forward, p.move_backward, p.move_left, p.move_right, p.jump, p.crouch, p.sneak,
                  p.primary_fire, p.airborne, p.wading})
        check_range(id, "key or state flag", k, 0, 1);
    if (std::memchr(p.name, '\0', sizeof p.name) == nullptr) invariant_failed("slot %d: name not terminated", id);
    if (!std::isfinite(p.next_shot_time) || !std::isfinite(p.reload_done_time) || !std::isfinite(p.last_climb_time))
        invariant_failed("slot %d: a timer is not finite", id);

    if (p.team < 0) {
        // Connected and not (or no longer, after a map change) joined: no score.
        if (p.score != 0) invariant_failed("slot %d: not joined, yet score %d", id, p.score);
        return;
    }
    if (p.alive != 0) {
        const WeaponSpec& w = weapon_table[p.weapon];
        if (p.health <= 0) invariant_failed("slot %d: alive with health %d", id, p.health);
        check_range(id, "clip_ammo of the weapon", p.clip_ammo, 0, w.clip_size);
        check_range(id, "reserve_ammo of the weapon", p.reserve_ammo, 0, w.reserve_size);
    }
}

NO_COVERAGE void check_slots(const Server& s) {
    int used = 0;
    for (int id = 0; id < kMaxPlayers; ++id) {
        check_player(s, id);
        const Player& p = s.game.players[id];
        if (p.in_use == 0) continue;
        used += 1;
        if (p.peer == nullptr) continue;
        for (int other = id + 1; other < kMaxPlayers; ++other)
            if (s.game.players[other].in_use != 0 && s.game.players[other].peer == p.peer)
                invariant_failed("slots %d and %d share a peer", id, other);
    }
    if (s.net.player_count != used) invariant_failed("player_count %d but %d slots in use", s.net.player_count, used);
    const Admin& a = s.admin;
    if (a.vote_target != -1 && !in_use(s, a.vote_target))
        invariant_failed("vote on slot %d that is not in use", a.vote_target);
    if (a.voter_count < 0 || a.voter_count > kMaxPlayers) invariant_failed("voter count %d", a.voter_count);
}

NO_COVERAGE void check_game(const Server& s) {
    check_slots(s);
    check_grenades(s);
    check_objectives(s);
}

NO_COVERAGE void check_peers(const Server& s, const ENetPeer* peers, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const ENetPeer& peer = peers[i];
        if (peer.data == nullptr) continue;
        const int id = *static_cast<const int32_t*>(peer.data);
        if (id < 0 || id >= kMaxPlayers || peer.data != static_cast<const void*>(&s.game.players[id].id))
            invariant_failed("peer %zu: user data points outside the slots", i);
        const Player& p = s.game.players[id];
        if (p.in_use == 0) invariant_failed("peer %zu: user data points at free slot %d", i, id);
        if (p.peer != &peer) invariant_failed("peer %zu: user data points at slot %d of another peer", i, id);
    }
}

NO_COVERAGE void check_column(const World& w, uint32_t column) {
    const ColumnStore& st = w.store;
    if (column >= ColumnStore::kColumns) invariant_failed("column %u outside the map", column);
    const uint32_t first = st.table[column];
    if (first == 0 || first >= ColumnStore::kWords) invariant_failed("column %u starts at word %u", column, first);
    const uint8_t* bytes = store_bytes(st);
    uint32_t at = first;  // word of the current span header
    bool first_span = true;
    for (int spans = 0;; ++spans) {
        if (spans > 64 || at + 1 >= ColumnStore::kWords)
            invariant_failed("column %u: span list runs on (span %d at word %u)", column, spans, at);
        const uint8_t* h = bytes + 4u * at;
        const int next = h[kSpanNext], top = h[kSpanTop], top_end = h[kSpanTopEnd], air = h[kSpanAir];
        const bool starts_run = first_span || air < top;
        if (top_end + 1 < top || top_end > 63)
            invariant_failed("column %u: span at word %u has top %d, top end %d", column, at, top, top_end);
        if (starts_run && top_end < top)
            invariant_failed("column %u: span at word %u has an uncoloured top voxel", column, at);
        if (next == 0) {
            if (top > 63) invariant_failed("column %u: not solid at the bottom (top %d)", column, top);
            const uint32_t end = at + static_cast<uint32_t>(top_end - top + 2);
            if (end > ColumnStore::kWords) invariant_failed("column %u ends past the word buffer", column);
            for (uint32_t word = first; word < end; ++word)
                if (!word_in_use(st, word)) invariant_failed("column %u: word %u is marked free", column, word);
            const int size = column_size(bytes + 4u * first);
            if (size != static_cast<int>(4 * (end - first)) || size > 4 * 128)
                invariant_failed("column %u: size %d", column, size);
            return;
        }
        const int below = next - 1 - (top_end - top + 1);
        if (below < 0) invariant_failed("column %u: span at word %u too short (next %d)", column, at, next);
        const uint8_t* n = h + 4 * next;
        const int next_air = n[kSpanAir], next_top = n[kSpanTop];
        if (!(top_end + 1 <= next_air - below && top < next_air && next_air <= next_top))
            invariant_failed("column %u: spans out of order at word %u", column, at);
        at += static_cast<uint32_t>(next);
        first_span = false;
    }
}

NO_COVERAGE void check_columns(const World& w, const uint32_t* columns, size_t count) {
    for (size_t i = 0; i < count; ++i) check_column(w, columns[i]);
}

NO_COVERAGE void check_column_sample(const World& w, uint32_t seed, int count) {
    // Runs of 8 neighbouring columns: their table entries and bytes lie
    // together, where single columns spread over the map would each cost a
    // few cache misses.
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    uint32_t c = 0;
    for (int i = 0; i < count; ++i) {
        if (i % 8 == 0) {
            x = x * 1664525u + 1013904223u;
            c = (x >> 8) % ColumnStore::kColumns;
        }
        check_column(w, c);
        c = (c + 1) % ColumnStore::kColumns;
    }
}

NO_COVERAGE void check_server_invariants(const Server& s, uint32_t sample_seed) {
    check_game(s);
    check_column_sample(s.world, sample_seed, 32);
}

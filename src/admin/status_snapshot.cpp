/*
 * Turns the live game state into one flat record and renders that record as text in two formats.
 * build_status_snapshot copies players, teams, objectives, fair-play totals and frame figures out
 * of the Server. status_json and status_metrics then read nothing from the Server, just the
 * finished record, so they can run apart from the game once it is filled. Both renderers empty the
 * caller's string and build it piece by piece through append, while text such as player and team
 * names goes through an escaping helper for its format. The builder must have filled the record
 * first, because the renderers trust its counts as loop limits.
 */
#include "admin/status_snapshot.h"

#include <enet/enet.h>

#include <cmath>
#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <initializer_list>

#include "core/server.h"

namespace {

// Copies at most max_in bytes and cuts the text to fit the destination, always leaving a
// terminator. A 20-character input into a 16-byte array keeps 15 characters. The input must not be
// null.
template <size_t N>
void copy_text(char (&out)[N], const char* in, size_t max_in) {
    // strnlen stops at max_in, so a fixed-size field filled to its last byte, with no terminator,
    // is not read past its end.
    size_t n = strnlen(in, max_in);
    if (n > N - 1) n = N - 1;
    std::memcpy(out, in, n);
    out[n] = 0;
}

}  // namespace

// Overwrites out in place, so the same record can be filled again and again. Player and objective
// entries past the new counts keep whatever they held before; readers must stop at player_count
// and objective_count.
void build_status_snapshot(const Server& s, const char* server_name, StatusSnapshot& out) {
    const Game& g = s.game;
    copy_text(out.server_name, server_name, sizeof out.server_name - 1);
    out.game_mode = g.game_mode;
    out.cap_limit = g.cap_limit;
    out.uptime_seconds = s.clock.server_clock;
    out.max_players = static_cast<int32_t>(s.net.max_players);
    copy_text(out.public_address, s.fleet.public_address, sizeof out.public_address - 1);
    out.public_port = s.fleet.public_port;
    out.connected = 0;
    out.playing = 0;
    for (int t = 0; t < 2; ++t) {
        StatusTeam& team = out.teams[t];
        copy_text(team.name, s.config.team_name[t], sizeof s.config.team_name[t]);
        // The setting holds blue, green, red.
        team.rgb[0] = s.config.team_colour[t][2];
        team.rgb[1] = s.config.team_colour[t][1];
        team.rgb[2] = s.config.team_colour[t][0];
        team.score = g.team_score[t];
        // The player loop below counts team members up from here, so this has to be zeroed first
        // on every fill.
        team.players = 0;
    }

    out.player_count = 0;
    for (const Player& p : g.players) {
        if (!p.in_use) continue;
        ++out.connected;
        // Slots in use are packed together, so an entry's index is not the player's id; the id is
        // carried in the entry. The array needs room for every slot in use.
        StatusPlayer& sp = out.players[out.player_count++];
        sp.id = p.id;
        // Any value other than 0 or 1 becomes -1, which keeps the index into out.teams valid. Such
        // a client still counts as connected, but not as playing.
        sp.team = p.team == 0 || p.team == 1 ? p.team : -1;
        if (sp.team >= 0) {
            ++out.playing;
            ++out.teams[sp.team].players;
        }
        sp.score = p.score;
        sp.kills = p.kills;
        sp.deaths = p.deaths;
        // ENet keeps roundTripTime in milliseconds. A player without a peer has no connection to
        // measure and reads 0.
        sp.ping_ms = p.peer != nullptr ? static_cast<int32_t>(p.peer->roundTripTime) : 0;
        sp.admin = p.is_admin != 0;
        sp.alive = p.alive != 0;
        sp.pos = p.pos;
        copy_text(sp.name, p.name, sizeof p.name);
        // Sum of the recent counts over the rules, rebuilt on every fill, so it falls again when
        // fairplay_recent reports fewer.
        sp.suspicion = 0;
        for (int r = 0; r < kRuleCount; ++r) {
            const int n = fairplay_recent(s.fairplay, p.id, static_cast<Rule>(r), s.clock.server_clock);
            // The per-rule count is capped to fit 16 bits, but the sum takes the uncapped number:
            // 70000 is stored as 65535 and adds 70000 to suspicion.
            sp.rule_counts[r] = static_cast<uint16_t>(n < 0xFFFF ? n : 0xFFFF);
            sp.suspicion += n;
        }
    }
    out.fairplay_mode = static_cast<int32_t>(s.fairplay.mode);
    for (int r = 0; r < kRuleCount; ++r) {
        out.fairplay_flags[r] = s.fairplay.flags_total[r];
        out.fairplay_refused[r] = s.fairplay.refused_total[r];
    }
    out.fairplay_kicks = s.fairplay.kicks_total;

    // Clamped to the array size, so a larger count in the game state cannot index past
    // out.objectives.
    const uint32_t count = g.objective_count < kMaxObjectives ? g.objective_count : kMaxObjectives;
    out.objective_count = static_cast<int32_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        const Objective& o = g.objectives[i];
        StatusObjective& so = out.objectives[i];
        // Each game mode sets only some of the fields. The reset puts the others back to their
        // defaults, so a carrier or owner from an earlier fill does not linger.
        so = StatusObjective{};
        so.pos = o.position;
        if (g.game_mode == 0) {
            // Capture the flag: intels 0 and 1, then the bases of teams 0 and 1.
            so.kind = i < 2 ? ObjectiveKind::intel : ObjectiveKind::base;
            // Indices 0, 1, 2, 3 give teams 0, 1, 0, 1: the parity is the team for intels and
            // bases alike.
            so.team = static_cast<int32_t>(i % 2);
            if (i < 2) so.carrier = o.owner;
        } else {
            so.kind = ObjectiveKind::territory;
            so.owner = o.owner;
            so.capturing_team = o.capturing_team;
            so.progress = o.progress;
        }
    }
    frame_stats_summary(s, out.frames, kStatusFiguresMaxAge);
}

namespace {

// Declared apart from the definition because GCC does not take the attribute on a function
// definition. It lets the compiler check the arguments against the format, argument 2, starting
// from argument 3.
void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, not what it wrote. A
    // 600-character result therefore appends the 511 characters in the buffer, and an error, which
    // is negative, appends nothing. Keep each call's output under 512 bytes; text of unknown
    // length is added by the escaping helpers instead.
    if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// Names come from clients in their own code page: every byte above 127 is
// read as Latin-1, control characters are escaped, so the document is always
// valid JSON.
void json_string(std::string& out, const char* text) {
    out += '"';
    // Read as unsigned char: where plain char is signed, bytes above 127 would be negative, pass
    // the test for control characters and print as eight hex digits.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
        if (*c == '"' || *c == '\\') {
            out += '\\';
            out += static_cast<char>(*c);
        } else if (*c < 0x20 || *c >= 0x7f) {
            append(out, "\\u%04x", *c);
        } else {
            out += static_cast<char>(*c);
        }
    }
    out += '"';
}

// JSON has no NaN or infinity: a position a client could make odd reads 0.
double or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// Writes one named member without a comma on either side; the caller places the separators.
void json_figures(std::string& out, const char* name, const FrameFigures& f) {
    append(out, "\"%s\":{\"median_ms\":%.3f,\"p99_ms\":%.3f,\"max_ms\":%.3f,\"frames\":%llu}", name,
           or_zero(f.median_ms), or_zero(f.p99_ms), or_zero(f.max_ms), static_cast<unsigned long long>(f.frames));
}

// Writes three bare members without braces, so the caller must have an object open and a comma
// already written if other members came before.
void json_vec(std::string& out, const Vec3& v) {
    append(out, "\"x\":%.2f,\"y\":%.2f,\"z\":%.2f", or_zero(v.x), or_zero(v.y), or_zero(v.z));
}

const char* kind_name(ObjectiveKind k) {
    switch (k) {
    case ObjectiveKind::intel: return "intel";
    case ObjectiveKind::base: return "base";
    default: return "territory";
    }
}

}  // namespace

// Builds the document strictly in order, each section closing its own brackets and leaving the
// comma for the next. The map version comes from the caller because the snapshot is not its
// source.
void status_json(const StatusSnapshot& snap, uint64_t map_version, std::string& out) {
    out.clear();
    out += "{\"server\":{\"name\":";
    json_string(out, snap.server_name);
    append(out,
           ",\"mode\":\"%s\",\"cap_limit\":%d,\"uptime_seconds\":%.1f,\"players\":%d,\"connected\":%d,"
           "\"max_players\":%d",
           snap.game_mode == 0 ? "ctf" : "tc", snap.cap_limit, or_zero(snap.uptime_seconds), snap.playing,
           snap.connected, snap.max_players);
    // With an empty address both address and port are left out, so a reader must treat the two
    // members as optional.
    if (snap.public_address[0] != 0) {
        out += ",\"address\":";
        json_string(out, snap.public_address);
        append(out, ",\"port\":%d", snap.public_port);
    }
    out += "},";
    out += "\"teams\":[";
    for (int t = 0; t < 2; ++t) {
        const StatusTeam& team = snap.teams[t];
        // The comma goes before every element but the first, so an empty or one-element list needs
        // no special case. The same pattern is used for the other lists.
        append(out, "%s{\"id\":%d,\"name\":", t ? "," : "", t);
        json_string(out, team.name);
        append(out, ",\"colour\":\"#%02x%02x%02x\",\"score\":%d,\"players\":%d}", team.rgb[0], team.rgb[1],
               team.rgb[2], team.score, team.players);
    }
    out += "],\"players\":[";
    for (int i = 0; i < snap.player_count; ++i) {
        const StatusPlayer& p = snap.players[i];
        append(out, "%s{\"id\":%d,\"name\":", i ? "," : "", p.id);
        json_string(out, p.name);
        // Ends in a comma because json_vec continues the same object.
        append(out, ",\"team\":%d,\"score\":%d,\"kills\":%d,\"deaths\":%d,\"ping_ms\":%d,\"admin\":%s,\"alive\":%s,",
               p.team, p.score, p.kills, p.deaths, p.ping_ms, p.admin ? "true" : "false",
               p.alive ? "true" : "false");
        json_vec(out, p.pos);
        append(out, ",\"fairplay\":{\"score\":%d", p.suspicion);
        // Rule names are written as keys without escaping, so rule_name must return text that
        // needs none.
        for (int r = 0; r < kRuleCount; ++r) append(out, ",\"%s\":%d", rule_name(static_cast<Rule>(r)), p.rule_counts[r]);
        out += "}}";
    }
    out += "],\"objectives\":[";
    for (int i = 0; i < snap.objective_count; ++i) {
        const StatusObjective& o = snap.objectives[i];
        append(out, "%s{\"index\":%d,\"kind\":\"%s\",", i ? "," : "", i, kind_name(o.kind));
        // The members depend on the kind. Each branch ends in a comma, since the position follows
        // in all three.
        if (o.kind == ObjectiveKind::territory)
            append(out, "\"owner\":%d,\"capturing_team\":%d,\"progress\":%.3f,", o.owner, o.capturing_team,
                   or_zero(o.progress));
        else if (o.kind == ObjectiveKind::intel)
            append(out, "\"team\":%d,\"carrier\":%d,", o.team, o.carrier);
        else
            append(out, "\"team\":%d,", o.team);
        json_vec(out, o.pos);
        out += '}';
    }
    out += "],\"frames\":{";
    json_figures(out, "last_minute", snap.frames.last_minute);
    out += ',';
    json_figures(out, "since_start", snap.frames.since_start);
    const FrameStatsSummary& f = snap.frames;
    append(out,
           "},\"counters\":{\"joins\":%llu,\"kicks\":%llu,\"bans\":%llu,\"kills\":%llu,\"deaths\":%llu,"
           "\"map_edits\":%llu,\"map_transfers\":%llu,\"bytes_sent\":%llu,\"bytes_received\":%llu},",
           static_cast<unsigned long long>(f.joins), static_cast<unsigned long long>(f.kicks),
           static_cast<unsigned long long>(f.bans), static_cast<unsigned long long>(f.kills),
           static_cast<unsigned long long>(f.deaths), static_cast<unsigned long long>(f.map_edits),
           static_cast<unsigned long long>(f.map_transfers), static_cast<unsigned long long>(f.bytes_sent),
           static_cast<unsigned long long>(f.bytes_received));
    append(out, "\"fairplay\":{\"mode\":\"%s\",\"kicks\":%llu",
           fairplay_mode_name(static_cast<FairPlayMode>(snap.fairplay_mode)),
           static_cast<unsigned long long>(snap.fairplay_kicks));
    // The word serves as the JSON key and, by its first letter, as the selector of the array.
    // Another word added here would need its own test, as anything not starting with f reads the
    // refused totals.
    for (const char* part : {"flags", "refused"}) {
        const uint64_t* v = part[0] == 'f' ? snap.fairplay_flags : snap.fairplay_refused;
        append(out, ",\"%s\":{", part);
        for (int r = 0; r < kRuleCount; ++r)
            append(out, "%s\"%s\":%llu", r ? "," : "", rule_name(static_cast<Rule>(r)),
                   static_cast<unsigned long long>(v[r]));
        out += '}';
    }
    out += "},";
    append(out, "\"map\":{\"version\":%llu,\"width\":512,\"height\":512}}\n",
           static_cast<unsigned long long>(map_version));
}

namespace {

// Label values: backslash, quote and line break are escaped; other control
// characters become '?'; bytes above 127 are read as Latin-1 and written as
// UTF-8, which the format requires.
void label_value(std::string& out, const char* text) {
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
        if (*c == '\\' || *c == '"') {
            out += '\\';
            out += static_cast<char>(*c);
        } else if (*c == '\n') {
            // Writes the two characters backslash and n; a real line break would end the sample
            // line in the middle of the label.
            out += "\\n";
        } else if (*c < 0x20 || *c == 0x7f) {
            out += '?';
        } else if (*c >= 0x80) {
            // Splits the byte into a two-byte UTF-8 sequence, top two bits first, low six bits
            // second: 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xc0 | (*c >> 6));
            out += static_cast<char>(0x80 | (*c & 0x3f));
        } else {
            out += static_cast<char>(*c);
        }
    }
}

// Writes a whole metric with one unlabelled sample. The cast matches %llu on platforms where
// uint64_t is unsigned long.
void counter(std::string& out, const char* name, const char* help, uint64_t value) {
    append(out, "# HELP %s %s\n# TYPE %s counter\n%s %llu\n", name, help, name, name,
           static_cast<unsigned long long>(value));
}

}  // namespace

// Writes the Prometheus text format: each metric's HELP and TYPE lines come once, ahead of its
// samples, which is why they stand outside the loops over teams and rules.
void status_metrics(const StatusSnapshot& snap, std::string& out) {
    out.clear();
    out += "# HELP vxg_players Players on each team.\n# TYPE vxg_players gauge\n";
    for (int t = 0; t < 2; ++t) {
        append(out, "vxg_players{team=\"%d\",name=\"", t);
        label_value(out, snap.teams[t].name);
        append(out, "\"} %d\n", snap.teams[t].players);
    }
    append(out, "# HELP vxg_players_connected Connected clients, joined or not.\n"
                "# TYPE vxg_players_connected gauge\nvxg_players_connected %d\n",
           snap.connected);
    append(out, "# HELP vxg_player_slots Player limit.\n# TYPE vxg_player_slots gauge\nvxg_player_slots %d\n",
           snap.max_players);
    out += "# HELP vxg_team_score Score of each team this round.\n# TYPE vxg_team_score gauge\n";
    for (int t = 0; t < 2; ++t) append(out, "vxg_team_score{team=\"%d\"} %d\n", t, snap.teams[t].score);

    const FrameStatsSummary& f = snap.frames;
    counter(out, "vxg_joins_total", "Clients admitted to a player slot, on a team yet or not.", f.joins);
    counter(out, "vxg_kicks_total", "Players kicked.", f.kicks);
    counter(out, "vxg_bans_total", "Players banned.", f.bans);
    counter(out, "vxg_kills_total", "Players killed by an enemy's hit or grenade.", f.kills);
    counter(out, "vxg_deaths_total", "Player deaths of any cause.", f.deaths);
    counter(out, "vxg_map_edits_total", "Blocks built or removed.", f.map_edits);
    counter(out, "vxg_map_transfers_total", "Map transfers sent.", f.map_transfers);
    counter(out, "vxg_received_bytes_total", "Bytes received by the game host.", f.bytes_received);
    counter(out, "vxg_sent_bytes_total", "Bytes sent by the game host.", f.bytes_sent);

    out += "# HELP vxg_frame_work_seconds Work time of a frame, without its sleep.\n"
           "# TYPE vxg_frame_work_seconds histogram\n";
    // The snapshot holds a separate count per bucket, while the format wants each bucket to
    // include all smaller ones. Counts of 5, 3 and 2 are written as 5, 8 and 10.
    uint64_t cumulative = 0;
    for (int b = 0; b < kFrameHistogramBuckets; ++b) {
        cumulative += f.histogram[b];
        // The last bucket takes everything above the final bound, so it is labelled +Inf and no
        // bound is looked up for it. The other bounds are in milliseconds and the metric in
        // seconds: 16 would be written as 0.016.
        if (b == kFrameHistogramBuckets - 1)
            append(out, "vxg_frame_work_seconds_bucket{le=\"+Inf\"} %llu\n",
                   static_cast<unsigned long long>(cumulative));
        else
            append(out, "vxg_frame_work_seconds_bucket{le=\"%g\"} %llu\n", kFrameHistogramBoundsMs[b] / 1000.0,
                   static_cast<unsigned long long>(cumulative));
    }
    // The count reuses the running total, so it always equals the +Inf bucket, as the format
    // demands.
    append(out, "vxg_frame_work_seconds_sum %.6f\nvxg_frame_work_seconds_count %llu\n",
           or_zero(f.work_seconds_total), static_cast<unsigned long long>(cumulative));

    for (const char* part : {"flags", "refused"}) {
        const bool flags = part[0] == 'f';
        const uint64_t* v = flags ? snap.fairplay_flags : snap.fairplay_refused;
        append(out, "# HELP vxg_fairplay_%s_total %s\n# TYPE vxg_fairplay_%s_total counter\n", part,
               flags ? "Fair-play rule flags (at most one a second per player and rule)."
                     : "Reports refused by a fair-play rule (modes refuse and kick).",
               part);
        for (int r = 0; r < kRuleCount; ++r)
            append(out, "vxg_fairplay_%s_total{rule=\"%s\"} %llu\n", part, rule_name(static_cast<Rule>(r)),
                   static_cast<unsigned long long>(v[r]));
    }
    counter(out, "vxg_fairplay_kicks_total", "Players kicked by fair play.", snap.fairplay_kicks);
    int suspects = 0;
    // The comparison adds 1 or 0, so this counts players with at least one recent flag, not the
    // flags themselves. Being a gauge over the players in the snapshot, it drops when one of them
    // leaves.
    for (int i = 0; i < snap.player_count; ++i) suspects += snap.players[i].suspicion > 0;
    append(out, "# HELP vxg_fairplay_suspects Players with a fair-play flag in the last minutes.\n"
                "# TYPE vxg_fairplay_suspects gauge\nvxg_fairplay_suspects %d\n",
           suspects);
    append(out, "# HELP vxg_uptime_seconds Seconds since the server started.\n"
                "# TYPE vxg_uptime_seconds gauge\nvxg_uptime_seconds %.1f\n",
           or_zero(snap.uptime_seconds));
}

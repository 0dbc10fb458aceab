/*
 * Judges hits, movement and builds against samples of where players stood over the last moments,
 * and keeps a per-player tally of what fails. The per-frame pass and the spawn, look, shot and
 * edit recorders fill the state in `s.fairplay`; the decision functions read it, so they judge
 * only what was recorded before them. A failed rule goes through one path: it is counted, logged,
 * passed to the script hook and, in kick mode, weighed for a kick. That path can remove the
 * player, so callers look at the slot again before going on. With the mode off, decisions allow
 * the report and recorders do nothing.
 */
#include "fairplay/fairplay.h"

#include <enet/enet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/fixed_text.h"
#include "core/server.h"
#include "game/events.h"
#include "game/outbox.h"
#include "game/player_state.h"
#include "game/weapons.h"

namespace {

constexpr int kShotgunPellets = 8;  // one shotgun round may hit with each of its pellets

// Numbers whole minutes of server time, so 125.0 s is minute 2. Suspicion buckets are stored and
// looked up under this number.
int64_t minute_of(ServerTime t) { return static_cast<int64_t>(std::floor(t / 60.0)); }

// In flag mode a failed rule is still counted and logged, but the report goes through.
bool acting(const FairPlay& f) { return f.mode == FairPlayMode::refuse || f.mode == FairPlayMode::kick; }

// The link lost reliable packets over its last few seconds (ENet's mean).
bool link_lossy(const Player& p) { return p.peer != nullptr && p.peer->packetLoss > 0; }

// The stretch of past time that the client may have been seeing when it acted, taken from its own
// connection. Without a peer, round trip and variance count as 0.
LagWindow window_of(const Server& s, const Player& p) {
    const uint32_t rtt = p.peer != nullptr ? p.peer->roundTripTime : 0;
    const uint32_t var = p.peer != nullptr ? p.peer->roundTripTimeVariance : 0;
    return lag_window(s.clock.server_clock, rtt, var, link_lossy(p));
}

// "(x, y, z)", as "(%.*f, %.*f, %.*f)" writes it.
void put_vec(FixedText& t, Vec3 v, int decimals) {
    text_put(t, "(");
    text_put_fixed(t, v.x, decimals);
    text_put(t, ", ");
    text_put_fixed(t, v.y, decimals);
    text_put(t, ", ");
    text_put_fixed(t, v.z, decimals);
    text_put(t, ")");
}

// Seconds the player's reports were lately held up by a lost packet.
double held_reports(const FairPlay& f, int id, ServerTime now) {
    // The held time is not cleared when it runs out; it just stops being read once `held_until`
    // has passed.
    const FairPlayPlayer& fp = f.players[id];
    return now <= fp.held_until ? fp.held : 0.0;
}

// A hit that failed sight: a strike, and whether the strikes make a fault.
bool sight_struck_out(FairPlayPlayer& fp, ServerTime now) {
    EventTimes& e = fp.sight_strikes;
    // `next` is the slot to be written next, so the newest entry lies one before it; adding
    // kEventRing - 1 keeps the index from going negative when `next` is 0. With no entry yet,
    // -1e18 lets the first strike count at once.
    const ServerTime last = e.count > 0 ? e.times[(e.next + kEventRing - 1) % kEventRing] : -1e18;
    // Failures closer together than the gap add no new strike, so a burst of hits weighs as one.
    // Such a failure can still return true when earlier strikes in the window are enough.
    if (now - last >= kSightStrikeGap) events_add(e, now);
    return events_since(e, now - kSightStrikeWindow) >= kSightStrikes;
}

uint32_t rtt_of(const Player& p) { return p.peer != nullptr ? p.peer->roundTripTime : 0; }

void reset_player(FairPlay& f, int id, const void* peer) {
    FairPlayPlayer& fp = f.players[id];
    // The life number outlasts the wipe and goes up by one, so samples of the slot's former player
    // cannot pass for the new one's. It also leaves `life` non-zero, which fairplay_frame takes as
    // a slot already set up.
    const uint32_t life = fp.life + 1;
    fp = FairPlayPlayer{};
    fp.life = life;
    fp.peer = peer;
    history_clear(f.history.players[id]);
}

// Counted only where the mode acts on it.
void refused(FairPlay& f, Rule rule) {
    if (acting(f) && fairplay_rule_acts(rule)) f.refused_total[static_cast<int>(rule)] += 1;
}

// Flags of the rules that act, over the last minutes: what a kick weighs.
int acting_score(const FairPlay& f, int player, ServerTime now) {
    int n = 0;
    for (int r = 0; r < kRuleCount; ++r)
        if (fairplay_rule_acts(static_cast<Rule>(r))) n += fairplay_recent(f, player, static_cast<Rule>(r), now);
    return n;
}

void kick_for(Server& s, int id) {
    FairPlay& f = s.fairplay;
    FairPlayPlayer& fp = f.players[id];
    // Several rules can push the score over the limit before the removal is through; the latch
    // keeps it to one message and one count. Only reset_player clears it, when the slot's
    // connection changes.
    if (fp.kicked != 0) return;
    fp.kicked = 1;
    char rules[96] = {};
    for (int r = 0; r < kRuleCount; ++r) {
        if (!fairplay_rule_acts(static_cast<Rule>(r)) ||
            fairplay_recent(f, id, static_cast<Rule>(r), s.clock.server_clock) == 0)
            continue;
        // strncat takes the number of characters to append, not the buffer size, hence the room
        // left less one for the terminator. A list that is too long is cut.
        if (rules[0] != 0) std::strncat(rules, ", ", sizeof rules - std::strlen(rules) - 1);
        std::strncat(rules, rule_name(static_cast<Rule>(r)), sizeof rules - std::strlen(rules) - 1);
    }
    ChatMessageMsg m;
    m.player_id = kNoPlayer;
    m.kind = 3;
    std::snprintf(m.text, sizeof m.text, "Kicked by fair play: %s", rules);
    say_to_player(s, id, m);
    log_write(s.log, "FAIRPLAY", "player %d (%s) kicked: score %d, rules %s", id, s.game.players[id].name,
              acting_score(f, id, s.clock.server_clock), rules);
    f.kicks_total += 1;
    say_removal(s, id, 1);
}

// A rule fired for `id`: counted (once a second per rule), logged with its
// evidence, handed to the scripts' hook, and judged for a kick. The evidence
// is written only for a flag that counts: most repeats within the second are
// not, and formatting it is most of what a flagged report costs.
template <class Evidence>
void suspect(Server& s, int id, Rule rule, Evidence&& evidence) {
    FairPlay& f = s.fairplay;
    const ServerTime now = s.clock.server_clock;
    FairPlayPlayer& fp = f.players[id];
    const int r = static_cast<int>(rule);
    // `last_counted` starts at 0, so without the test on `total` a first flag within the first
    // second of the server clock would be dropped. A repeat that returns here reaches neither the
    // hook nor the kick check.
    if (fp.suspicion.total[r] != 0 && now - fp.suspicion.last_counted[r] < 1.0) return;
    fp.suspicion.last_counted[r] = now;
    fp.suspicion.total[r] += 1;
    const int64_t minute = minute_of(now);
    // The buckets form a ring over minutes: with five of them, minute 7 uses bucket 2, which last
    // held minute 2. The old counts are cleared only when the bucket is taken for a new minute, so
    // readers must check the stored minute.
    const int b = static_cast<int>(minute % kSuspicionMinutes);
    if (fp.suspicion.minute[b] != minute) {
        fp.suspicion.minute[b] = minute;
        for (uint16_t& c : fp.suspicion.counts[b]) c = 0;
    }
    // Stops at the top of the 16-bit range; wrapping to 0 would wipe the player's score for that
    // minute.
    if (fp.suspicion.counts[b][r] < 0xFFFF) fp.suspicion.counts[b][r] += 1;
    f.flags_total[r] += 1;
    char ev[200];
    // Written even when no log is open, because the script hook receives the same text.
    evidence(ev, sizeof ev);
    const Player& p = s.game.players[id];
    if (s.log.file != nullptr) {
        char line[320];
        FixedText t = fixed_text(line, sizeof line);
        text_put(t, "player ");
        text_put_int(t, id);
        text_put(t, " (");
        text_put(t, p.name);
        text_put(t, ") rule ");
        text_put(t, rule_name(rule));
        text_put(t, " at ");
        text_put_fixed(t, now, 3);
        text_put(t, " s, rtt ");
        text_put_int(t, rtt_of(p));
        text_put(t, " ms: ");
        text_put(t, ev);
        log_write(s.log, "FAIRPLAY", "%s", line);
    }
    event_suspect(s, id, r, ev);
    if (!p.in_use) return;  // the hook removed him
    // Weighs the acting rules together: with a limit of 10, six aim flags and four speed flags in
    // the recent minutes are enough. A flight flag gets here too but adds nothing to this score.
    if (f.mode == FairPlayMode::kick && acting_score(f, id, now) >= f.kick_score) kick_for(s, id);
}

}  // namespace

const char* fairplay_mode_name(FairPlayMode m) {
    switch (m) {
        case FairPlayMode::off: return "off";
        case FairPlayMode::flag: return "flag";
        case FairPlayMode::refuse: return "refuse";
        case FairPlayMode::kick: return "kick";
    }
    return "?";
}

bool fairplay_rule_acts(Rule r) {
    // Flight counts and shows only: half hours of 32 honest bots over the
    // three simulated links still drew flags of it (bodies unsupported for
    // 3 to 4 s while they climbed or hung over a pit), and a rule that acts
    // must leave honest players untouched.
    return r != Rule::flight;
}

bool fairplay_mode_parse(const char* text, FairPlayMode& out) {
    // Compares with the names fairplay_mode_name prints, so reading and printing cannot drift
    // apart. The match is exact, including case, and `out` keeps its value when nothing fits.
    for (FairPlayMode m : {FairPlayMode::off, FairPlayMode::flag, FairPlayMode::refuse, FairPlayMode::kick})
        if (std::strcmp(text, fairplay_mode_name(m)) == 0) {
            out = m;
            return true;
        }
    return false;
}

// Replaces the mode and the limits only. History, suspicion and totals stay, so a config load does
// not clear a player's score.
void fairplay_configure(Server& s) {
    FairPlay& f = s.fairplay;
    const Config& c = s.config;
    f.mode = static_cast<FairPlayMode>(c.fairplay_mode);
    f.kick_score = c.fairplay_kick_score;
    f.limits.aim_degrees = static_cast<float>(c.fairplay_aim_degrees);
    f.limits.snap_degrees = static_cast<float>(c.fairplay_snap_degrees);
    f.limits.speed_percent = static_cast<float>(c.fairplay_speed_percent);
    // The setting is in milliseconds and the rule works in seconds: 1500 becomes 1.5.
    f.limits.air_seconds = static_cast<float>(c.fairplay_air_ms) / 1000.0f;
    f.limits.reach = static_cast<float>(c.fairplay_reach);
}

// Counts flight as well, so this score can be higher than the one acting_score weighs for a kick.
int fairplay_score(const FairPlay& f, int player, ServerTime now) {
    int n = 0;
    for (int r = 0; r < kRuleCount; ++r) n += fairplay_recent(f, player, static_cast<Rule>(r), now);
    return n;
}

int fairplay_recent(const FairPlay& f, int player, Rule rule, ServerTime now) {
    const Suspicion& sp = f.players[player].suspicion;
    // Accepts the current minute and the four before it: in minute 7, buckets marked 3 to 7. Older
    // buckets may still hold counts, as nothing clears them until they are reused. The current
    // minute is only partly over, so the span covered is between four and five minutes.
    const int64_t minute = minute_of(now);
    int n = 0;
    for (int b = 0; b < kSuspicionMinutes; ++b)
        if (sp.minute[b] > minute - kSuspicionMinutes && sp.minute[b] <= minute)
            n += sp.counts[b][static_cast<int>(rule)];
    return n;
}

void fairplay_frame(Server& s) {
    FairPlay& f = s.fairplay;
    if (f.mode == FairPlayMode::off) return;
    const ServerTime now = s.clock.server_clock;
    for (int i = 0; i < kMaxPlayers; ++i) {
        const Player& p = s.game.players[i];
        FairPlayPlayer& fp = f.players[i];
        // A different peer in the same slot means another connection, even if no frame saw the
        // slot empty between the two.
        if (!player_connected(p) || fp.peer != static_cast<const void*>(p.peer)) {
            // Resets only when something is left to clear. Otherwise an empty slot would be wiped,
            // and its life number raised, on every frame.
            if (fp.peer != nullptr || fp.life == 0 || f.history.players[i].count != 0)
                reset_player(f, i, player_connected(p) ? p.peer : nullptr);
            if (!player_connected(p)) continue;
        }
        const bool alive = player_alive(p);
        // Catches a spawn by the change from dead to alive. After fairplay_spawn `was_alive` is
        // already 1, so the same spawn does not start two lives.
        if (alive && fp.was_alive == 0) {
            fp.life += 1;  // a spawn: what came before is another life
            fp.unsupported_since = -1.0;
        }
        fp.was_alive = alive ? 1 : 0;
        // The dead leave no samples, so history holds only places where the player was alive.
        if (!alive) continue;
        HistorySample h;
        h.time = now;
        h.pos = p.pos;
        h.eye = p.eye;
        h.forward = p.forward;
        h.life = fp.life;
        h.alive = 1;
        h.crouch = p.crouch != 0;
        h.supported = body_supported(s.world, p.pos, p.crouch != 0) ? 1 : 0;
        PlayerHistory& ph = f.history.players[i];
        history_push(ph, h);
        // Near a block edited lately the client's map may still hold a floor.
        const float feet = p.pos.z + (p.crouch != 0 ? 1.35f : 2.25f);
        // Z grows downward, so the feet are at a larger z than the position. Standing at z 40 puts
        // them at 42.25, and edits from 41.25 to 46.25 within 2 columns count. Such an edit
        // restarts the unsupported time, just as real support does.
        if (h.supported != 0 || recent_edit_near(f.edits, p.pos.x, p.pos.y, 2.0f, feet - 1.0f, feet + 4.0f, now - kEditGrace)) {
            fp.unsupported_since = -1.0;
            continue;
        }
        // Stamped on the first unsupported frame only; later frames measure from it, and -1 marks
        // a supported body.
        if (fp.unsupported_since < 0.0) fp.unsupported_since = now;
        const HistorySample* then = history_oldest_since(ph, now - 1.0);
        // Positive when the body has sunk: from z 40.0 to 43.5 is 3.5. With no sample to compare,
        // it counts as not having sunk.
        const float descended = then != nullptr ? p.pos.z - then->pos.z : 0.0f;
        if (!flight_rule_passes(now - fp.unsupported_since, descended, f.limits)) {
            // The rule fails again on each frame the body stays up; suspect thins that to one flag
            // a second.
            suspect(s, i, Rule::flight, [&](char* ev, size_t n) {
                std::snprintf(ev, n,
                              "unsupported %.2f s at (%.2f, %.2f, %.2f), descended %.2f in the last second, velocity "
                              "(%.3f, %.3f, %.3f), crouch %d",
                              now - fp.unsupported_since, p.pos.x, p.pos.y, p.pos.z, descended, p.vel.x, p.vel.y,
                              p.vel.z, p.crouch);
            });
        }
    }
}

bool fairplay_hit(Server& s, int shooter_id, int target_id, int kind) {
    FairPlay& f = s.fairplay;
    if (f.mode == FairPlayMode::off) return true;
    const Player& shooter = s.game.players[shooter_id];
    const Player& target = s.game.players[target_id];
    const ServerTime now = s.clock.server_clock;
    // The shooter's delay sets the window, since he aimed at the target where his own client still
    // showed it.
    const LagWindow window = window_of(s, shooter);
    const PlayerHistory& th = f.history.players[target_id];
    bool pass = true;
    auto evidence = [&](const char* what) {
        // `what` is a parameter of the outer lambda and is gone once that returns, so it is
        // copied. The rest are locals of fairplay_hit, which outlive the suspect call, and
        // references to them are enough.
        return [&, what](char* ev, size_t n) {
            FixedText t = fixed_text(ev, n);
            text_put(t, what);
            text_put(t, ": target ");
            text_put_int(t, target_id);
            text_put(t, " kind ");
            text_put_int(t, kind);
            text_put(t, ", eye ");
            put_vec(t, shooter.eye, 2);
            text_put(t, ", look ");
            put_vec(t, shooter.forward, 3);
            text_put(t, ", target ");
            put_vec(t, target.pos, 2);
            text_put(t, ", window ");
            text_put_fixed(t, (window.to - window.from) * 1000.0, 0);
            text_put(t, " ms");
        };
    };
    // A script's on_suspect may remove either player: then there is nothing
    // more to judge, and nothing to deal.
    auto gone = [&] { return !shooter.in_use || !player_alive(target); };
    // The order matters: sight_struck_out records a strike, so it must run only after the sight
    // rule has failed. Until there are enough strikes, a hit without sight draws no flag and is
    // not held against the shot.
    if (!sight_rule_passes(s.world, f.edits, shooter.eye, th, window, &f.history.players[shooter_id]) &&
        sight_struck_out(f.players[shooter_id], now)) {
        suspect(s, shooter_id, Rule::sight, evidence("no line of sight"));
        refused(f, Rule::sight);
        pass = pass && !fairplay_rule_acts(Rule::sight);
        if (gone()) return false;
    }
    // Also fails when fairplay_look noted a snap within the last kSnapSeconds, however well the
    // look now fits the target.
    if (!aim_rule_passes(shooter.eye, shooter.forward, th, kind, window, f.limits) ||
        now - f.players[shooter_id].snap_at <= kSnapSeconds) {
        suspect(s, shooter_id, Rule::aim, evidence("aim outside tolerance or snapped"));
        refused(f, Rule::aim);
        // A rule that does not act leaves `pass` as it was; one that does turns it false for good,
        // and the later rules still run so that their flags are counted too.
        pass = pass && !fairplay_rule_acts(Rule::aim);
        if (gone()) return false;
    }
    if (kind != 4) {
        FairPlayPlayer& fp = f.players[shooter_id];
        // The hit is added before counting, so `hits` includes this one. Hits of kind 4 are left
        // out of the comparison with shots.
        events_add(fp.hits, now);
        const int hits = events_since(fp.hits, now - kRateWindow);
        const int shots = events_since(fp.shots, now - kRateWindow);
        // Depends on the weapon in hand now. With the shotgun, 3 rounds may account for 24 hits;
        // with any other weapon, for 3.
        const int per_shot = shooter.weapon == kWeaponShotgun ? kShotgunPellets : 1;
        if (!rate_rule_passes(hits, shots, per_shot)) {
            suspect(s, shooter_id, Rule::rate, [&](char* ev, size_t n) {
                FixedText t = fixed_text(ev, n);
                text_put_int(t, hits);
                text_put(t, " hits and ");
                text_put_int(t, shots);
                text_put(t, " shots in ");
                text_put_fixed(t, kRateWindow, 1);
                text_put(t, " s, weapon ");
                text_put_int(t, shooter.weapon);
            });
            refused(f, Rule::rate);
            pass = pass && !fairplay_rule_acts(Rule::rate);
        }
    }
    if (gone()) return false;  // kicked just now
    // In flag mode a failed hit still returns true and is dealt.
    return pass || !acting(f);
}

bool fairplay_position(Server& s, int player, Vec3 pos) {
    FairPlay& f = s.fairplay;
    if (f.mode == FairPlayMode::off) return true;
    const Player& p = s.game.players[player];
    // Reports from the dead are not judged and do not touch `last_report`.
    if (!player_alive(p)) return true;
    bool pass = true;
    if (!in_world(pos)) {
        suspect(s, player, Rule::out_of_world, [&](char* ev, size_t n) {
            std::snprintf(ev, n, "position (%.2f, %.2f, %.2f) outside the map", pos.x, pos.y, pos.z);
        });
        refused(f, Rule::out_of_world);
        pass = false;
        if (!p.in_use) return false;
    }
    const PlayerHistory& h = f.history.players[player];
    FairPlayPlayer& rp = f.players[player];
    const ServerTime now = s.clock.server_clock;
    // A negative `last_report` means no report since the join or the last spawn, so there is no
    // gap to measure.
    if (rp.last_report >= 0.0) {
        const double wait = speed_held_seconds(now - rp.last_report);
        // The position held before the wait may stand for a second of history.
        if (wait > 0.0 && (now > rp.held_until || wait > rp.held)) {
            rp.held = wait;
            rp.held_until = now + kSpeedWindow + kReportEvery;
        }
    }
    // Must come after the gap is measured, or the wait would always be zero. It is set even when
    // the report is refused below, since the gap is about arrival and not about acceptance.
    rp.last_report = now;
    const double held = held_reports(f, player, now);
    if (!speed_rule_passes(h, pos, s.clock.server_clock, f.limits, held)) {
        suspect(s, player, Rule::speed, [&](char* ev, size_t n) {
            const HistorySample* then = history_oldest_since(h, s.clock.server_clock - kSpeedWindow);
            std::snprintf(ev, n, "position (%.2f, %.2f, %.2f), %.2f s after (%.2f, %.2f, %.2f), held %.2f s", pos.x,
                          pos.y, pos.z, then != nullptr ? s.clock.server_clock - then->time : 0.0,
                          then ? then->pos.x : 0.0f, then ? then->pos.y : 0.0f, then ? then->pos.z : 0.0f, held);
        });
        refused(f, Rule::speed);
        pass = false;
        if (!p.in_use) return false;
    }
    // A body held up without support: its reports are answered until it falls.
    const FairPlayPlayer& fp = f.players[player];
    // As z grows downward, `pos.z <= p.pos.z` picks reports that do not sink. The flags for flight
    // come from fairplay_frame; here nothing is flagged, and the outcome follows
    // fairplay_rule_acts, which leaves flight out.
    if (fp.unsupported_since >= 0.0 &&
        s.clock.server_clock - fp.unsupported_since > static_cast<double>(f.limits.air_seconds) && pos.z <= p.pos.z) {
        const HistorySample* then = history_oldest_since(h, s.clock.server_clock - 1.0);
        const float descended = then != nullptr ? pos.z - then->pos.z : 0.0f;
        if (descended < kFlightDescentMin) {
            refused(f, Rule::flight);
            pass = pass && !fairplay_rule_acts(Rule::flight);
        }
    }
    if (!s.game.players[player].in_use) return false;
    return pass || !acting(f);
}

bool fairplay_build(Server& s, int player, int x, int y, int z) {
    FairPlay& f = s.fairplay;
    if (f.mode == FairPlayMode::off) return true;
    const Player& p = s.game.players[player];
    const LagWindow window = window_of(s, p);
    if (reach_rule_passes(f.history.players[player], p.eye, x, y, z, window, f.limits)) return true;
    // Put back lately: the client had not yet heard where the server holds it.
    const FairPlayPlayer& fp = f.players[player];
    // A second chance, measured from the claimed place. The put-back must fall within the lag
    // window, the claim must lie near the server's position, and the voxel must be in reach of the
    // claim. Without the limit on the claim's distance, a claim far away would justify building
    // there.
    const Vec3 c = fp.put_back_claim;
    const float dx = c.x - p.pos.x, dy = c.y - p.pos.y, dz = c.z - p.pos.z;
    // Measured to the middle of the voxel: x 10 with a claim at 8.0 gives 2.5. Lengths are
    // compared squared, which spares the square roots.
    const float bx = static_cast<float>(x) + 0.5f - c.x, by = static_cast<float>(y) + 0.5f - c.y,
                bz = static_cast<float>(z) + 0.5f - c.z;
    if (fp.put_back_time >= window.from && dx * dx + dy * dy + dz * dz <= kPutBackClaimMax * kPutBackClaimMax &&
        bx * bx + by * by + bz * bz <= f.limits.reach * f.limits.reach)
        return true;
    suspect(s, player, Rule::reach, [&](char* ev, size_t n) {
        std::snprintf(ev, n, "build at (%d, %d, %d) from eye (%.2f, %.2f, %.2f)", x, y, z, p.eye.x, p.eye.y, p.eye.z);
    });
    refused(f, Rule::reach);
    if (!s.game.players[player].in_use) return false;
    // Flag mode lets the build through with its flag; refuse and kick turn it down.
    return !acting(f);
}

void fairplay_spawn(Server& s, int player) {
    if (s.fairplay.mode == FairPlayMode::off) return;
    FairPlayPlayer& fp = s.fairplay.players[player];
    fp.life += 1;
    fp.was_alive = 1;  // the frame need not see a death to know
    fp.unsupported_since = -1.0;
    // Forgets the report times, so that the pause before the spawn is not taken for a held-up
    // report and granted to the speed rule. Suspicion and sight strikes carry over into the new
    // life.
    fp.last_report = -1.0;
    fp.held = 0.0;
    fp.held_until = -1.0;
    history_clear(s.fairplay.history.players[player]);  // its samples are of the place before
}

void fairplay_look(Server& s, int player, Vec3 before) {
    if (s.fairplay.mode == FairPlayMode::off) return;
    FairPlayPlayer& fp = s.fairplay.players[player];
    const Vec3 look = s.game.players[player].forward;
    // Compared with the look he reported last, not one the server set (a spawn).
    const bool reported = before.x == fp.look.x && before.y == fp.look.y && before.z == fp.look.z;
    // Only notes the time and raises no flag; fairplay_hit reads it when a hit follows.
    if (reported && !snap_rule_passes(before, look, s.fairplay.limits)) fp.snap_at = s.clock.server_clock;
    // Stored whether or not the turn was judged, so that the next report has a look to compare
    // with.
    fp.look = look;
}

void fairplay_put_back(Server& s, int player, Vec3 claimed) {
    if (s.fairplay.mode == FairPlayMode::off) return;
    FairPlayPlayer& fp = s.fairplay.players[player];
    // One claim is kept per player, and a newer one replaces it.
    fp.put_back_claim = claimed;
    fp.put_back_time = s.clock.server_clock;
}

void fairplay_shot(Server& s, int player) {
    if (s.fairplay.mode == FairPlayMode::off) return;
    // The rate rule sets these against hits, so a round has to be recorded before its hits are
    // judged, or they would lack a shot to account for them.
    events_add(s.fairplay.players[player].shots, s.clock.server_clock);
}

void fairplay_edit(Server& s, int x, int y, int z) {
    if (s.fairplay.mode == FairPlayMode::off) return;
    // The sight and flight rules consult these edits, as a client may still be acting on the map
    // from before the change.
    recent_edit_add(s.fairplay.edits, x, y, z, s.clock.server_clock);
}

void fairplay_edit_box(Server& s, int x0, int y0, int z0, int x1, int y1, int z1) {
    if (s.fairplay.mode == FairPlayMode::off) return;
    recent_edit_add_box(s.fairplay.edits, x0, y0, z0, x1, y1, z1, s.clock.server_clock);
}

/*
 * Runs the territory mode: lays out the row, moves capture progress and decides when the round is
 * won. tc_reset sizes the row from the map's land and hands out the owners. From then on
 * tc_on_players_updated counts the players near each territory, turns the counts into a signed
 * rate, advances progress by it and tests for captures. That order matters, since each step reads
 * what the one before left in the Objective. team_score holds the number of territories a team
 * owns, so a change of owner has to change the scores with it.
 */
#include "game/tc.h"

#include <cmath>

#include "core/server.h"
#include "game/ctf.h"
#include "game/player_ops.h"
#include "game/player_state.h"
#include "game/events.h"
#include "game/outbox.h"

namespace {

constexpr int kNeutral = 2;
constexpr float kNearRange = 16.0f;
// With a lead of one player a capture takes 20 seconds, with a lead of four 5 seconds.
constexpr float kProgressPerPlayerSecond = 0.05f;
constexpr int kSpawnSquare = 64;
constexpr int kSpawnOffset = 32;

uint32_t territory_count(const Game& g) {
    return g.objective_count <= kMaxObjectives ? g.objective_count : kMaxObjectives;
}

void send_objective_update(Server& s, int index) {
    const Objective& t = s.game.objectives[index];
    ObjectiveUpdateMsg m;
    m.index = static_cast<uint8_t>(index);
    m.owner = static_cast<uint8_t>(t.owner);
    m.pos = t.position;
    say_to_all(s, m);
}

void send_capture_progress(Server& s, int index) {
    const Objective& t = s.game.objectives[index];
    CaptureProgressMsg m;
    m.index = static_cast<uint8_t>(index);
    m.team = static_cast<uint8_t>(t.capturing_team);
    // The near counts come from 32 slots, so the rate stays within -32..32 and fits the signed
    // byte.
    m.rate = static_cast<int8_t>(t.rate);
    m.progress = t.progress;
    say_to_all(s, m);
}

void send_territory_capture(Server& s, int index, bool win, int owner) {
    TerritoryCaptureMsg m;
    m.index = static_cast<uint8_t>(index);
    m.wins = win ? 1 : 0;
    m.owner = static_cast<uint8_t>(owner);
    say_to_all(s, m);
}

uint32_t count_land(const World& w) {
    uint32_t land = 0;
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            // A floor at 63 or deeper is not counted as land; z grows downward, so a smaller value
            // is higher ground.
            if (floor_height(w, x, y) < 63) ++land;
        }
    }
    return land;
}

// Players of each team near the territory; those standing on it are restocked.
void count_near(Server& s, Objective& t, int64_t now) {
    t.near_count[0] = 0;
    t.near_count[1] = 0;
    for (Player& p : s.game.players) {
        if (!player_alive(p)) continue;
        // Only x and y are compared, so the zone is a square column: a player in a tunnel far
        // below the territory counts as well.
        if (std::fabs(p.eye.x - t.position.x) < kNearRange && std::fabs(p.eye.y - t.position.y) < kNearRange) {
            // player_alive has already established that the team is 0 or 1, which makes it a valid
            // index here.
            t.near_count[p.team] += 1;
            if (at_objective(p, t.position.x, t.position.y, t.position.z)) try_restock(s, p, now);
        }
    }
}

// For an owned territory the rate is the other team's lead and may be negative: with owner 0,
// three players of team 1 against one of team 0 give 2, and the reverse gives -2, which wears the
// progress down. A neutral territory goes to whichever team has more players near, so its rate is
// never below 0; on a tie the capturing team and its progress stay as they were.
int new_rate(Objective& t) {
    const int n0 = static_cast<int>(t.near_count[0]);
    const int n1 = static_cast<int>(t.near_count[1]);
    if (t.owner == 0 || t.owner == 1) {
        t.capturing_team = 1 - t.owner;
        return t.owner == 0 ? n1 - n0 : n0 - n1;
    }
    const int before = t.capturing_team;
    int r = 0;
    if (n0 > n1) {
        t.capturing_team = 0;
        r = n0 - n1;
    } else if (n1 > n0) {
        t.capturing_team = 1;
        r = n1 - n0;
    }
    // Progress belongs to one team. If team 0 has brought a neutral territory to 0.6 and team 1
    // then outnumbers it, team 1 starts from 0.
    if (t.capturing_team != before) t.progress = 0.0f;
    return r;
}

// True when no territory belongs to a team other than `team`.
bool owns_all_claimed(const Game& g, int team) {
    for (uint32_t i = 0; i < territory_count(g); ++i) {
        const int owner = g.objectives[i].owner;
        if (owner != kNeutral && owner != team) return false;
    }
    return true;
}

}  // namespace

// 262144 is 512 * 512, so the quotient is the share of land, and the cast drops the fraction: no
// land gives 3, half land 5, all land 7. The result is never 0, which tc_reset relies on when it
// divides by it.
uint32_t tc_territory_count(uint32_t land_columns) {
    return static_cast<uint32_t>(static_cast<double>(land_columns) / 262144.0 * 4.0 + 3.0);
}

void tc_reset(Server& s) {
    Game& g = s.game;
    const uint32_t n = tc_territory_count(count_land(s.world));
    g.objective_count = n;
    // The division rounds down: 5 territories get strips 102 wide, and columns 510 and 511 belong
    // to none.
    const uint32_t w = 512u / n;
    g.team_score[0] = 0;
    g.team_score[1] = 0;
    for (uint32_t i = 0; i < n; ++i) {
        Rect& strip = g.placement_area[i];
        strip = Rect{static_cast<int32_t>(i * w), 128, static_cast<int32_t>((i + 1) * w), 384};
        Objective& t = g.objectives[i];
        t.position = random_point_in_rect(s.world, strip.x0, strip.y0, strip.x1, strip.y1);
        // With 5 territories, 0 and 1 go to team 0, 3 and 4 to team 1, and 2 is neutral. With 4,
        // the split is 0 and 1 against 2 and 3, and none is neutral.
        if (i < n / 2) {
            t.owner = 0;
            g.team_score[0] += 1;
        } else if (i > (n - 1) / 2) {
            t.owner = 1;
            g.team_score[1] += 1;
        } else {
            t.owner = kNeutral;
        }
        t.rate = 0;
        t.progress = 0.0f;
        t.capturing_team = kNeutral;
        const float x = t.position.x;
        const float y = t.position.y;
        // Reaches 32 to each side, cut off at the map's edge: a position at x = 20 gives 0 to 52.
        t.area = Rect{static_cast<int32_t>(std::fmax(x - 32.0f, 0.0f)), static_cast<int32_t>(std::fmax(y - 32.0f, 0.0f)),
                      static_cast<int32_t>(std::fmin(x + 32.0f, 511.0f)),
                      static_cast<int32_t>(std::fmin(y + 32.0f, 511.0f))};
        t.near_count[0] = 0;
        t.near_count[1] = 0;
    }
}

void tc_respawn(Server& s, Player& p) {
    const Game& g = s.game;
    int best = -1;
    float best_distance = 0.0f;
    // A team always owns a territory; should it not, the nearest of any owner.
    for (int pass = 0; pass < 2 && best < 0; ++pass) {
        for (uint32_t i = 0; i < territory_count(g); ++i) {
            const Objective& t = g.objectives[i];
            if (pass == 0 && t.owner != p.team) continue;
            // p.pos still holds the place where the player was before this respawn, so the nearest
            // territory is measured from there; spawn_player overwrites it below.
            const float dx = t.position.x - p.pos.x;
            const float dy = t.position.y - p.pos.y;
            const float d = std::sqrt(dx * dx + dy * dy);
            if (best < 0 || d < best_distance) {
                best = static_cast<int>(i);
                best_distance = d;
            }
        }
    }
    Vec3 at;
    if (best >= 0) {
        const Vec3 t = g.objectives[best].position;
        at = random_point_near(s.world, t.x, t.y, t.z, kSpawnSquare, kSpawnOffset);
    } else {
        at = join_spawn_point(s, p);
    }
    spawn_player(s, p.id, at.x, at.y);
    announce_spawn(s, p, at.x, at.y, at.z);
}

void tc_on_frame(Server& s) {
    for (uint32_t i = 0; i < territory_count(s.game); ++i) {
        if (settle_objective(s, static_cast<int>(i))) send_objective_update(s, static_cast<int>(i));
    }
}

void tc_fill_state(Server& s, GameStateMsg& msg) {
    const Game& g = s.game;
    msg.game_mode = 1;
    msg.tc = TcStatePart{};
    const uint32_t n = territory_count(g);
    for (uint32_t i = 0; i < n; ++i) {
        msg.tc.territory[i].pos = g.objectives[i].position;
        msg.tc.territory[i].owner = static_cast<uint8_t>(g.objectives[i].owner);
    }
    msg.tc.count = n;
}

void tc_on_players_updated(Server& s, int64_t now) {
    Game& g = s.game;
    for (uint32_t i = 0; i < territory_count(g); ++i) {
        Objective& t = g.objectives[i];
        count_near(s, t, now);
        // new_rate may clear the progress, so the test below sees the value after that. It also
        // passes over a negative rate at zero progress, where defenders have nothing to push back.
        const int r = new_rate(t);
        // A rate that drops to 0 with nothing gained is neither told nor kept.
        if (r != t.rate && (t.progress > 0.0f || r > 0)) {
            t.rate = r;
            send_capture_progress(s, static_cast<int>(i));
        }
    }
    tc_advance_progress(s);
    tc_check_captures(s);
}

void tc_advance_progress(Server& s) {
    Game& g = s.game;
    for (uint32_t i = 0; i < territory_count(g); ++i) {
        Objective& t = g.objectives[i];
        // Equal numbers freeze the progress where it is; it does not drain away by itself.
        if (t.rate == 0) continue;
        float progress = t.progress + static_cast<float>(t.rate) * s.clock.frame_dt * kProgressPerPlayerSecond;
        // The lower limit keeps defenders from building up a reserve below 0, and the upper one
        // makes a full capture exactly 1, the value tc_check_captures tests for.
        if (progress < 0.0f) progress = 0.0f;
        if (progress > 1.0f) progress = 1.0f;
        t.progress = progress;
    }
}

void tc_check_captures(Server& s) {
    Game& g = s.game;
    for (uint32_t i = 0; i < territory_count(g); ++i) {
        Objective& t = g.objectives[i];
        if (t.rate <= 0 || t.progress < 1.0f) continue;
        t.progress = 0.0f;
        t.rate = 0;
        // The old owner's score must drop before t.owner is overwritten. A neutral territory has
        // no score to take from.
        if (t.owner == 0 || t.owner == 1) g.team_score[t.owner] -= 1;
        // Copied because tc_reset sets capturing_team back to neutral, and the winner is still
        // needed after it.
        const int owner = t.capturing_team;
        t.owner = owner;
        if (owner == 0 || owner == 1) g.team_score[owner] += 1;
        if (!owns_all_claimed(g, owner)) {
            send_territory_capture(s, static_cast<int>(i), false, owner);
            continue;
        }
        // The new row is laid out before anything is sent, so the updates below carry the new
        // places and owners, and living players respawn at the new territories. Dead players are
        // left to their own respawn time.
        tc_reset(s);
        g.round_won = 1;
        send_territory_capture(s, static_cast<int>(i), true, owner);
        for (uint32_t k = 0; k < territory_count(g); ++k) send_objective_update(s, static_cast<int>(k));
        for (Player& p : g.players) {
            if (player_alive(p)) tc_respawn(s, p);
        }
        event_round_end(s, owner);
        // The objectives now belong to the new round, so the loop must not go on over them.
        return;
    }
}

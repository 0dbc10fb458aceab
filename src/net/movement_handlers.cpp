// Position, orientation and key state reported by a client for its player.
#include <cmath>

#include "core/server.h"
#include "fairplay/fairplay.h"
#include "game/player_state.h"
#include "game/movement.h"
#include "net/fanout.h"
#include "net/handlers.h"

namespace {

constexpr float kPositionTolerance = 3.0f;

bool finite3(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A look direction is refused, like a non-finite one, when its length does
// not fit a float: the movement adds it into the velocity every step and a
// thrown grenade starts with it, so such a vector ends in infinite
// velocities and positions (relayed to every client with the grenade).
bool usable_look(const Vec3& v) { return finite3(v) && std::isfinite(v.x * v.x + v.y * v.y + v.z * v.z); }

bool within_tolerance(const Vec3& a, const Vec3& b) {
    return std::fabs(a.x - b.x) <= kPositionTolerance && std::fabs(a.y - b.y) <= kPositionTolerance &&
           std::fabs(a.z - b.z) <= kPositionTolerance;
}

}  // namespace

void on_player_position(Server& s, int player, const uint8_t* data, size_t length) {
    Player* p = &s.game.players[player];
    PlayerPositionMsg m;
    if (!read_message(data, length, m)) return;
    // A non-finite coordinate would pass every comparison; it is refused like
    // a position out of tolerance.
    if (finite3(m.pos) && within_tolerance(p->pos, m.pos) && fairplay_position(s, player, m.pos)) {
        p->pos = m.pos;
        return;
    }
    if (!player_connected(*p)) return;  // removed by fair play
    if (finite3(m.pos)) fairplay_put_back(s, player, m.pos);
    m.pos = p->pos;
    send_message_to_player(s, player, m);
}

void on_player_orientation(Server& s, int player, const uint8_t* data, size_t length) {
    Player* p = &s.game.players[player];
    PlayerOrientationMsg m;
    if (!read_message(data, length, m)) return;
    if (!usable_look(m.forward)) return;
    const Vec3 before = p->forward;
    set_orientation(*p, m.forward.x, m.forward.y, m.forward.z);
    fairplay_look(s, player, before);
}

void on_input_state(Server& s, int player, const uint8_t* data, size_t length) {
    Player* p = &s.game.players[player];
    InputStateMsg m;
    if (!read_message(data, length, m)) return;
    m.player_id = static_cast<uint8_t>(player);
    const uint32_t k = m.keys;
    p->move_forward = (k & kKeyForward) != 0;
    p->move_backward = (k & kKeyBackward) != 0;
    p->move_left = (k & kKeyLeft) != 0;
    p->move_right = (k & kKeyRight) != 0;
    p->primary_fire = (k & kKeyFire) != 0;
    if (p->primary_fire != 0 && p->tool == 2 && p->clip_ammo == 0) p->primary_fire = 0;
    p->jump = (k & kKeyJump) != 0;
    apply_crouch_key(*p, (k & kKeyCrouch) != 0);
    p->sneak = (k & kKeySneak) != 0;
    // The relay carries the keys as received, the fire bit included.
    const Wire<InputStateMsg> w = wire(m);
    send_to_playing_except(s, make_packet(w.bytes, w.length, InputStateMsg::kDelivery), player);
}

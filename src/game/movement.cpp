/*
 * Steps a player's body through the voxel world. move_player turns the keys into velocity, adds
 * gravity and friction, then clip_move moves the body along x, y and z in turn and has update_eye
 * place the eye. z grows downward, so a negative vel.z rises. set_orientation and apply_crouch_key
 * work outside the step and leave behind the directions and the stance it reads.
 */
#include "game/movement.h"

#include <cmath>

#include "game/player.h"
#include "world/queries.h"

namespace {

constexpr float kHalfWidth = 0.45f;

bool either_solid(const World& w, float ax, float ay, float bx, float by, float z) {
    return is_solid(w, ax, ay, z) || is_solid(w, bx, by, z);
}

// Tests two points at the leading face from `top` down to `bottom` in steps
// of 0.9; true when one of them is solid. The first height is the lowest,
// the feet's (one unit up for a climb): lying exactly on a voxel's top face
// it touches the ground there, which is no wall, so only the voxel above
// the face counts. A
// resting body's feet round onto the face (standing up from a crouch does it
// on some floors), and the floor would be climbed as a step every frame.
bool wall_blocks(const World& w, float ax, float ay, float bx, float by, float nz, float top, float bottom) {
    // Standing, the heights are 1.35, 0.45, -0.45 and -1.35; for a climb 0.35, -0.55, -1.45 and
    // -2.35. The bottoms passed in lie 0.01 beyond the last height, so rounding in the subtraction
    // does not lose it.
    for (float z = top; z >= bottom; z -= 0.9f) {
        const float pz = nz + z;
        if (!either_solid(w, ax, ay, bx, by, pz)) continue;
        if (z == top && pz == std::floor(pz) && !either_solid(w, ax, ay, bx, by, std::nextafter(pz, -INFINITY)))
            continue;
        return true;
    }
    return false;
}

}  // namespace

void update_eye(Player& p, ServerTime server_clock) {
    p.eye = p.pos;
    // Right after a climb t is 0 and the eye sits 1 unit below pos, which hides the body's sudden
    // lift; 0.125 s later it is 0.5 below.
    const float t = static_cast<float>(p.last_climb_time - server_clock);
    if (t > -0.25f) p.eye.z = p.eye.z + (t + 0.25f) / 0.25f;
}

void clip_move(const World& w, Player& p, float frame_dt, ServerTime server_clock) {
    const float f = frame_dt * 32.0f;
    const float nx = p.pos.x + p.vel.x * f;
    const float ny = p.pos.y + p.vel.y * f;
    float o, m;
    // o leads from pos down to the body's reference height and m from there to the feet. Standing
    // feet are 0.9 + 1.35 = 2.25 below pos, crouching ones 0.45 + 0.9 = 1.35.
    if (p.crouch != 0) {
        o = 0.45f;
        m = 0.9f;
    } else {
        o = 0.9f;
        m = 1.35f;
    }
    float nz = p.pos.z + o;
    bool climbed = false;
    const bool may_climb = p.crouch == 0 && p.forward.z < 0.5f;

    // x axis
    {
        const float s = p.vel.x < 0.0f ? -kHalfWidth : kHalfWidth;
        const float x = nx + s;
        const float y0 = p.pos.y - kHalfWidth;
        const float y1 = p.pos.y + kHalfWidth;
        if (!wall_blocks(w, x, y0, x, y1, nz, m, -1.36f)) {
            p.pos.x = nx;
        } else if (may_climb) {
            // The same face tested one unit higher, 1.35 - 1 = 0.35: free there means the obstacle
            // is a step.
            if (!wall_blocks(w, x, y0, x, y1, nz, 0.35f, -2.36f)) {
                p.pos.x = nx;
                climbed = true;
            } else {
                p.vel.x = 0.0f;
            }
        } else {
            p.vel.x = 0.0f;
        }
    }
    // y axis, from the possibly new x
    {
        const float s = p.vel.y < 0.0f ? -kHalfWidth : kHalfWidth;
        const float y = ny + s;
        const float x0 = p.pos.x - kHalfWidth;
        const float x1 = p.pos.x + kHalfWidth;
        // These probes still use the height from before a climb on x. A step climbs once at most:
        // after one on x, a wall here stops the y move but leaves vel.y alone.
        if (!wall_blocks(w, x0, y, x1, y, nz, m, -1.36f)) {
            p.pos.y = ny;
        } else if (may_climb && !climbed) {
            if (!wall_blocks(w, x0, y, x1, y, nz, 0.35f, -2.36f)) {
                p.pos.y = ny;
                climbed = true;
            } else {
                p.vel.y = 0.0f;
            }
        } else if (!climbed) {
            p.vel.y = 0.0f;
        }
    }
    // z axis
    float probe;
    if (climbed) {
        p.vel.x = p.vel.x * 0.5f;
        p.vel.y = p.vel.y * 0.5f;
        p.last_climb_time = server_clock;
        nz = nz - 1.0f;
        probe = -1.35f;
    } else {
        // A falling or resting body is tested at the feet, a rising one at the head.
        probe = p.vel.z >= 0.0f ? m : -m;
        nz = nz + p.vel.z * frame_dt * 32.0f;
    }
    p.airborne = 1;
    const float fz = nz + probe;
    if (is_solid(w, p.pos.x - kHalfWidth, p.pos.y - kHalfWidth, fz) ||
        is_solid(w, p.pos.x - kHalfWidth, p.pos.y + kHalfWidth, fz) ||
        is_solid(w, p.pos.x + kHalfWidth, p.pos.y - kHalfWidth, fz) ||
        is_solid(w, p.pos.x + kHalfWidth, p.pos.y + kHalfWidth, fz)) {
        // Bumping the head while rising ends the rise but leaves the player airborne. On contact
        // pos.z keeps its old value; the body is not moved up to the surface.
        if (p.vel.z >= 0.0f) {
            p.wading = p.pos.z > 61.0f ? 1 : 0;
            p.airborne = 0;
        }
        p.vel.z = 0.0f;
    } else {
        p.pos.z = nz - o;
    }
    update_eye(p, server_clock);
}

int move_player(const World& w, Player& p, float frame_dt, ServerTime server_clock) {
    if (p.jump != 0) {
        p.jump = 0;
        p.vel.z = -0.36f;
    }
    float a = frame_dt;
    // The first match wins: a crouching player in the air gets 0.1, not 0.1 * 0.3.
    if (p.airborne != 0)
        a = a * 0.1f;
    else if (p.crouch != 0)
        a = a * 0.3f;
    else if (p.sneak != 0)
        a = a * 0.5f;
    if ((p.move_forward != 0 || p.move_backward != 0) && (p.move_left != 0 || p.move_right != 0))
        a = a * 0.70710677f;
    if (p.move_forward != 0) {
        p.vel.x = p.vel.x + p.forward.x * a;
        p.vel.y = p.vel.y + p.forward.y * a;
    } else if (p.move_backward != 0) {
        p.vel.x = p.vel.x - p.forward.x * a;
        p.vel.y = p.vel.y - p.forward.y * a;
    }
    if (p.move_left != 0) {
        p.vel.x = p.vel.x - p.strafe.x * a;
        p.vel.y = p.vel.y - p.strafe.y * a;
    } else if (p.move_right != 0) {
        p.vel.x = p.vel.x + p.strafe.x * a;
        p.vel.y = p.vel.y + p.strafe.y * a;
    }
    // Fall speed tends to 1, the value this formula leaves unchanged; from rest with frame_dt =
    // 0.25 it becomes 0.2.
    p.vel.z = (p.vel.z + frame_dt) / (frame_dt + 1.0f);
    float d;
    if (p.wading != 0)
        d = frame_dt * 6.0f + 1.0f;
    else if (p.airborne == 0)
        d = frame_dt * 4.0f + 1.0f;
    else
        d = frame_dt + 1.0f;
    p.vel.x = p.vel.x / d;
    p.vel.y = p.vel.y / d;
    // clip_move zeroes vel.z on contact, so the landing speed has to be kept from before.
    const float v = p.vel.z;
    clip_move(w, p, frame_dt, server_clock);
    if (p.vel.z != 0.0f) return 0;
    if (v <= 0.24f) return 0;
    p.vel.x = p.vel.x * 0.5f;
    p.vel.y = p.vel.y * 0.5f;
    if (v <= 0.58f) return -1;
    const float e = v - 0.58f;
    // A landing at 0.68 gives 0.1 * 0.1 * 4096 = 40. Just above the threshold the result truncates
    // to 0: 0.59 gives 0.41.
    return static_cast<int>(e * e * 4096.0f);
}

void set_orientation(Player& p, float x, float y, float z) {
    p.forward = Vec3{x, y, z};
    const float len = std::sqrt(x * x + y * y);
    if (!(len > 0.0f) || !std::isfinite(len)) return;
    p.strafe.x = -y / len;
    p.strafe.y = x / len;
    // The cross product of forward and strafe: looking along +x, strafe is (0,1,0) and height
    // (0,0,1).
    p.height = Vec3{-z * p.strafe.y, z * p.strafe.x, x * p.strafe.y - y * p.strafe.x};
}

void apply_crouch_key(Player& p, bool held) {
    if (!held && p.crouch != 0) {
        p.crouch = 0;
        p.pos.z = p.pos.z - 0.9f;
    } else if (held && p.crouch == 0) {
        p.crouch = 1;
        // 0.9 is the difference of the two foot distances, 2.25 - 1.35, so on the ground the feet
        // stay put. In the air pos stays and the feet are drawn up instead.
        if (p.airborne == 0) p.pos.z = p.pos.z + 0.9f;
    }
}

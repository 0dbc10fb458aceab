#include "world/queries.h"

#include <cmath>

#include "game/player.h"
#include "world/column_store.h"
#include "world/world.h"

namespace {
inline const uint8_t* column_at(const World& w, int x, int y) {
    return column_ptr(w.store, column_index(x, y));
}
}  // namespace

bool is_solid(const World& w, float x, float y, float z) {
    // Negated tests so that NaN counts as outside the map (solid).
    if (!(x >= 0.0f && x < 512.0f && y >= 0.0f && y < 512.0f)) return true;
    if (z < 0.0f) return false;
    if (!(z < 64.0f)) return true;
    int iz = static_cast<int>(z);
    if (iz == 63) iz = 62;
    return column_is_solid(column_at(w, static_cast<int>(x), static_cast<int>(y)), iz);
}

int cell_of(float v) {
    if (!(v >= -1e9f)) return -1000000000;
    if (v > 1e9f) return 1000000000;
    return static_cast<int>(std::floor(v));
}

float hold_in_map(float v) {
    if (!(v >= 0.0f)) return 0.0f;  // also NaN
    if (v >= 512.0f) return std::nextafter(512.0f, 0.0f);
    return v;
}

bool is_solid_in_map(const World& w, int x, int y, int z) {
    if (static_cast<unsigned>(x) > 511u || static_cast<unsigned>(y) > 511u) return false;
    return column_is_solid(column_at(w, x, y), z);
}

bool is_solid_wrapped(const World& w, int x, int y, int z) {
    return column_is_solid(column_at(w, x & 511, y & 511), z);
}

bool is_solid_wrapped_62(const World& w, int x, int y, int z) {
    return column_is_solid(column_at(w, x & 511, y & 511), z == 63 ? 62 : z);
}

int floor_height(const World& w, int x, int y) { return column_at(w, x, y)[kSpanTop]; }

int floor_below(const World& w, int x, int y, int z) {
    const uint8_t* p = column_at(w, x, y);
    for (;;) {
        if (z < p[kSpanTop]) return p[kSpanTop];
        if (p[kSpanNext] == 0) return z;
        p += 4 * p[kSpanNext];
        if (z < p[kSpanAir]) return z;
    }
}

Vec3 random_point_in_rect(World& w, int x0, int y0, int x1, int y1) {
    Vec3 v;
    for (int tries = 0; tries < 32; ++tries) {
        const int r1 = rng_next(w.rng);
        const int r2 = rng_next(w.rng);
        v.x = static_cast<float>(r1 % (x1 - x0) + x0) + 0.5f;
        v.y = static_cast<float>(r2 % (y1 - y0) + y0) + 0.5f;
        v.z = static_cast<float>(floor_height(w, static_cast<int>(v.x), static_cast<int>(v.y)));
        if (v.z < 63.0f) break;
    }
    return v;
}

namespace {
float near_coordinate(int r, float v, int size, int offset) {
    double d = static_cast<double>(r % size) + static_cast<double>(v) - static_cast<double>(size / 2) +
               static_cast<double>(offset);
    if (!(d >= 0.0)) d = 0.0;  // NaN too
    if (d > 511.0) d = 511.0;
    return static_cast<float>(d) + 0.5f;
}
}  // namespace

Vec3 random_point_near(World& w, float x, float y, float, int size, int offset) {
    Vec3 v;
    for (int tries = 0; tries < 32; ++tries) {
        const int r1 = rng_next(w.rng);
        const int r2 = rng_next(w.rng);
        v.x = near_coordinate(r1, x, size, offset);
        v.y = near_coordinate(r2, y, size, offset);
        v.z = static_cast<float>(floor_height(w, static_cast<int>(v.x), static_cast<int>(v.y)));
        if (v.z < 63.0f) break;
    }
    return v;
}

namespace {

// Nearest integer, ties to even, held to a range where the walk's integer
// arithmetic cannot overflow (and NaN gives 0).
int64_t round_held(float v) {
    double r = std::nearbyint(static_cast<double>(v));
    if (!(r > -1e12)) r = (r != r) ? 0.0 : -1e12;
    if (r > 1e12) r = 1e12;
    return static_cast<int64_t>(r);
}

struct Axis {
    int64_t cell = 0;
    int64_t end = 0;
    int step = 0;
    float frac = 0.0f;
    float speed = 0.0f;
};

Axis make_axis(float a, float b, int64_t& count) {
    Axis ax;
    ax.cell = round_held(a - 0.5f);
    ax.end = round_held(b - 0.5f);
    if (ax.end < ax.cell) {
        ax.step = -1;
        ax.frac = a - static_cast<float>(ax.cell);
        ax.speed = (a - b) * 1024.0f;
        count += ax.cell - ax.end;
    } else if (ax.end > ax.cell) {
        ax.step = 1;
        ax.frac = static_cast<float>(ax.cell + 1) - a;
        ax.speed = (b - a) * 1024.0f;
        count += ax.end - ax.cell;
    }
    return ax;
}

// The voxel walk; `visit` returns true to stop (a blocking cell).
template <class Visit>
int walk(float x0, float y0, float z0, float x1, float y1, float z1, Visit&& visit, int64_t max_cells = 32) {
    int64_t n = 0;
    Axis ax = make_axis(x0, x1, n);
    Axis ay = make_axis(y0, y1, n);
    Axis az = make_axis(z0, z1, n);
    int64_t e1 = round_held(ax.frac * az.speed - az.frac * ax.speed);
    int64_t e2 = round_held(ay.frac * az.speed - az.frac * ay.speed);
    int64_t e3 = round_held(ay.frac * ax.speed - ax.frac * ay.speed);
    const int64_t kx = round_held(ax.speed);
    const int64_t ky = round_held(ay.speed);
    const int64_t kz = round_held(az.speed);
    if (n > max_cells) n = max_cells;
    while (n > 0) {
        if (e1 >= 0 && e2 >= 0 && az.cell != az.end) {
            az.cell += az.step;
            e1 -= kx;
            e2 -= ky;
        } else if ((e3 >= 0 && ax.cell != ax.end) || (ay.cell == ay.end && ax.cell != ax.end)) {
            // Rounding may point the walk at y after y reached its end cell:
            // then another axis that still has cells to go steps instead.
            ax.cell += ax.step;
            e1 += kz;
            e3 -= ky;
        } else if (ay.cell != ay.end) {
            ay.cell += ay.step;
            e2 += kz;
            e3 += kx;
        } else {
            az.cell += az.step;
            e1 -= kx;
            e2 -= ky;
        }
        if (visit(ax.cell, ay.cell, az.cell)) return 0;
        --n;
    }
    return 1;
}

}  // namespace

int line_of_sight(const World& w, float x0, float y0, float z0, float x1, float y1, float z1) {
    return walk(x0, y0, z0, x1, y1, z1, [&w](int64_t x, int64_t y, int64_t z) {
        return is_solid_wrapped(w, static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
    });
}

int line_of_sight_long(const World& w, float x0, float y0, float z0, float x1, float y1, float z1, int max_cells,
                       CellIsAir is_air, const void* context) {
    return walk(
        x0, y0, z0, x1, y1, z1,
        [&](int64_t x, int64_t y, int64_t z) {
            const int cx = static_cast<int>(x), cy = static_cast<int>(y), cz = static_cast<int>(z);
            const uint32_t column = column_index(cx & 511, cy & 511);
            if (cz < w.store.tops[column]) return false;  // open air above the column
            if (!column_is_solid(column_ptr(w.store, column), cz)) return false;
            return is_air == nullptr || !is_air(context, cx, cy, cz);
        },
        max_cells);
}

int line_of_sight_cells(float x0, float y0, float z0, float x1, float y1, float z1, int32_t cells[32][3]) {
    int count = 0;
    walk(x0, y0, z0, x1, y1, z1, [&](int64_t x, int64_t y, int64_t z) {
        cells[count][0] = static_cast<int32_t>(x);
        cells[count][1] = static_cast<int32_t>(y);
        cells[count][2] = static_cast<int32_t>(z);
        ++count;
        return false;
    });
    return count;
}

bool is_in_aim_box(const Player& p, float x, float y, float z, float half) {
    const float dx = x - p.eye.x;
    const float dy = y - p.eye.y;
    const float dz = z - p.eye.z;
    const float f = dx * p.forward.x + dy * p.forward.y + dz * p.forward.z;
    const float i = 1.0f / f;
    const float s = (dx * p.strafe.x + dy * p.strafe.y + dz * p.strafe.z) * i;
    const float h = (dx * p.height.x + dy * p.height.y + dz * p.height.z) * i;
    const float r = i * half;
    return s - r < 0.0f && s + r > 0.0f && h - r < 0.0f && h + r > 0.0f;
}

float distance3(float ax, float ay, float az, float bx, float by, float bz) {
    const float dx = ax - bx;
    const float dy = ay - by;
    const float dz = az - bz;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

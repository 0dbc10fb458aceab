#include "world/queries.h"

#include <cmath>
#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
__attribute__((always_inline)) inline int64_t round_held(float v) {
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

__attribute__((always_inline)) inline Axis make_axis(float a, float b, int64_t& count) {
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

namespace {

// A cell of a long walk that stops it, the open air above the column's
// first solid voxel aside (the caller has looked at that).
bool blocks_below_top(const World& w, int cx, int cy, int cz, CellIsAir is_air, const void* context) {
    if (!column_is_solid(column_ptr(w.store, column_index(cx & 511, cy & 511)), cz)) return false;
    return is_air == nullptr || !is_air(context, cx, cy, cz);
}

}  // namespace

int line_of_sight_long(const World& w, float x0, float y0, float z0, float x1, float y1, float z1, int max_cells,
                       CellIsAir is_air, const void* context) {
    return walk(
        x0, y0, z0, x1, y1, z1,
        [&](int64_t x, int64_t y, int64_t z) {
            const int cx = static_cast<int>(x), cy = static_cast<int>(y), cz = static_cast<int>(z);
            if (cz < w.store.tops[column_index(cx & 511, cy & 511)]) return false;  // open air above the column
            return blocks_below_top(w, cx, cy, cz, is_air, context);
        },
        max_cells);
}

#if defined(__x86_64__)
#define VXG_LANES_AVX2 1

namespace {

// The walks of several lines at once, one per 32-bit lane: each step of
// `walk` is taken for every lane with masks instead of branches, which on a
// slanted line are mispredicted about every other cell. A lane whose line is
// blocked takes the next line waiting.
struct LaneLine {
    int32_t xc, yc, zc, xe, ye, ze, xs, ys, zs, kx, ky, kz, e1, e2, e3, n;
};

// Limits within which a walk's sums cannot leave 32 bits: a step changes
// each error term by at most one axis's speed (2^20 at most here), and a
// walk takes at most kLaneMaxCells steps from terms of at most 2^21.
constexpr int64_t kLaneMaxSpeed = int64_t{1} << 20;
constexpr int64_t kLaneMaxCell = int64_t{1} << 24;
constexpr int kLaneMaxCells = 1024;

// The line set up as `walk` sets it up; false when its numbers do not fit.
// (The same float arithmetic; the wider instruction set only rounds in
// place of a call. No FMA: that would round differently.)
__attribute__((target("avx2"))) bool lane_line(const SightLine& s, int max_cells, LaneLine& out) {
    int64_t n = 0;
    const Axis ax = make_axis(s.x0, s.x1, n);
    const Axis ay = make_axis(s.y0, s.y1, n);
    const Axis az = make_axis(s.z0, s.z1, n);
    const int64_t e1 = round_held(ax.frac * az.speed - az.frac * ax.speed);
    const int64_t e2 = round_held(ay.frac * az.speed - az.frac * ay.speed);
    const int64_t e3 = round_held(ay.frac * ax.speed - ax.frac * ay.speed);
    const int64_t kx = round_held(ax.speed), ky = round_held(ay.speed), kz = round_held(az.speed);
    if (max_cells > kLaneMaxCells) return false;
    for (int64_t k : {kx, ky, kz})
        if (k < 0 || k > kLaneMaxSpeed) return false;
    for (int64_t c : {ax.cell, ay.cell, az.cell, ax.end, ay.end, az.end})
        if (c < -kLaneMaxCell || c > kLaneMaxCell) return false;
    for (int64_t e : {e1, e2, e3})
        if (e < -2 * kLaneMaxSpeed || e > 2 * kLaneMaxSpeed) return false;
    if (n > max_cells) return false;  // cut short: its end is not where the lanes see it
    auto i32 = [](int64_t v) { return static_cast<int32_t>(v); };
    out = LaneLine{i32(ax.cell), i32(ay.cell), i32(az.cell), i32(ax.end), i32(ay.end), i32(az.end),
                   ax.step,      ay.step,      az.step,      i32(kx),     i32(ky),     i32(kz),
                   i32(e1),      i32(e2),      i32(e3),      i32(n)};
    return true;
}

// Whether one of `lines` walks clear, eight lanes at a time.
__attribute__((target("avx2"))) int lanes_any_clear_avx2(const World& w, const LaneLine* lines, int count,
                                                         CellIsAir is_air, const void* context) {
    // The lanes' state by field: where lanes are filled and read one by one.
    constexpr int kFields = 16;
    alignas(32) int32_t field[kFields][8] = {};
    const uint8_t* tops = w.store.tops.get();
    const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi32(-1);
    int next = 0;
    uint32_t walking = 0;
    // Fills the lanes in `free` with the lines waiting; true when one of them
    // lies within one cell, and so is clear.
    auto take = [&](uint32_t free) {
        for (; free != 0 && next < count; free &= free - 1) {
            const LaneLine& q = lines[next++];
            if (q.n == 0) return true;
            const int l = __builtin_ctz(free);
            const int32_t* v = &q.xc;
            for (int f = 0; f < kFields; ++f) field[f][l] = v[f];
            walking |= 1u << l;
        }
        return false;
    };
    if (take(0xffu)) return 1;
    for (;;) {
        __m256i xc = _mm256_load_si256(reinterpret_cast<const __m256i*>(field[0]));
        __m256i yc = _mm256_load_si256(reinterpret_cast<const __m256i*>(field[1]));
        __m256i zc = _mm256_load_si256(reinterpret_cast<const __m256i*>(field[2]));
        const __m256i xe = _mm256_load_si256(reinterpret_cast<const __m256i*>(field[3]));
        const __m256i ye = _mm256_load_si256(reinterpret_cast<const __m256i*>(field[4]));
        const __m256i ze = _mm256_load_si256(reinterpret_cast<const __m256i*>(field[5]));
        const __m256i xs = _mm256_load_si256(reinterpret_cast<const __m256i*>(field[6]));
        const __m256i ys = _mm256_load_si256(reinterpret_cast<const __m256i*>(field[7]));
        const __m256i zs = _mm256_load_si256(reinterpret_cast<const __m256i*>(field[8]));
        const __m256i kx = _mm256_load_si256(reinterpret_cast<const __m256i*>(field[9]));
        const __m256i ky = _mm256_load_si256(reinterpret_cast<const __m256i*>(field[10]));
        const __m256i kz = _mm256_load_si256(reinterpret_cast<const __m256i*>(field[11]));
        __m256i e1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(field[12]));
        __m256i e2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(field[13]));
        __m256i e3 = _mm256_load_si256(reinterpret_cast<const __m256i*>(field[14]));
        uint32_t blocked = 0;
        // Walk until a lane is blocked or walks clear. Lanes not walking step
        // on too, harmlessly: their cells are left out by `walking`.
        while (blocked == 0) {
            const __m256i xend = _mm256_cmpeq_epi32(xc, xe), yend = _mm256_cmpeq_epi32(yc, ye);
            const __m256i zend = _mm256_cmpeq_epi32(zc, ze);
            // A lane at its end cell on every axis walked its whole line
            // unblocked (each step brings one axis a cell nearer its end).
            const __m256i at_end = _mm256_and_si256(_mm256_and_si256(xend, yend), zend);
            if ((static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(at_end))) & walking) != 0) return 1;
            // Not z first: e1 < 0, e2 < 0 or z at its end.
            const __m256i notz =
                _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(zero, e1), _mm256_cmpgt_epi32(zero, e2)), zend);
            // x when (e3 >= 0 or y at its end) and x not at its end.
            const __m256i xgo =
                _mm256_andnot_si256(_mm256_or_si256(xend, _mm256_andnot_si256(yend, _mm256_cmpgt_epi32(zero, e3))), notz);
            const __m256i ygo = _mm256_andnot_si256(_mm256_or_si256(xgo, yend), notz);
            const __m256i zgo = _mm256_andnot_si256(_mm256_or_si256(xgo, ygo), ones);
            xc = _mm256_add_epi32(xc, _mm256_and_si256(xs, xgo));
            e1 = _mm256_add_epi32(e1, _mm256_and_si256(kz, xgo));
            e3 = _mm256_sub_epi32(e3, _mm256_and_si256(ky, xgo));
            yc = _mm256_add_epi32(yc, _mm256_and_si256(ys, ygo));
            e2 = _mm256_add_epi32(e2, _mm256_and_si256(kz, ygo));
            e3 = _mm256_add_epi32(e3, _mm256_and_si256(kx, ygo));
            zc = _mm256_add_epi32(zc, _mm256_and_si256(zs, zgo));
            e1 = _mm256_sub_epi32(e1, _mm256_and_si256(kx, zgo));
            e2 = _mm256_sub_epi32(e2, _mm256_and_si256(ky, zgo));
            // The column's first solid z of each lane, read one by one (a
            // gather costs more on the processors at hand).
            const __m256i mask9 = _mm256_set1_epi32(511);
            const __m256i column = _mm256_add_epi32(_mm256_and_si256(xc, mask9),
                                                    _mm256_slli_epi32(_mm256_and_si256(yc, mask9), 9));
            const __m128i lo = _mm256_castsi256_si128(column), hi = _mm256_extracti128_si256(column, 1);
            const __m256i top = _mm256_setr_epi32(
                tops[_mm_extract_epi32(lo, 0)], tops[_mm_extract_epi32(lo, 1)], tops[_mm_extract_epi32(lo, 2)],
                tops[_mm_extract_epi32(lo, 3)], tops[_mm_extract_epi32(hi, 0)], tops[_mm_extract_epi32(hi, 1)],
                tops[_mm_extract_epi32(hi, 2)], tops[_mm_extract_epi32(hi, 3)]);
            uint32_t near = ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(top, zc)))) &
                            walking;
            if (near != 0) {
                // Cells under their column's first solid voxel are looked at closely.
                alignas(32) int32_t x[8], y[8], z[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(x), xc);
                _mm256_store_si256(reinterpret_cast<__m256i*>(y), yc);
                _mm256_store_si256(reinterpret_cast<__m256i*>(z), zc);
                for (; near != 0; near &= near - 1) {
                    const int l = __builtin_ctz(near);
                    if (blocks_below_top(w, x[l], y[l], z[l], is_air, context)) blocked |= 1u << l;
                }
            }
            if (blocked == 0 && walking == 0) return 0;
        }
        // Blocked lanes take the lines waiting, if any.
        walking &= ~blocked;
        _mm256_store_si256(reinterpret_cast<__m256i*>(field[0]), xc);
        _mm256_store_si256(reinterpret_cast<__m256i*>(field[1]), yc);
        _mm256_store_si256(reinterpret_cast<__m256i*>(field[2]), zc);
        _mm256_store_si256(reinterpret_cast<__m256i*>(field[12]), e1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(field[13]), e2);
        _mm256_store_si256(reinterpret_cast<__m256i*>(field[14]), e3);
        if (take(blocked)) return 1;
        if (walking == 0) return 0;
    }
}

const bool kHasAvx2 = [] {
    __builtin_cpu_init();  // this runs among the static constructors
    return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace
#endif

int any_line_of_sight(const World& w, const SightLine* lines, int count, int max_cells, CellIsAir is_air,
                      const void* context) {
    auto alone = [&](const SightLine& s) {
        return line_of_sight_long(w, s.x0, s.y0, s.z0, s.x1, s.y1, s.z1, max_cells, is_air, context);
    };
#ifdef VXG_LANES_AVX2
    if (kHasAvx2) {
        constexpr int kMaxBatch = 32;
        LaneLine batch[kMaxBatch];
        int used = 0;
        for (int i = 0; i < count; ++i) {
            // The first line alone: it is the one most often clear, and one
            // line walks faster by itself than beside others.
            if (i == 0 || !lane_line(lines[i], max_cells, batch[used])) {
                if (alone(lines[i]) != 0) return 1;
                continue;
            }
            if (++used == kMaxBatch) {
                used = 0;
                if (lanes_any_clear_avx2(w, batch, kMaxBatch, is_air, context) != 0) return 1;
            }
        }
        return used > 0 ? lanes_any_clear_avx2(w, batch, used, is_air, context) : 0;
    }
#endif
    for (int i = 0; i < count; ++i)
        if (alone(lines[i]) != 0) return 1;
    return 0;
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

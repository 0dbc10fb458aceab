/*
 * Converts a column's span bytes to a flat list of solid runs, edits such lists in place, and
 * encodes them back into span bytes. The encoder compares a column's runs with those of its four
 * neighbours to find the voxels that touch air and so need a colour word. It reads the old colours
 * out of the previous bytes while it writes, so the output must be a separate buffer. Lists stay
 * sorted with air between runs, and the closing 64 is what stops the searches.
 */
#include "world/run_list.h"

#include <cstring>

#include "world/column_store.h"
#include "world/world.h"

void column_to_runs(const ColumnStore& s, int x, int y, int32_t* out) {
    const uint8_t* p = column_ptr(s, column_index(x & 511, y & 511));
    int n = 0;
    out[n++] = p[kSpanTop];
    while (p[kSpanNext] != 0) {
        p += 4 * p[kSpanNext];
        // A span whose air start equals its top only carries more colours of the same solid run,
        // so it opens no new run.
        if (p[kSpanAir] < p[kSpanTop]) {
            out[n++] = p[kSpanAir];
            out[n++] = p[kSpanTop];
        }
    }
    out[n] = 64;
}

int runs_length(const int32_t* runs) {
    int i = 1;
    while (runs[i] != 64) i += 2;
    return i + 1;
}

// Starts at the first run ending at or after z0, so a run that merely touches the range is merged.
// With 10,20,30,40,50,64, adding 20 to 30 gives 10,40,50,64. An isolated range makes the list two
// values longer.
void runs_add(int32_t* r, int z0, int z1) {
    const int len = runs_length(r);
    int k = 0;
    while (r[2 * k + 1] < z0) ++k;
    if (z1 < r[2 * k]) {
        std::memmove(r + 2 * k + 2, r + 2 * k, sizeof(int32_t) * (len - 2 * k));
        r[2 * k] = z0;
        r[2 * k + 1] = z1;
        return;
    }
    if (z0 < r[2 * k]) r[2 * k] = z0;
    const int last = len / 2 - 1;
    if (k < last && z1 >= r[2 * (k + 1)]) {
        int j = k + 1;
        while (j < last && r[2 * (j + 1)] <= z1) ++j;
        r[2 * k + 1] = r[2 * j + 1];
        std::memmove(r + 2 * k + 2, r + 2 * j + 2, sizeof(int32_t) * (len - 2 * j - 2));
    }
    if (r[2 * k + 1] < z1) r[2 * k + 1] = z1;
}

// z1 <= 63 keeps the last run alive, and its 64 ends both searches. With 10,64, removing 20 to 30
// splits the run into 10,20,30,64.
void runs_remove(int32_t* r, int z0, int z1) {
    const int len = runs_length(r);
    int k = 0;
    while (r[2 * k + 1] <= z0) ++k;
    if (r[2 * k] < z0) {
        if (z1 < r[2 * k + 1]) {
            std::memmove(r + 2 * k + 2, r + 2 * k, sizeof(int32_t) * (len - 2 * k));
            r[2 * k + 1] = z0;
            r[2 * k + 2] = z1;
            return;
        }
        r[2 * k + 1] = z0;
        ++k;
    }
    if (z1 >= r[2 * k + 1]) {
        int j = k + 1;
        while (r[2 * j + 1] <= z1) ++j;
        std::memmove(r + 2 * k, r + 2 * j, sizeof(int32_t) * (len - 2 * j));
    }
    if (r[2 * k] < z1) r[2 * k] = z1;
}

namespace {

// Covers start .. end - 1; `colours` points into the column's bytes and is valid only while they
// stay unchanged.
struct Stretch {
    int start;
    int end;
    const uint8_t* colours;
};

// Coloured stretches of a column in z order, closed by an empty one at 64.
int old_colours(const uint8_t* col, Stretch* out) {
    int n = 0;
    const uint8_t* p = col;
    for (;;) {
        out[n++] = {p[kSpanTop], p[kSpanTopEnd] + 1, p + 4};
        if (p[kSpanNext] == 0) break;
        // Words beyond the top part colour the voxels directly above the next span's air. With
        // next = 5 and top 10 to 11, 2 words remain; if that air starts at 20, they belong to z =
        // 18 and 19.
        const int nb = p[kSpanNext] - 1 - (p[kSpanTopEnd] - p[kSpanTop] + 1);
        const uint8_t* q = p + 4 * p[kSpanNext];
        out[n++] = {q[kSpanAir] - nb, q[kSpanAir], q - 4 * nb};
        p = q;
    }
    out[n++] = {64, 64, nullptr};
    return n;
}

inline void put_header(uint8_t* h, int top, int top_end, int air) {
    h[kSpanNext] = 0;
    h[kSpanTop] = static_cast<uint8_t>(top);
    h[kSpanTopEnd] = static_cast<uint8_t>(top_end);
    h[kSpanAir] = static_cast<uint8_t>(air);
}

}  // namespace

bool column_colour_at(const uint8_t* column, int z, uint32_t* colour) {
    Stretch old[160];
    old_colours(column, old);
    for (const Stretch* p = old; p->start < 64; ++p) {
        if (z >= p->start && z < p->end) {
            std::memcpy(colour, p->colours + 4 * (z - p->start), 4);
            return true;
        }
    }
    return false;
}

int column_encode(World& w, const int32_t* own, const int32_t* left, const int32_t* right,
                  const int32_t* up, const int32_t* down, uint8_t* out, int x, int y) {
    return column_encode_over(w, column_ptr(w.store, column_index(x, y)), own, left, right, up, down, out, x, y);
}

int column_encode_over(World& w, const uint8_t* current, const int32_t* own, const int32_t* left,
                       const int32_t* right, const int32_t* up, const int32_t* down, uint8_t* out, int x, int y) {
    Stretch old[160];
    old_colours(current, old);
    const Stretch* p = old;
    ColourFn slot = w.edit.slot;

    const int32_t* nbr[4] = {left, right, up, down};
    int np[4] = {0, 0, 0, 0};
    // A set bit means that neighbour is air at z. Each boundary passed in its run list flips the
    // bit, so several crossed at once still leave it right.
    int bits = 15;

    int H = 0;
    int W = 4;
    put_header(out, own[0], own[1] - 1, 0);
    int z = own[0];
    int e = own[1];
    int k = 0;
    // The first run's lowest voxel has air beneath it and is coloured even between four solid
    // neighbours; a run reaching 64 has no such underside.
    const int exempt = own[1] == 64 ? -1 : own[1] - 1;

    for (;;) {
        bool bottom_part = false;
        for (;;) {
            while (z >= p->end) ++p;
            uint32_t colour;
            if (z >= p->start) {
                std::memcpy(&colour, p->colours + 4 * (z - p->start), 4);
            } else {
                colour = slot(w, x, y, z);
            }
            std::memcpy(out + W, &colour, 4);
            W += 4;
            ++z;
            if (z >= e) break;
            for (int i = 0; i < 4; ++i) {
                while (z >= nbr[i][np[i]]) {
                    ++np[i];
                    bits ^= 1 << i;
                }
            }
            if (bits != 0 || z == exempt) continue;
            if (!bottom_part) {
                out[H + kSpanTopEnd] = static_cast<uint8_t>(z - 1);
                bottom_part = true;
            } else {
                out[H + kSpanNext] = static_cast<uint8_t>((W - H) / 4);
                H = W;
                // A span has room for one bottom part only, so a further coloured part of the same
                // run gets a header with an empty top part and no air.
                put_header(out + H, z, z - 1, z);
                W += 4;
            }
            const int l = nbr[0][np[0]], r = nbr[1][np[1]], u = nbr[2][np[2]], d = nbr[3][np[3]];
            int take;
            if (l < r && l < u && l < d) {
                take = 0;
            } else if (r < u && r < d) {
                take = 1;
            } else if (u < d) {
                take = 2;
            } else {
                take = 3;
            }
            const int v = nbr[take][np[take]];
            // Skips hidden voxels to the nearest depth where a neighbour turns to air, or to the
            // run's last voxel. Neighbours tied at that depth catch up after the next voxel is
            // written.
            if (v < e) {
                z = v;
                ++np[take];
                bits ^= 1 << take;
            } else {
                z = e - 1;
            }
            // A bottom layer reached through hidden voxels gets no colour word; the column ends
            // here.
            if (z == 63) {
                out[H + kSpanNext] = 0;
                return W;
            }
        }
        if (e >= 64) {
            out[H + kSpanNext] = 0;
            return W;
        }
        ++k;
        out[H + kSpanNext] = static_cast<uint8_t>((W - H) / 4);
        H = W;
        z = own[2 * k];
        put_header(out + H, own[2 * k], own[2 * k + 1] - 1, e);
        e = own[2 * k + 1];
        W += 4;
    }
}

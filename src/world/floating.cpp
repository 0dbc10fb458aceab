#include "world/floating.h"

#include <algorithm>
#include <cstring>

#include "world/column_store.h"
#include "world/edit_window.h"
#include "world/world.h"

namespace {

constexpr int kMapSize = 512;
// A key that no span has: word indices stay below 2^22.
constexpr uint32_t kNoPosition = 0xffffffffu;
// Below this many entries, emptying the set clears only their chains.
constexpr int32_t kSparseClear = 2048;
// Widest row stretch one edit batch may edit (two decoded columns either side
// must not meet across the wrap-around).
constexpr int kBatchWidth = 508;

uint8_t* span(World& w, uint32_t position) { return store_bytes(w.store) + 4u * position; }

uint32_t column_start(const World& w, int x, int y) { return w.store.table[column_index(x, y)]; }

uint32_t chain_of(uint32_t position) { return (position * 2654435761u) >> 20; }

void mark(FloatingTables& t, uint32_t position, bool member) {
    if (position == kNoPosition) return;
    const uint32_t bit = 1u << (position & 31);
    if (member) {
        t.members[position >> 5] |= bit;
    } else {
        t.members[position >> 5] &= ~bit;
    }
}

void set_insert(FloatingState& f, uint32_t position) {
    FloatingTables& t = *f.tables;
    mark(t, position, true);
    const int32_t i = f.span_count++;
    const uint32_t c = chain_of(position);
    t.spans[i].position = position;
    t.spans[i].next = t.chains[c];
    t.chains[c] = i;
}

int32_t set_find(const FloatingState& f, uint32_t position) {
    const FloatingTables& t = *f.tables;
    if (position == kNoPosition || !((t.members[position >> 5] >> (position & 31)) & 1u)) return -1;
    for (int32_t i = t.chains[chain_of(position)]; i >= 0; i = t.spans[i].next) {
        if (t.spans[i].position == position) return i;
    }
    return -1;
}

void set_rekey(FloatingState& f, int32_t i, uint32_t position) {
    FloatingTables& t = *f.tables;
    int32_t* link = &t.chains[chain_of(t.spans[i].position)];
    while (*link != i) link = &t.spans[*link].next;
    *link = t.spans[i].next;
    mark(t, t.spans[i].position, false);
    mark(t, position, true);
    const uint32_t c = chain_of(position);
    t.spans[i].position = position;
    t.spans[i].next = t.chains[c];
    t.chains[c] = i;
}

void set_clear(FloatingState& f) {
    FloatingTables& t = *f.tables;
    for (int32_t i = 0; i < f.span_count; ++i) mark(t, t.spans[i].position, false);
    if (f.span_count < kSparseClear) {
        for (int32_t i = 0; i < f.span_count; ++i) t.chains[chain_of(t.spans[i].position)] = -1;
    } else {
        std::fill(std::begin(t.chains), std::end(t.chains), -1);
    }
    f.span_count = 0;
}

// Deletes span r of the column starting at `column`: the span after it takes
// its place (r keeps its air byte, so the gap above grows down to the next
// top) and the freed words at the column's end are released.
void delete_span(World& w, uint32_t column, uint32_t r) {
    FloatingState& f = w.floating;
    const uint32_t column_end = column + static_cast<uint32_t>(column_size(span(w, column)) / 4);
    const uint32_t n = span(w, r)[kSpanNext];
    const uint32_t s = r + n;

    const int32_t own = set_find(f, r);
    if (own >= 0) set_rekey(f, own, kNoPosition);
    // Spans behind r move down by n words: keep their set keys with them.
    for (uint32_t p = s; span(w, p)[kSpanNext] != 0; p += span(w, p)[kSpanNext]) {
        const int32_t i = set_find(f, p);
        if (i >= 0) set_rekey(f, i, p - n);
    }

    uint8_t* rh = span(w, r);
    const uint8_t* sh = span(w, s);
    rh[kSpanNext] = sh[kSpanNext];
    rh[kSpanTop] = sh[kSpanTop];
    rh[kSpanTopEnd] = sh[kSpanTopEnd];
    uint32_t* words = w.store.words.get();
    std::memmove(words + r + 1, words + s + 1, (column_end - (s + 1)) * sizeof(uint32_t));
    store_release_words(w.store, column_end - n, n);
}

// One batch re-encoding the seam row `row` around columns first .. last.
void reencode_row_stretch(World& w, int row, int first, int last) {
    for (int x = first; x <= last; ++x) edit_column(w, x, row);
    edit_commit(w);
}

}  // namespace

// A batch re-encodes the seam row one column beyond its edited columns on
// each side; a stretch too wide for one batch is split so that those
// re-encoded stretches meet without overlapping, and each column of the row
// is re-encoded exactly once.
void reencode_seam_row(World& w, int row, int x_min, int x_max) {
    x_min = std::max(x_min, 0);
    x_max = std::min(x_max, kMapSize - 1);
    if (x_min > x_max) return;
    const int width = x_max - x_min + 1;
    if (width <= kBatchWidth) {
        reencode_row_stretch(w, row, x_min, x_max);
        return;
    }
    // The re-encoded arc x_min - 1 .. x_max + 1, at most the whole ring.
    const int arc_first = x_min - 1;
    const int arc_length = std::min(width + 2, kMapSize);
    const int half = arc_length / 2;
    reencode_row_stretch(w, row, arc_first + 1, arc_first + half - 2);
    reencode_row_stretch(w, row, arc_first + half + 1, arc_first + arc_length - 2);
}

FloatingTables::FloatingTables() {
    std::fill(std::begin(chains), std::end(chains), -1);
    std::fill(std::begin(members), std::end(members), 0u);
}

int32_t span_set_find(const World& w, uint32_t position) { return set_find(w.floating, position); }

void set_edit_box(World& w, int x0, int x1, int y0, int y1, int z0, int z1) {
    w.floating.edit_box = EditBox{x0, x1, y0, y1, z0, z1};
}

void clear_structure_list(World& w) { w.floating.structure_count = 0; }

void queue_floating_candidates(World& w) {
    FloatingState& f = w.floating;
    if (f.candidate_count >= kCandidateLimit) return;
    EditBox& b = f.edit_box;
    --b.x0;
    --b.y0;
    --b.z0;
    const int y_first = std::max(b.y0, 0);
    const int y_last = std::min(b.y1, kMapSize - 1);
    for (int y = y_first; y <= y_last; ++y) {
        // The rows beyond the box see only the removed columns, and only
        // across their faces; the rows of the box also see one more column
        // either side (across faces) and one more voxel above and below.
        const bool outer_row = y == b.y0 || y == b.y1;
        const int x_first = std::max(outer_row ? b.x0 + 1 : b.x0, 0);
        const int x_last = std::min(outer_row ? b.x1 - 1 : b.x1, kMapSize - 1);
        for (int x = x_first; x <= x_last; ++x) {
            const bool narrow = outer_row || x == b.x0 || x == b.x1;
            const int low = narrow ? b.z0 + 1 : b.z0;
            const int high = narrow ? b.z1 - 1 : b.z1;
            uint32_t p = column_start(w, x, y);
            for (;;) {
                const uint8_t* h = span(w, p);
                if (h[kSpanNext] == 0 || h[kSpanTop] > high) break;  // ground, or below
                const uint32_t next = p + h[kSpanNext];
                if (span(w, next)[kSpanAir] > low) {
                    f.tables->candidates[f.candidate_count++] = FloatingCandidate{x, y, h[kSpanTop]};
                    if (f.candidate_count >= kCandidateLimit) return;
                }
                p = next;
            }
        }
    }
}

bool trace_structure(World& w, Structure& s) {
    FloatingState& f = w.floating;
    FloatingTables& t = *f.tables;
    if (s.x < 0 || s.x >= kMapSize || s.y < 0 || s.y >= kMapSize) return false;

    // The span whose solid holds z; ground and air trace to nothing.
    uint32_t q = column_start(w, s.x, s.y);
    for (;;) {
        const uint8_t* h = span(w, q);
        if (s.z < h[kSpanTop] || h[kSpanNext] == 0) return false;
        const uint32_t next = q + h[kSpanNext];
        if (s.z < span(w, next)[kSpanAir]) break;
        q = next;
    }
    if (set_find(f, q) >= 0) return false;
    // Earlier traces of this frame may have filled the set: give up rather
    // than overflow it.
    if (f.span_count >= kSpanSetLimit) return false;
    const int32_t start = f.span_count;
    set_insert(f, q);
    if (f.span_count >= kSpanSetLimit) return false;

    s.x_min = s.x_max = s.x;
    s.y_min = s.y_max = s.y;
    s.z_min = s.z_max = s.z;
    f.stack_count = 0;
    int cx = s.x;
    int cy = s.y;
    for (;;) {
        const uint8_t* qh = span(w, q);
        const int top = qh[kSpanTop];
        const uint8_t* after = span(w, q + qh[kSpanNext]);
        const int a = after[kSpanAir];
        // A run that carries on without a gap through the spans below it
        // into the column's last span stands on the bottom in its own column.
        // Maps from a file can hide such a run's lower part behind spans
        // without colours; it is ground whatever its neighbours hold.
        for (const uint8_t* r = after; r[kSpanAir] == r[kSpanTop]; r += 4 * r[kSpanNext]) {
            if (r[kSpanNext] == 0) return false;
        }
        s.z_min = std::min(s.z_min, top);
        s.z_max = std::max(s.z_max, a - 1);

        // The neighbour test reaches one voxel into the next span when that
        // span only continues this solid run below a hidden voxel.
        int h = a;
        if (after[kSpanAir] == after[kSpanTop] &&
            after[kSpanTopEnd] == static_cast<uint8_t>(after[kSpanTop] - 1)) {
            bool reach = after[kSpanNext] == 0;
            if (!reach) {
                const int solid = span(w, q + qh[kSpanNext] + after[kSpanNext])[kSpanAir] - after[kSpanTop];
                const int bottom_run = after[kSpanNext] - 1 - (after[kSpanTopEnd] - after[kSpanTop] + 1);
                reach = solid > bottom_run;
            }
            if (reach) h = a + 1;
        }

        static constexpr int kDx[4] = {-1, 0, 1, 0};
        static constexpr int kDy[4] = {0, -1, 0, 1};
        for (int d = 0; d < 4; ++d) {
            const int nx = cx + kDx[d];
            const int ny = cy + kDy[d];
            if (nx < 0 || nx >= kMapSize || ny < 0 || ny >= kMapSize) continue;  // no wrap-around
            s.x_min = std::min(s.x_min, nx);
            s.x_max = std::max(s.x_max, nx);
            s.y_min = std::min(s.y_min, ny);
            s.y_max = std::max(s.y_max, ny);
            uint32_t p = column_start(w, nx, ny);
            for (;;) {
                const uint8_t* nh = span(w, p);
                if (nh[kSpanNext] == 0) {
                    if (nh[kSpanTop] < h) return false;  // touches ground
                    break;
                }
                if (nh[kSpanTop] >= h) break;
                const uint32_t next = p + nh[kSpanNext];
                if (span(w, next)[kSpanAir] > top) {
                    const int32_t i = set_find(f, p);
                    if (i < 0) {
                        set_insert(f, p);
                        t.stack[f.stack_count++] = TraceEntry{nx, ny, p};
                        if (f.span_count >= kSpanSetLimit || f.stack_count >= kTraceStackLimit) return false;
                    } else if (i < start) {
                        return false;  // joins what an earlier trace reached
                    }
                }
                p = next;
            }
        }

        if (f.stack_count == 0) {
            s.start = start;
            s.end = f.span_count;
            return true;
        }
        const TraceEntry& e = t.stack[--f.stack_count];
        cx = e.x;
        cy = e.y;
        q = e.position;
    }
}

void detect_floating(World& w) {
    FloatingState& f = w.floating;
    set_clear(f);
    for (int32_t i = f.candidate_count - 1; i >= 0 && f.structure_count < kStructureLimit; --i) {
        const FloatingCandidate& c = f.tables->candidates[i];
        Structure& s = f.structures[f.structure_count];
        s = Structure{};
        s.x = c.x;
        s.y = c.y;
        s.z = c.z;
        if (trace_structure(w, s)) ++f.structure_count;
    }
    f.candidate_count = 0;
}

void remove_structure(World& w, int index) {
    FloatingState& f = w.floating;
    if (index < 0 || index >= f.structure_count) return;
    Structure& s = f.structures[index];
    if (s.end == -1) return;
    for (int y = s.y_min; y <= s.y_max; ++y) {
        for (int x = s.x_min; x <= s.x_max; ++x) {
            const uint32_t column = column_start(w, x, y);
            uint32_t r = column;
            for (;;) {
                const uint8_t* h = span(w, r);
                if (h[kSpanNext] == 0) break;
                const int32_t i = set_find(f, r);
                if (i >= s.start && i < s.end) {
                    // Spans that carry on this run below it without air between
                    // (a map file may hide part of a run behind them) go with
                    // it; left alone, one would start a run without colours.
                    bool continued;
                    do {
                        const uint8_t* after = span(w, r + span(w, r)[kSpanNext]);
                        continued = after[kSpanNext] != 0 && after[kSpanAir] == after[kSpanTop];
                        delete_span(w, column, r);  // look at the span now at r again
                    } while (continued);
                    world_column_changed(w, static_cast<int32_t>(column_index(x, y)));
                } else {
                    r += h[kSpanNext];
                }
            }
        }
    }
    s.end = -1;
}

void repair_border_seams(World& w) {
    FloatingState& f = w.floating;
    for (int32_t i = f.structure_count - 1; i >= 0; --i) {
        const Structure s = f.structures[i];
        if (s.end != -1) continue;
        if (s.x_min == 0) {
            for (int y = s.y_min; y <= s.y_max; ++y) edit_column(w, kMapSize - 1, y);
            edit_commit(w);
        }
        if (s.x_max == kMapSize - 1) {
            for (int y = s.y_min; y <= s.y_max; ++y) edit_column(w, 0, y);
            edit_commit(w);
        }
        if (s.y_min == 0) reencode_seam_row(w, kMapSize - 1, s.x_min, s.x_max);
        if (s.y_max == kMapSize - 1) reencode_seam_row(w, 0, s.x_min, s.x_max);
        f.structures[i] = f.structures[--f.structure_count];
    }
}

void world_maintain(World& w, StructureRemoved removed, void* context) {
    detect_floating(w);
    for (int32_t i = w.floating.structure_count - 1; i >= 0; --i) {
        const Structure& st = w.floating.structures[i];
        if (removed != nullptr && st.end != -1)
            removed(context, st.x_min, st.y_min, st.z_min, st.x_max, st.y_max, st.z_max);
        remove_structure(w, i);
    }
    repair_border_seams(w);
}

void world_init(World& w) {
    for (int i = 0; i < kMapSize; ++i) {
        set_edit_box(w, 0, kMapSize, i, i + 1, 0, 62);
        queue_floating_candidates(w);
        world_maintain(w);
    }
}

/*
 * Moves maps between files, height arrays and the column store. A map arrives through
 * map_read_file, which validates a staged copy first, or through map_build_from_heights; both
 * leave a packed image starting at word 1 and set image_pending. map_index_columns must follow: it
 * rebuilds the column table, colours the faces across the map edge and writes the shading bytes.
 * map_save writes the columns back in table order, in the same packed layout that map_validate
 * walks.
 */
#include "world/map_file.h"

#include <cstring>
#include <memory>
#include <new>

#include "world/colouring.h"
#include "world/column_store.h"
#include "world/run_list.h"
#include "world/world.h"

const char* map_problem_text(MapProblem problem) {
    switch (problem) {
        case MapProblem::TooLarge: return "file longer than 16777212 bytes";
        case MapProblem::Truncated: return "data ends before the last of the 262144 columns is complete";
        case MapProblem::SpanTooShort: return "span length shorter than its header and top run";
        case MapProblem::BadTopRun: return "top colour run out of range";
        case MapProblem::SpansOutOfOrder: return "spans not in increasing z";
        case MapProblem::NotSolidAtBottom: return "column not solid at z = 63";
        case MapProblem::UncolouredTop: return "top voxel of a solid run has no colour";
    }
    return "unknown problem";
}

namespace {

// Counts problems even without a callback, which is how map_read_file gets its verdict.
struct Reporter {
    MapIssueFn fn;
    void* context;
    int count = 0;
    void operator()(MapProblem problem, int32_t column, size_t offset) {
        ++count;
        if (fn != nullptr) fn(MapIssue{problem, column, static_cast<uint32_t>(offset)}, context);
    }
};

}  // namespace

int map_validate(const uint8_t* data, size_t size, MapIssueFn report, void* context) {
    Reporter rep{report, context};
    // Not tied to a column, hence -1; the walk still goes on and may report more.
    if (size > kMaxMapBytes) rep(MapProblem::TooLarge, -1, kMaxMapBytes);
    size_t pos = 0;
    for (int32_t col = 0; col < static_cast<int32_t>(ColumnStore::kColumns); ++col) {
        const size_t start = pos;
        bool flagged = false;
        // Reports just the first problem of a column, since one bad header tends to trip several
        // checks. Truncation bypasses this and ends the walk.
        auto problem = [&](MapProblem p, size_t at) {
            if (!flagged) rep(p, col, at);
            flagged = true;
        };
        for (;;) {
            // pos never passes size, because each advance below is checked first, so this unsigned
            // subtraction cannot wrap.
            if (size - pos < 4) {
                rep(MapProblem::Truncated, col, pos);
                return rep.count;
            }
            const uint8_t* h = data + pos;
            const int next = h[kSpanNext], top = h[kSpanTop], top_end = h[kSpanTopEnd], air = h[kSpanAir];
            // A span whose air equals its top carries on the solid run above it, so it may have an
            // empty top run (top_end = top - 1).
            const bool starts_run = pos == start || air < top;
            if (next == 0 && top > 63) problem(MapProblem::NotSolidAtBottom, pos);
            if (top_end + 1 < top || top_end > 63) problem(MapProblem::BadTopRun, pos);
            if (starts_run && top_end < top) problem(MapProblem::UncolouredTop, pos);
            if (next == 0) {
                if (top_end + 1 < top) {
                    // The column's length cannot be told: nothing after it can be read.
                    return rep.count;
                }
                // The last span has no length field, so its size comes from its top run: top 40
                // and top_end 42 give a header and three colours, 16 bytes.
                const size_t len = 4u * static_cast<size_t>(top_end - top + 2);
                if (size - pos < len) {
                    rep(MapProblem::Truncated, col, pos);
                    return rep.count;
                }
                pos += len;
                break;
            }
            // Colours left over after the header and top run belong to the bottom run, which ends
            // just above the next span's air. With next 6, top 10 and top_end 12 there are two; if
            // the next air is 20 they are z 18 and 19.
            const int nb = next - 1 - (top_end - top + 1);
            if (nb < 0) problem(MapProblem::SpanTooShort, pos);
            const size_t step = 4u * static_cast<size_t>(next);
            // The extra 4 bytes cover the next span's header, which is read just below.
            if (size - pos < step + 4) {
                rep(MapProblem::Truncated, col, pos);
                return rep.count;
            }
            const uint8_t* n = h + step;
            const int next_air = n[kSpanAir], next_top = n[kSpanTop];
            if (!(top_end + 1 <= next_air - nb && top < next_air && next_air <= next_top)) {
                problem(MapProblem::SpansOutOfOrder, pos);
            }
            pos += step;
        }
    }
    // Bytes after the last column are read into the buffer but stay free.
    return rep.count;
}

int map_read_file(World& w, std::FILE* file) {
    if (file == nullptr) return 0;
    // Read into a staging buffer first: a bad file must leave the map as it was.
    std::unique_ptr<uint8_t[]> staging(new (std::nothrow) uint8_t[kMaxMapBytes + 1]);
    size_t size = 0;
    bool read_error = staging == nullptr;
    // Room for one byte beyond the limit lets an overlong file show itself as TooLarge instead of
    // being cut to fit.
    while (!read_error && size <= kMaxMapBytes) {
        const size_t got = std::fread(staging.get() + size, 1, kMaxMapBytes + 1 - size, file);
        size += got;
        if (got == 0) {
            read_error = std::ferror(file) != 0;
            break;
        }
    }
    // The file is closed here whether or not the read succeeded, so the caller must not close it
    // again.
    std::fclose(file);
    if (read_error || map_validate(staging.get(), size, nullptr, nullptr) != 0) return -1;
    // Word 0 stays unused. The column table still describes the previous map until
    // map_index_columns runs.
    std::memcpy(store_bytes(w.store) + 4, staging.get(), size);
    w.store.image_pending = true;
    return 1;
}

namespace {

// One closing edit per solid, uncoloured stretch between a span's top run
// and its bottom run (or the bottom layer): the column and its neighbours are
// re-encoded with the map wrapping around, so voxels facing air across the
// edge get colours.
void close_border_column(World& w, int x, int y) {
    // All stretches are collected before the first edit, because a commit re-encodes the column
    // and p would no longer describe it. They are disjoint and lie within z 0..62, so 64 entries
    // suffice.
    int first[64];
    int last[64];
    int count = 0;
    const uint8_t* p = column_ptr(w.store, column_index(x, y));
    for (;;) {
        const int m = p[kSpanTopEnd] + 1;
        if (p[kSpanNext] == 0) {
            if (m < 63) {
                first[count] = m;
                last[count++] = 62;
            }
            break;
        }
        const int nb = p[kSpanNext] - 1 - (p[kSpanTopEnd] - p[kSpanTop] + 1);
        const uint8_t* q = p + 4 * p[kSpanNext];
        // First z of the bottom run. With top_end 12, next air 20 and nb 2, d is 18 and the
        // stretch is 13..17.
        const int d = q[kSpanAir] - nb;
        if (d <= 63 && m < d) {
            first[count] = m;
            last[count++] = d - 1;
        }
        p = q;
    }
    for (int i = 0; i < count; ++i) {
        // The stretch is solid already, so adding it changes no shape; the edit serves to have the
        // columns re-encoded.
        runs_add(edit_column(w, x, y), first[i], last[i] + 1);
        edit_commit(w);
    }
}

void shade_column(World& w, int x, int y) {
    uint8_t* p = column_ptr(w.store, column_index(x, y));
    for (;;) {
        for (int z = p[kSpanTop]; z <= p[kSpanTopEnd]; ++z) {
            // Byte 3 of a colour word holds the shade; the three colour bytes stay as they are.
            p[4 + 4 * (z - p[kSpanTop]) + 3] = static_cast<uint8_t>(shade_at(w, x, y, z));
        }
        if (p[kSpanNext] == 0) break;
        const int nb = p[kSpanNext] - 1 - (p[kSpanTopEnd] - p[kSpanTop] + 1);
        uint8_t* q = p + 4 * p[kSpanNext];
        for (int i = 0; i < nb; ++i) {
            const int z = q[kSpanAir] - nb + i;
            // Bottom colours are addressed backwards from the next header: with nb 2 and air 20, z
            // 18 is at q - 8 and z 19 at q - 4.
            q[-4 * (nb - i) + 3] = static_cast<uint8_t>(shade_at(w, x, y, z));
        }
        p = q;
    }
}

}  // namespace

void map_index_columns(World& w) {
    ColumnStore& s = w.store;
    // Only a freshly read or built image is laid out from word 1; an indexed
    // map has moved columns about and must not be walked again.
    if (!s.image_pending) return;
    s.image_pending = false;
    const uint8_t* bytes = store_bytes(s);
    uint32_t pos = 4;
    for (uint32_t i = 0; i < ColumnStore::kColumns; ++i) {
        s.table[i] = pos / 4;
        pos += static_cast<uint32_t>(column_size(bytes + pos));
    }
    // The table and the used marks must be complete before the loop below, whose edits read
    // neighbouring columns and look for free words in the store.
    store_mark_used_below(s, pos / 4);
    w.edit.slot = colour_exposed;
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            // Closing comes before shading so that colours the edit adds to this column are shaded
            // too.
            if (x == 0 || y == 0 || x == 511 || y == 511) close_border_column(w, x, y);
            shade_column(w, x, y);
        }
    }
    clear_structure_list(w);
    world_column_changed(w, -1);
}

int map_save(const World& w, const char* path) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return 0;
    bool ok = true;
    for (uint32_t i = 0; i < ColumnStore::kColumns && ok; ++i) {
        const uint8_t* col = column_ptr(w.store, i);
        const size_t n = static_cast<size_t>(column_size(col));
        ok = std::fwrite(col, 1, n, f) == n;
    }
    // fclose comes first in the expression so that the file is closed even after a failed write,
    // and an error while flushing also counts.
    ok = std::fclose(f) == 0 && ok;
    // A short write is a failed save, not a saved map.
    return ok ? 1 : 0;
}

void map_build_from_heights(World& w, const uint32_t* heights) {
    ColumnStore& s = w.store;
    uint8_t* bytes = store_bytes(s);
    uint32_t pos = 4;
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            const uint32_t i = column_index(x, y);
            s.table[i] = pos / 4;
            // Tops above the bottom layer would leave a column that is not
            // solid at z = 63; they are held there.
            auto top_of = [&](uint32_t j) {
                const int top = static_cast<int>(heights[j] >> 24);
                return top > 63 ? 63 : top;
            };
            const int t = top_of(i);
            // At least the top voxel is coloured, and the run extends down to the lowest
            // neighbouring top, since those voxels face air sideways. Top 20 beside a top of 25
            // gives colours for 20..24. Neighbours across the map edge are left to
            // map_index_columns.
            int e = t + 1;
            auto widen = [&](uint32_t j) {
                if (top_of(j) > e) e = top_of(j);
            };
            if (x > 0) widen(i - 1);
            if (y > 0) widen(i - 512);
            if (x < 511) widen(i + 1);
            if (y < 511) widen(i + 512);
            const uint32_t len = 4u + 4u * static_cast<uint32_t>(e - t);
            if (pos + len > 4u * ColumnStore::kWords) store_out_of_room(static_cast<int>(len));
            uint8_t* h = bytes + pos;
            h[kSpanNext] = 0;
            h[kSpanTop] = static_cast<uint8_t>(t);
            h[kSpanTopEnd] = static_cast<uint8_t>(e - 1);
            h[kSpanAir] = 0;
            pos += 4;
            for (int z = t; z < e; ++z) {
                // The copied word still carries the top z in its high byte, where shade_column
                // later writes the shade.
                std::memcpy(bytes + pos, &heights[i], 4);
                pos += 4;
            }
        }
    }
    store_mark_used_below(s, pos / 4);
    s.image_pending = true;
    clear_structure_list(w);
    world_column_changed(w, -1);
}

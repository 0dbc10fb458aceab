#include "world/edit_window.h"

#include <cstring>
#include <new>

#include "world/column_store.h"
#include "world/run_list.h"
#include "world/world.h"

bool edit_window_allocate(World& w) {
    w.edit.storage.reset(new (std::nothrow) uint8_t[EditWindow::kStorageBytes]);
    w.edit.base = nullptr;
    return w.edit.storage != nullptr;
}

void edit_window_release(World& w) {
    w.edit.storage.reset();
    w.edit.base = nullptr;
}

namespace {
// Enough for the widest batches the server makes (a seam row of 508 columns,
// or a column seam of 512 rows) without growing.
constexpr size_t kStagedColumns = 1600;
}  // namespace

void edit_window_reset(World& w) {
    if (!w.edit.storage) return;
    auto addr = reinterpret_cast<uintptr_t>(w.edit.storage.get());
    w.edit.base = reinterpret_cast<int32_t*>((addr + 7) & ~uintptr_t{7});
}

namespace {

// Edits also work before start-up allocated the storage (tools, tests).
bool ensure_storage(World& w) {
    if (!w.edit.staged_columns) {
        w.edit.staged_columns.reset(new (std::nothrow) uint32_t[ColumnStore::kColumns / 32]());
        if (!w.edit.staged_columns) return false;
        w.edit.staged.reserve(kStagedColumns);
        w.edit.staged_bytes.reserve(kStagedColumns * 64);
    }
    if (w.edit.base != nullptr) return true;
    if (!w.edit.storage && !edit_window_allocate(w)) return false;
    edit_window_reset(w);
    return true;
}

inline int32_t* row_buffer(EditWindow& e, int which) { return e.base + which * EditWindow::kRowValues; }
inline int32_t* list_at(int32_t* row, int x) { return row + (x & 511) * 128; }

void decode(World& w, int32_t* row, int x, int y) { column_to_runs(w.store, x, y, list_at(row, x)); }

bool staged_bit(const EditWindow& e, uint32_t index) { return (e.staged_columns[index >> 5] >> (index & 31)) & 1u; }

int32_t staged_entry(const EditWindow& e, uint32_t index) {
    if (!staged_bit(e, index)) return -1;
    for (size_t i = e.staged.size(); i-- > 0;)
        if (e.staged[i].index == index) return static_cast<int32_t>(i);
    return -1;
}

void stage(EditWindow& e, uint32_t index, int32_t earlier, int bytes) {
    EditWindow::Staged st;
    st.index = index;
    st.offset = static_cast<uint32_t>(e.staged_bytes.size());
    st.words = static_cast<uint32_t>(bytes) / 4;
    st.earlier = earlier;
    e.staged_bytes.insert(e.staged_bytes.end(), e.out, e.out + bytes);
    e.staged.push_back(st);
    e.staged_columns[index >> 5] |= 1u << (index & 31);
}

// Gives the words taken so far back and marks the old columns used again;
// the old bytes were not overwritten, since nothing is copied before every
// column has its words.
void undo_allocations(ColumnStore& s, std::vector<EditWindow::Staged>& staged, size_t done) {
    for (size_t i = 0; i < done; ++i) store_release_words(s, staged[i].new_word, staged[i].words);
    for (size_t i = 0; i < done; ++i)
        if (staged[i].earlier < 0) store_mark_words(s, staged[i].old_word, staged[i].old_words);
}

// Releases each column's old words and takes its new ones, in batch order
// (the order in which the edits always took them). True when all fitted.
bool allocate_staged(ColumnStore& s, std::vector<EditWindow::Staged>& staged) {
    const int32_t cursor = s.cursor;
    for (size_t i = 0; i < staged.size(); ++i) {
        EditWindow::Staged& st = staged[i];
        if (st.earlier >= 0) {
            const EditWindow::Staged& before = staged[static_cast<size_t>(st.earlier)];
            st.old_word = before.new_word;
            st.old_words = before.words;
        } else {
            st.old_word = s.table[st.index];
            st.old_words = static_cast<uint32_t>(column_size(store_bytes(s) + 4u * st.old_word)) / 4;
        }
        store_release_words(s, st.old_word, st.old_words);
        st.new_word = column_allocate(s, static_cast<int>(4 * st.words));
        if (st.new_word == kNoRoom) {
            // This column's old words are free again too: undo it with the rest.
            store_mark_words(s, st.old_word, st.old_words);
            if (st.earlier >= 0) store_release_words(s, st.old_word, st.old_words);
            undo_allocations(s, staged, i);
            s.cursor = cursor;
            return false;
        }
    }
    return true;
}

// Words the batch adds to the map (negative when it shrinks it).
int64_t staged_growth(const ColumnStore& s, const std::vector<EditWindow::Staged>& staged) {
    int64_t growth = 0;
    for (const EditWindow::Staged& st : staged) {
        if (st.earlier >= 0) {
            growth += static_cast<int64_t>(st.words) - staged[static_cast<size_t>(st.earlier)].words;
        } else {
            growth += static_cast<int64_t>(st.words) - column_size(column_ptr(s, st.index)) / 4;
        }
    }
    return growth;
}

bool place_staged(World& w) {
    EditWindow& e = w.edit;
    ColumnStore& s = w.store;
    const int64_t growth = staged_growth(s, e.staged);
    if (e.keep_reserve && growth > 0 && static_cast<int64_t>(s.free_words) - growth < kEditReserveWords) return false;
    if (allocate_staged(s, e.staged)) return true;
    // The free words are there but in pieces: gather them at the end of the
    // buffer. Only when that frees a good stretch, so that a nearly full
    // store is not compacted again for every edit.
    if (static_cast<int64_t>(s.free_words) - growth < kEditReserveWords) return false;
    if (!store_compact(s)) return false;
    w.watch.compactions += 1;
    world_column_changed(w, -1);  // every column moved (their bytes did not)
    return allocate_staged(s, e.staged);
}

void clear_staged(EditWindow& e) {
    for (const EditWindow::Staged& st : e.staged) e.staged_columns[st.index >> 5] &= ~(1u << (st.index & 31));
    e.staged.clear();
    e.staged_bytes.clear();
}

void flush(World& w) {
    EditWindow& e = w.edit;
    int a, b;
    if (e.first_flush) {
        a = e.first_x;
        b = e.last_x;
        e.first_flush = false;
    } else {
        a = e.first_x - 1;
        b = e.last_x + 1;
    }
    const int r = e.row;
    int32_t* cur = row_buffer(e, e.current);
    int32_t* row1 = row_buffer(e, (e.current + 2) % 3);
    int32_t* row2 = row_buffer(e, (e.current + 1) % 3);

    for (int i = a; i < e.low2; ++i) decode(w, row2, i, r - 2);
    for (int i = b; i > e.high2; --i) decode(w, row2, i, r - 2);
    for (int i = a - 1; i < e.low1; ++i) decode(w, row1, i, r - 1);
    for (int i = b + 1; i > e.high1; --i) decode(w, row1, i, r - 1);
    e.low2 = a - 1;
    e.high2 = b + 1;
    if (e.final_flush) {
        for (int i = a; i <= b; ++i) decode(w, cur, i, r);
    } else {
        for (int i = a; i < e.first_x; ++i) decode(w, cur, i, r);
        for (int i = b; i > e.last_x; --i) decode(w, cur, i, r);
    }
    e.low1 = a;
    e.high1 = b;

    const int y = (r - 1) & 511;
    int x = a & 511;
    for (int n = a; n <= b; ++n, x = (x + 1) & 511) {
        const uint32_t index = column_index(x, y);
        // A batch wide enough to wrap around meets a column twice: the second
        // encoding starts from the first one's colours.
        const int32_t earlier = staged_entry(e, index);
        const uint8_t* old = earlier >= 0 ? e.staged_bytes.data() + e.staged[static_cast<size_t>(earlier)].offset
                                          : column_ptr(w.store, index);
        const int bytes = column_encode_over(w, old, list_at(row1, x), list_at(row1, x - 1), list_at(row1, x + 1),
                                             list_at(row2, x), list_at(cur, x), e.out, x, y);
        stage(e, index, earlier, bytes);
    }
}

void advance(EditWindow& e) {
    e.row += 1;
    e.current = (e.current + 1) % 3;
}

}  // namespace

int32_t* edit_column(World& w, int x, int y) {
    EditWindow& e = w.edit;
    if (!ensure_storage(w)) {
        // Without storage there is nowhere to decode: give the caller a
        // scratch list whose changes are dropped.
        static int32_t scratch[kRunListValues];
        column_to_runs(w.store, x, y, scratch);
        return scratch;
    }
    if (y != e.row) {
        if (e.row == EditWindow::kClosed) {
            e.row = y;
            e.current = 0;
            e.low1 = e.low2 = x + 1;
            e.high1 = e.high2 = x;
            e.first_flush = true;
            e.rng_at_open = w.rng;
            e.jitter_at_open = e.jitter_seed;
        } else {
            flush(w);
            advance(e);
        }
        e.first_x = x;
    }
    e.last_x = x;
    int32_t* list = list_at(row_buffer(e, e.current), x);
    column_to_runs(w.store, x, y, list);
    return list;
}

bool edit_commit(World& w) {
    EditWindow& e = w.edit;
    if (e.row == EditWindow::kClosed) return true;
    flush(w);
    e.final_flush = true;
    advance(e);
    flush(w);
    e.first_flush = true;
    advance(e);
    flush(w);
    e.row = EditWindow::kClosed;
    e.final_flush = false;

    const bool placed = place_staged(w);
    e.keep_reserve = false;
    if (!placed) {
        w.rng = e.rng_at_open;
        e.jitter_seed = e.jitter_at_open;
        w.watch.refused += 1;
        clear_staged(e);
        return false;
    }
    uint8_t* bytes = store_bytes(w.store);
    for (const EditWindow::Staged& st : e.staged) {
        std::memcpy(bytes + 4u * st.new_word, e.staged_bytes.data() + st.offset, 4u * st.words);
        w.store.table[st.index] = st.new_word;
        world_column_changed(w, static_cast<int32_t>(st.index));
    }
    clear_staged(e);
    return true;
}

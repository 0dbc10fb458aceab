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

void edit_window_reset(World& w) {
    if (!w.edit.storage) return;
    auto addr = reinterpret_cast<uintptr_t>(w.edit.storage.get());
    w.edit.base = reinterpret_cast<int32_t*>((addr + 7) & ~uintptr_t{7});
}

namespace {

// Edits also work before start-up allocated the storage (tools, tests).
bool ensure_storage(World& w) {
    if (w.edit.base != nullptr) return true;
    if (!w.edit.storage && !edit_window_allocate(w)) return false;
    edit_window_reset(w);
    return true;
}

inline int32_t* row_buffer(EditWindow& e, int which) { return e.base + which * EditWindow::kRowValues; }
inline int32_t* list_at(int32_t* row, int x) { return row + (x & 511) * 128; }

void decode(World& w, int32_t* row, int x, int y) { column_to_runs(w.store, x, y, list_at(row, x)); }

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
        const int bytes = column_encode(w, list_at(row1, x), list_at(row1, x - 1), list_at(row1, x + 1),
                                        list_at(row2, x), list_at(cur, x), e.out, x, y);
        const uint32_t index = column_index(x, y);
        column_release(w.store, w.store.table[index]);
        const uint32_t word = column_allocate(w.store, bytes);
        w.store.table[index] = word;
        std::memcpy(store_bytes(w.store) + 4u * word, e.out, static_cast<size_t>(bytes));
        world_column_changed(w, static_cast<int32_t>(index));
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

void edit_commit(World& w) {
    EditWindow& e = w.edit;
    if (e.row == EditWindow::kClosed) return;
    flush(w);
    e.final_flush = true;
    advance(e);
    flush(w);
    e.first_flush = true;
    advance(e);
    flush(w);
    e.row = EditWindow::kClosed;
    e.final_flush = false;
}

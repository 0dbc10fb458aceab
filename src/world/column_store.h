#pragma once

#include <cstdint>
#include <memory>

// The map's span data: a column table of word indices into one 16 MiB word
// buffer, a free-space bitmap with one bit per word, and a roving cursor for
// the first-fit allocator. The buffers are allocated once, when the record is
// built, so a test can make its own store.
struct ColumnStore {
    static constexpr uint32_t kColumns = 262144;       // 512 x 512
    static constexpr uint32_t kWords = 4194304;        // 16 MiB of 32-bit words
    static constexpr uint32_t kBitmapWords = kWords / 32;

    std::unique_ptr<uint32_t[]> table;   // column index -> word index of its first span
    std::unique_ptr<uint32_t[]> words;   // span data; word 0 never belongs to a column
    std::unique_ptr<uint32_t[]> bitmap;  // bit set = word in use
    // Each column's first solid z, kept by column_tops_update: a long walk
    // through open air then reads one byte a cell from a small array instead
    // of each column's spans.
    std::unique_ptr<uint8_t[]> tops;
    int32_t cursor = 0;
    // Words not marked in use; kept by every function below that marks or
    // clears bits, so an edit can tell at once whether it may grow the map.
    uint32_t free_words = kWords - 1;
    // Set while the word buffer holds a freshly read or built map image that
    // map_index_columns has not yet indexed.
    bool image_pending = false;

    ColumnStore();
};

// Span header bytes.
enum : int { kSpanNext = 0, kSpanTop = 1, kSpanTopEnd = 2, kSpanAir = 3 };

inline uint8_t* store_bytes(ColumnStore& s) { return reinterpret_cast<uint8_t*>(s.words.get()); }
inline const uint8_t* store_bytes(const ColumnStore& s) {
    return reinterpret_cast<const uint8_t*>(s.words.get());
}
inline uint8_t* column_ptr(ColumnStore& s, uint32_t index) {
    return store_bytes(s) + 4u * s.table[index];
}
inline const uint8_t* column_ptr(const ColumnStore& s, uint32_t index) {
    return store_bytes(s) + 4u * s.table[index];
}
inline uint32_t column_index(int x, int y) { return static_cast<uint32_t>(x + 512 * y); }

// Takes the first solid z of `column` into `tops` again; -1 takes all of them.
void column_tops_update(ColumnStore& s, int32_t column);

// Byte length of the column whose first span header is at `column`.
int column_size(const uint8_t* column);

inline bool word_in_use(const ColumnStore& s, uint32_t word) {
    return (s.bitmap[word >> 5] >> (word & 31)) & 1u;
}

// Clears the in-use bits of the column that starts at word `word`.
void column_release(ColumnStore& s, uint32_t word);
// Marks or clears `count` words from `first`.
void store_mark_words(ColumnStore& s, uint32_t first, uint32_t count);
void store_release_words(ColumnStore& s, uint32_t first, uint32_t count);
// Finds and marks `bytes` / 4 free words; returns the first word's index, or
// kNoRoom when no free run of that length is left (nothing is changed then
// but the cursor, which goes back to 0).
constexpr uint32_t kNoRoom = 0;  // word 0 never belongs to a column
uint32_t column_allocate(ColumnStore& s, int bytes);

// Moves every column down behind the one before it, in the order they lie in
// the buffer, so that all free words form one run at the end; the cursor goes
// to its start. The bytes of each column stay as they are. False (nothing
// moved) when the scratch table cannot be had.
bool store_compact(ColumnStore& s);

// Ends the process with status -1 after a fatal message on stderr (a built
// map that cannot fit).
[[noreturn]] void store_out_of_room(int bytes);

// Marks words 0 .. end_word - 1 in use and the rest free; the cursor goes to
// end_word.
void store_mark_used_below(ColumnStore& s, uint32_t end_word);

// Solidity of z in the column at `column`: negative z is air, z >= 64 solid.
bool column_is_solid(const uint8_t* column, int z);

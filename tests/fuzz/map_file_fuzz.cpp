// Map files: the validator and the load path that start-up and the `map`
// command use (map_read_file, map_index_columns, world_init).
//
// Input, first byte:
//   even: the rest is a whole file, as read from disk;
//   odd:  the rest is a list of edits to a small valid map kept in memory,
//         so that inputs of a few bytes reach the deep checks and real loads.
// An edit record: op, offset (3 bytes, little-endian, taken modulo the
// image length + 1), length, then its bytes:
//   op % 6 == 0 overwrite `length` bytes      1 insert `length` bytes
//            2 erase `length` bytes           3 cut the image at the offset
//            4 fill `length` bytes with one   5 append length * 64 KiB of one
//              byte value (next byte)           byte value (next byte)
//
// Rules checked after every input:
// - the validator's count is the number of problems it reported, the same
//   with or without a report function (raw files; for edited maps the
//   loader's own validation stands for it), each naming a column in order,
//   at most one per column apart from the closing "data ends" one, and an
//   offset inside the data;
// - the loader takes exactly the files the validator accepts;
// - a refused file leaves the world as it was (no pending image, the same
//   cursor, the same bytes where the file would have gone);
// - a loaded map keeps the bytes of every column two or more away from the
//   edge as the file gave them (shade bytes aside);
// - after the floating sweep every column is well formed: span headers in
//   range, a coloured top, span data inside the buffer and marked in use, no
//   two columns sharing a word, run lists in increasing z closed by 64
//   (solid at the bottom).
// VXG_FUZZ_VERBOSE=1 prints what each input was; VXG_FUZZ_MAP_BASE=<file>
// writes the base map (for seeds: edit offsets are offsets into it).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "world/column_store.h"
#include "world/run_list.h"
#include "world/world.h"

// The target's own checks need no coverage feedback: left uninstrumented
// they cost a fraction of what the code under test does.
#define NO_COVERAGE __attribute__((no_sanitize("coverage"), noinline))

namespace {

[[noreturn]] void fail(const char* what, long a = 0, long b = 0) {
    std::fprintf(stderr, "map_file invariant broken: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

// Names the column and shows its first span headers.
[[noreturn]] void fail_column(const char* what, uint32_t column, const uint8_t* c) {
    std::fprintf(stderr, "column %u (x %u, y %u):", column, column & 511, column >> 9);
    for (int k = 0; k < 32; ++k) std::fprintf(stderr, "%s%02x", k % 4 == 0 ? " " : "", c[k]);
    std::fprintf(stderr, "\n");
    fail(what, column);
}

constexpr uint32_t kLoadSeed = 12345;

NO_COVERAGE std::vector<uint8_t> world_image(const World& w) {
    std::vector<uint8_t> out;
    out.reserve(4u * static_cast<size_t>(w.store.cursor));
    for (uint32_t i = 0; i < ColumnStore::kColumns; ++i) {
        const uint8_t* c = column_data(w, i);
        out.insert(out.end(), c, c + column_size(c));
    }
    return out;
}

// A map solid from z = 0 (its load shades almost nothing, which keeps a load
// cheap) with a little of everything in its first rows, near the start of the
// file: a plain at z = 40, water, a step, a pillar with an overhang, a tunnel
// and border columns that need closing across the wrap.
std::vector<uint8_t> make_base_image() {
    auto w = std::make_unique<World>();
    std::vector<uint32_t> heights(512 * 512);
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            int top = y < 4 ? 40 : 0;
            if (y < 3 && x < 8) top = 63;               // water
            if (y < 3 && x >= 8 && x < 12) top = 30;    // a step
            if (x == 511 && y < 4) top = 50;            // low across the wrap
            heights[x + 512 * y] = (static_cast<uint32_t>(top) << 24) | (0x406080u + static_cast<uint32_t>(x ^ y));
        }
    }
    map_build_from_heights(*w, heights.data());
    map_index_columns(*w);
    world_init(*w);
    for (int z = 39; z >= 35; --z) build_block(*w, 20, 1, z, 0x112233);
    for (int x = 21; x < 25; ++x) build_block(*w, x, 1, 35, 0x445566);  // overhang
    remove_block_cube(*w, 30, 1, 44);                                   // tunnel
    remove_block_cube(*w, 33, 1, 44);
    world_maintain(*w);
    return world_image(*w);
}

struct Fixture {
    std::unique_ptr<World> world = std::make_unique<World>();
    std::vector<uint8_t> base;
    std::vector<uint8_t> image;           // the input's file
    std::vector<uint8_t> loaded_bytes;    // the world's word buffer up to its cursor after the last load
    std::vector<uint64_t> claimed = std::vector<uint64_t>(ColumnStore::kWords / 64);
    std::vector<MapIssue> issues;
    bool verbose = std::getenv("VXG_FUZZ_VERBOSE") != nullptr;  // what each input was, when replaying seeds

    Fixture() {
        base = make_base_image();
        // For making seeds: the edits' offsets are offsets into this image.
        if (const char* path = std::getenv("VXG_FUZZ_MAP_BASE")) {
            if (std::FILE* out = std::fopen(path, "wb")) {
                std::fwrite(base.data(), 1, base.size(), out);
                std::fclose(out);
            }
        }
        if (map_validate(base.data(), base.size(), nullptr, nullptr) != 0) fail("base map invalid");
        if (!load(base)) fail("base map refused");
    }

    bool load(const std::vector<uint8_t>& file) {
        rng_seed(world->rng, kLoadSeed);
        std::FILE* f = file.empty() ? std::fopen("/dev/null", "rb")
                                    : fmemopen(const_cast<uint8_t*>(file.data()), file.size(), "rb");
        if (f == nullptr) fail("cannot open the input as a file");
        const int r = map_read_file(*world, f);
        if (r == 0) fail("loader saw no file");
        if (r < 0) return false;
        if (!world->store.image_pending) fail("loaded image not pending");
        map_index_columns(*world);
        check_as_read(file);
        world_init(*world);
        check_store();
        const int32_t cursor = world->store.cursor;
        const uint8_t* bytes = store_bytes(world->store);
        loaded_bytes.assign(bytes, bytes + 4u * static_cast<size_t>(cursor));
        return true;
    }

    // The border closing re-encodes border columns and their neighbours; the
    // columns inside those keep the file's bytes, apart from the shade byte
    // of each colour word.
    NO_COVERAGE void check_as_read(const std::vector<uint8_t>& file) {
        size_t pos = 0;
        for (uint32_t i = 0; i < ColumnStore::kColumns; ++i) {
            const int n = column_size(file.data() + pos);
            const int x = static_cast<int>(i & 511), y = static_cast<int>(i >> 9);
            if (x > 1 && x < 510 && y > 1 && y < 510) {
                const uint8_t* c = column_data(*world, i);
                if (column_size(c) != n) fail("column length changed by the load", i, n);
                // Span headers exactly, colour words apart from their shade byte.
                size_t header = 0;
                for (size_t k = 0; k < static_cast<size_t>(n); k += 4) {
                    const size_t bytes = k == header ? 4 : 3;
                    if (std::memcmp(c + k, file.data() + pos + k, bytes) != 0) fail("column bytes changed", i, static_cast<long>(k));
                    if (k == header && c[k + kSpanNext] != 0) header = k + 4u * c[k + kSpanNext];
                }
            }
            pos += static_cast<size_t>(n);
        }
    }

    NO_COVERAGE void claim(uint32_t word, uint32_t column) {
        uint64_t& bits = claimed[word >> 6];
        const uint64_t mask = uint64_t{1} << (word & 63);
        if (bits & mask) fail("two columns share a word", column, word);
        bits |= mask;
    }

    NO_COVERAGE void check_store() {
        const ColumnStore& s = world->store;
        if (s.image_pending) fail("image still pending after indexing");
        std::fill(claimed.begin(), claimed.end(), 0);
        int32_t runs[kRunListValues + 4];
        for (uint32_t i = 0; i < ColumnStore::kColumns; ++i) {
            const uint32_t word = s.table[i];
            if (word == 0 || word >= ColumnStore::kWords) fail("column table entry out of the buffer", i, word);
            const uint8_t* c = column_ptr(s, i);
            // Walk the spans with bounds before column_size trusts them.
            const uint8_t* p = c;
            const uint8_t* end = store_bytes(s) + 4u * static_cast<size_t>(ColumnStore::kWords);
            int spans = 0;
            for (;;) {
                if (p + 4 > end) fail("span header past the buffer", i);
                if (p[kSpanTopEnd] > 63 || p[kSpanTopEnd] + 1 < p[kSpanTop]) fail("top run out of range", i);
                if (p == c && p[kSpanTopEnd] < p[kSpanTop]) fail_column("uncoloured column top", i, c);
                if (++spans > 64) fail("more than 64 spans", i);
                if (p[kSpanNext] == 0) break;
                p += 4 * p[kSpanNext];
            }
            const int size = column_size(c);
            if (size < 8 || size % 4 != 0 || size > kMaxColumnBytes) fail("column size", i, size);
            if (word + static_cast<uint32_t>(size) / 4 > ColumnStore::kWords) fail("column past the buffer", i);
            for (uint32_t k = 0; k < static_cast<uint32_t>(size) / 4; ++k) {
                if (!word_in_use(s, word + k)) fail("column word marked free", i, word + k);
                claim(word + k, i);
            }
            runs[kRunListValues] = 0x7fffffff;
            column_to_runs(s, static_cast<int>(i & 511), static_cast<int>(i >> 9), runs);
            if (runs[kRunListValues] != 0x7fffffff) fail("run list overflow", i);
            int n = 0;
            int prev = -1;
            while (runs[n] != 64) {
                if (runs[n] <= prev || runs[n] > 63) fail("run list not increasing", i, n);
                prev = runs[n];
                if (++n >= kRunListValues) fail("run list without its closing 64", i);
            }
            if (n % 2 != 1) fail("run list of odd shape", i, n);
            if (!column_is_solid(c, 63)) fail("column not solid at the bottom", i);
        }
    }

    NO_COVERAGE void apply_edits(const uint8_t* d, size_t n) {
        image = base;
        size_t i = 0;
        while (i + 5 <= n) {
            const int op = d[i] % 6;
            const size_t off = (d[i + 1] | d[i + 2] << 8 | d[i + 3] << 16) % (image.size() + 1);
            const size_t len = d[i + 4];
            i += 5;
            switch (op) {
                case 0: {
                    const size_t k = std::min({len, n - i, image.size() - off});
                    std::memcpy(image.data() + off, d + i, k);
                    i += std::min(len, n - i);
                    break;
                }
                case 1: {
                    const size_t k = std::min(len, n - i);
                    image.insert(image.begin() + static_cast<long>(off), d + i, d + i + k);
                    i += k;
                    break;
                }
                case 2:
                    image.erase(image.begin() + static_cast<long>(off),
                                image.begin() + static_cast<long>(std::min(off + len, image.size())));
                    break;
                case 3: image.resize(off); break;
                case 4: {
                    const uint8_t v = i < n ? d[i++] : 0;
                    std::memset(image.data() + off, v, std::min(len, image.size() - off));
                    break;
                }
                case 5: {
                    const uint8_t v = i < n ? d[i++] : 0;
                    image.resize(image.size() + len * 65536, v);
                    break;
                }
            }
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void collect(const MapIssue& issue, void* context) { static_cast<std::vector<MapIssue>*>(context)->push_back(issue); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Fixture& f = fixture();
    if (data[0] % 2 == 0) {
        f.image.assign(data + 1, data + size);
    } else {
        f.apply_edits(data + 1, size - 1);
    }
    const std::vector<uint8_t>& file = f.image;

    f.issues.clear();
    const int count = map_validate(file.data(), file.size(), collect, &f.issues);
    if (count < 0 || static_cast<size_t>(count) != f.issues.size()) fail("count differs from the reports", count);
    // Without a report function (the loader's way) the count is the same; a
    // whole map costs a validation, so edited maps leave this to the loader.
    if (data[0] % 2 == 0 && map_validate(file.data(), file.size(), nullptr, nullptr) != count)
        fail("count depends on the report function");
    int32_t last_column = -1;
    for (const MapIssue& is : f.issues) {
        if (static_cast<int>(is.problem) > static_cast<int>(MapProblem::UncolouredTop)) fail("unknown problem");
        if (is.column < -1 || is.column >= static_cast<int32_t>(ColumnStore::kColumns)) fail("column out of range", is.column);
        if (is.offset > file.size()) fail("offset past the data", is.offset, static_cast<long>(file.size()));
        if (is.column == -1) {
            if (is.problem != MapProblem::TooLarge) fail("file-level problem of a column kind");
            continue;
        }
        if (is.column <= last_column && is.problem != MapProblem::Truncated) fail("two reports for a column", is.column);
        if (is.column < last_column) fail("reports out of column order", is.column);
        last_column = is.column;
        if (std::strlen(map_problem_text(is.problem)) == 0) fail("problem without a text");
    }

    if (f.verbose) {
        std::fprintf(stderr, "map_file: %zu bytes, %d problem(s)", file.size(), count);
        if (!f.issues.empty()) {
            std::fprintf(stderr, ", first: %s in column %d at %u", map_problem_text(f.issues[0].problem),
                         f.issues[0].column, f.issues[0].offset);
        }
        std::fprintf(stderr, "\n");
    }

    const bool pending_before = f.world->store.image_pending;
    const int32_t cursor_before = f.world->store.cursor;
    const bool loaded = f.load(file);
    if (loaded != (count == 0)) fail("loader and validator disagree", loaded, count);
    if (!loaded) {
        const ColumnStore& s = f.world->store;
        if (s.image_pending != pending_before) fail("refused file left an image pending");
        if (s.cursor != cursor_before) fail("refused file moved the cursor");
        const size_t span = std::min(f.loaded_bytes.size(), file.size() + 8);
        if (std::memcmp(store_bytes(s), f.loaded_bytes.data(), span) != 0) fail("refused file changed the map");
    }
    return 0;
}

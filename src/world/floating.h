#pragma once

#include <cstdint>
#include <memory>

struct World;

// Limits of the search. Clients run the same removal on their own copy of the
// map, so these are part of what both sides must agree on: a search that hits
// one gives up and leaves the structure in place.
constexpr int32_t kCandidateLimit = 4096;
constexpr int32_t kSpanSetLimit = 65536;
constexpr int32_t kSpanChains = 4096;
constexpr int32_t kTraceStackLimit = 8192;
constexpr int32_t kStructureLimit = 32;

// Box of the last removal, upper bounds exclusive.
struct EditBox {
    int32_t x0 = 0, x1 = 0;
    int32_t y0 = 0, y1 = 0;
    int32_t z0 = 0, z1 = 0;
};

// A column and the top z of one of its spans.
struct FloatingCandidate {
    int32_t x = 0, y = 0, z = 0;
};

// A floating structure found this frame. Its spans are the span-set entries
// start .. end - 1; end is -1 once it has been deleted. The box is inclusive.
struct Structure {
    int32_t x = 0, y = 0, z = 0;
    int32_t start = 0, end = 0;
    int32_t x_min = 0, y_min = 0, z_min = 0;
    int32_t x_max = 0, y_max = 0, z_max = 0;
};

struct SpanSetEntry {
    uint32_t position = 0;  // word index of the span header
    int32_t next = -1;      // next entry of the same hash chain
};

struct TraceEntry {
    int32_t x = 0, y = 0;
    uint32_t position = 0;
};

// The large tables, kept on the heap so the world record stays small.
struct FloatingTables {
    FloatingCandidate candidates[kCandidateLimit];
    SpanSetEntry spans[kSpanSetLimit];
    int32_t chains[kSpanChains];
    // One bit per word of the word buffer, set for the positions in the span
    // set: most lookups are misses and end here without walking a chain.
    uint32_t members[4194304 / 32];
    TraceEntry stack[kTraceStackLimit];
    FloatingTables();
};

struct FloatingState {
    EditBox edit_box;
    int32_t candidate_count = 0;
    int32_t span_count = 0;
    int32_t stack_count = 0;
    int32_t structure_count = 0;
    Structure structures[kStructureLimit];
    std::unique_ptr<FloatingTables> tables = std::make_unique<FloatingTables>();
};

// Set by every removal before it queues candidates (and by the map sweep).
void set_edit_box(World& w, int x0, int x1, int y0, int y1, int z0, int z1);

// After a removal: queue the spans next to the removed box (the box grown by
// one voxel across each face). Lowers x0, y0 and z0 of the stored box.
void queue_floating_candidates(World& w);

// Flood fill from the span holding (s.x, s.y, s.z). True, with the record
// completed, when nothing reached touches a ground span.
bool trace_structure(World& w, Structure& s);

// Traces the queued candidates, newest first, and collects up to 32 floating
// structures; empties the queue.
void detect_floating(World& w);

// Deletes every span of structure `index` from its columns.
void remove_structure(World& w, int index);

// Re-encodes the columns across the wrap-around seam next to deleted
// structures that reached the map border, and drops them from the list.
void repair_border_seams(World& w);

// Empties the structure list (a map load does this).
void clear_structure_list(World& w);

// Re-encodes row `row` of the seam over x_min .. x_max with edit batches, each
// column of the row once; a stretch wider than one batch allows is split.
void reencode_seam_row(World& w, int row, int x_min, int x_max);

// Span-set membership: the entry index of the span at `position`, or -1.
int32_t span_set_find(const World& w, uint32_t position);

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Rebuilds the map from a transfer: MapStart announces the compressed length,
// the chunks carry it, and the zlib stream inflates to the map's bytes.
struct MapAssembly {
    enum class State { idle, receiving, complete, failed };

    State state = State::idle;
    uint32_t announced = 0;           // compressed length from MapStart
    size_t chunks = 0;                // MapChunk messages taken
    std::vector<uint8_t> compressed;  // the chunk payloads, in order
    std::vector<uint8_t> image;       // the inflated map once complete
    std::string error;                // why the transfer failed
    double start_time = 0.0;          // client clock at MapStart
    double end_time = 0.0;            // client clock at completion or failure

    bool complete() const { return state == State::complete; }
    bool failed() const { return state == State::failed; }
};

// The map image is never larger than the server's column store.
constexpr size_t kMapImageLimit = 16u * 1024u * 1024u;

// Starts a new transfer (a map change starts over).
void map_begin(MapAssembly& m, uint32_t announced, double now);

// Takes one chunk's payload; inflates when the announced length is reached.
void map_add_chunk(MapAssembly& m, const uint8_t* payload, size_t length, double now);

// Inflates a complete zlib stream into `out` (at most `limit` bytes). Returns
// an empty string on success, else what went wrong.
std::string inflate_map(const uint8_t* data, size_t length, size_t limit, std::vector<uint8_t>& out);

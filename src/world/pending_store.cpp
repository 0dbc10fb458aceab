// Placeholders for the column store, queries and edits until they are written.
#include "world/world.h"

bool edit_window_allocate(World&) { return true; }
void edit_window_release(World&) {}
void edit_window_reset(World&) {}
// Takes ownership of a non-null file: it is closed unread, the world stays untouched and the
// result is 1. Null gives 0.
int map_read_file(World&, std::FILE* file) {
    if (file == nullptr) return 0;
    std::fclose(file);
    return 1;
}
void map_index_columns(World&) {}
int map_save(const World&, const char*) { return 0; }
const uint8_t* column_data(const World&, uint32_t) { return nullptr; }
int column_size(const uint8_t*) { return 0; }
bool is_solid_in_map(const World&, int, int, int) { return false; }
int floor_height(const World&, int, int) { return 63; }
int floor_below(const World&, int, int, int z) { return z; }
// Ignores the far corner and draws no random number: (10, 20) always gives (10.5, 20.5, 63),
// matching floor_height's 63.
Vec3 random_point_in_rect(World&, int x0, int y0, int, int) {
    return Vec3{static_cast<float>(x0) + 0.5f, static_cast<float>(y0) + 0.5f, 63.0f};
}

// Placeholders for the movement and combat handlers that are not written yet.
// Each one moves out of this file when its real implementation lands.
#include "net/handlers.h"

void on_player_position(Server&, int, const uint8_t*, size_t) {}
void on_player_orientation(Server&, int, const uint8_t*, size_t) {}
void on_input_state(Server&, int, const uint8_t*, size_t) {}
void on_hit_report(Server&, int, const uint8_t*, size_t) {}
void on_grenade_throw(Server&, int, const uint8_t*, size_t) {}
void on_tool_change(Server&, int, const uint8_t*, size_t) {}
void on_reload(Server&, int, const uint8_t*, size_t) {}

// Placeholders for client-message handlers that are not written yet. Each one
// moves out of this file when its real implementation lands.
#include "net/handlers.h"

void on_player_position(Server&, int, const uint8_t*, size_t) {}
void on_player_orientation(Server&, int, const uint8_t*, size_t) {}
void on_input_state(Server&, int, const uint8_t*, size_t) {}
void on_hit_report(Server&, int, const uint8_t*, size_t) {}
void on_grenade_throw(Server&, int, const uint8_t*, size_t) {}
void on_tool_change(Server&, int, const uint8_t*, size_t) {}
void on_block_colour(Server&, int, const uint8_t*, size_t) {}
void on_block_action(Server&, int, const uint8_t*, size_t) {}
void on_chat_message(Server&, int, const uint8_t*, size_t) {}
void on_fog_colour(Server&, int, const uint8_t*, size_t) {}
void on_reload(Server&, int, const uint8_t*, size_t) {}
void on_team_change(Server&, int, const uint8_t*, size_t) {}
void on_weapon_change(Server&, int, const uint8_t*, size_t) {}

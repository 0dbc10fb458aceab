// Placeholders for the building, chat and team handlers that are not written
// yet. Each one moves out of this file when its real implementation lands.
#include "net/handlers.h"

void on_block_colour(Server&, int, const uint8_t*, size_t) {}
void on_block_action(Server&, int, const uint8_t*, size_t) {}
void on_chat_message(Server&, int, const uint8_t*, size_t) {}
void on_fog_colour(Server&, int, const uint8_t*, size_t) {}
void on_team_change(Server&, int, const uint8_t*, size_t) {}
void on_weapon_change(Server&, int, const uint8_t*, size_t) {}

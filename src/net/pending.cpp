// Placeholders for network operations that are not written yet. Each one
// moves out of this file when its real implementation lands.
#include "core/server.h"

void service_game_host(Server&) {}
void send_map(Server&, int) {}
void send_game_state(Server&, int) {}
void remove_player(Server&, int, int) {}

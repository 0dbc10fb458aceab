// Placeholders for network operations that are not written yet. Each one
// moves out of this file when its real implementation lands.
#include <enet/enet.h>

#include "core/server.h"

// Until connections are handled: let ENet answer connects and drop packets.
void service_game_host(Server& s) {
    if (s.net.host == nullptr) return;
    ENetEvent event;
    while (enet_host_service(s.net.host, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    }
}
void send_map(Server&, int) {}
void send_game_state(Server&, int) {}
void remove_player(Server&, int, int) {}

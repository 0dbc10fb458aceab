#pragma once

#include <cstddef>
#include <cstdint>

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;
typedef struct _ENetEvent ENetEvent;

struct Server;

// Test seam: when Master::capture is set, the link takes its events from
// here instead of servicing the host, and reports what it would send on the
// master peer instead of sending it.
struct MasterCapture {
    void* context = nullptr;
    // Like servicing the host without waiting: 1 and the event, or 0.
    int (*next_event)(void* context, ENetEvent* event) = nullptr;
    // A packet for the master peer (destroyed right after).
    void (*on_send)(void* context, const uint8_t* data, size_t length, uint32_t flags) = nullptr;
};

// Link to the master server list.
struct Master {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    int32_t connected = 0;  // 1 from the connect event until the master server ends the link
    MasterCapture* capture = nullptr;
};

// The whole public-address query (look-up, connect, send, every receive)
// ends within this time.
constexpr int kAddressQueryMs = 3000;

// Services the master host once per frame; nothing without one.
void master_pump(Server& s);
// Creates the client host and connects; 0 when connected.
int master_open(Server& s, const char* host_name, uint16_t port, uint32_t connect_data);
// Queues the registration (max players, server name); 0 when queued.
int master_send_registration(Server& s, uint32_t max_players, const char* name);
// Sends the player count report on the master peer.
void master_report_count(Server& s);
// Ends the link (when there is a peer) and destroys the master host.
void master_close(Server& s);
// Asks the address service for the public address as dotted text; 0 success.
int query_public_address(Server& s, char* out, size_t size);
// The body of an address service's response (`length` bytes, at most 511)
// as the Content-Length header gives it; 0 success, -1 when the header, its
// number or the end of the headers is missing or the length is negative.
int parse_address_response(const char* response, size_t length, char* out, size_t size);
// The value of the service's answer as start-up shows it: a dotted IPv4
// address, white space after it allowed ("203.0.113.7\n"); -1 for anything
// else (an error page, a cut-off address), which start-up reports as a
// failed query instead of showing 255.255.255.255.
int public_address_value(const char* text, uint32_t& out);

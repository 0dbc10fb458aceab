// Placeholders for the master link and the public-address query until they
// are written: no link can be opened and no address can be learned, so
// start-up shows texts 18 and 47 and goes on.
#include "core/server.h"

void master_pump(Server&) {}
int master_open(Server&, const char*, uint16_t, uint32_t) { return -1; }
int master_send_registration(Server&, uint32_t, const char*) { return -1; }
void master_report_count(Server&) {}
void master_close(Server&) {}
int query_public_address(Server&, char*, size_t) { return -1; }

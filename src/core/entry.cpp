// Placeholder entry points until start-up and the main loop are written.
#include "core/entry.h"

#include "core/server.h"

Server& the_server() {
    static Server server;
    return server;
}

extern "C" {
int init_vxg_server(int embedded) {
    the_server().embedded = embedded;
    return 0;
}
int run_vxg_server(void) { return 0; }
void deinit_server(void) {}
int vxg_server(int embedded) {
    int r = init_vxg_server(embedded);
    if (r != 0) return r;
    return run_vxg_server();
}
}

// Placeholder for the master link until it is written.
#include "core/server.h"

void master_pump(Server&) {}

// Placeholder for the console handler until it is written.
#include "core/server.h"

int console_handle_key(Server&) { return 0; }

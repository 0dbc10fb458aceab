// Placeholder for the vote kick's time-out until the vote kick is written.
#include "core/server.h"

void vote_check_timeout(Server&, int64_t) {}

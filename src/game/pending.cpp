// Placeholders for game operations that are not written yet. Each one moves
// out of this file when its real implementation lands.
#include "core/server.h"

void process_grenades(Server&) {}

#pragma once

struct Server;

// Where everybody is and looks, to every playing client, unsequenced. A slot
// that is free, not on a team or dead is six zeros.
void send_world_update(Server& s);

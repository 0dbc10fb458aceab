#pragma once

struct Server;

// Where everybody is and looks, to every playing client, unsequenced. A slot
// that is free, not on a team or dead is six zeros.
void send_world_update(Server& s);

// The frame's floating structures go; each is noted for fair play as voxels
// removed lately, since a client's map lets them fall at its own pace.
void maintain_world(Server& s);

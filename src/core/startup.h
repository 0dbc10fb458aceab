#pragma once

#include "core/config.h"

struct Server;

// Start-up proper. Results: 0, or -1 (edit window storage, program folder,
// registration send), -2 (ENet), -3 (game host), -4 ("client.exe").
int start_server(Server& s, const StartParams& p);

// Back to a fresh round: every player unjoined, edit window re-aligned, no
// grenades, no vote, no scheduled map reload.
void global_reset(Server& s);

// Reads the file whole and returns its enet_crc32 in `out`. -1: it cannot be
// opened; -2: it cannot be read whole.
int client_image_checksum(const char* path, uint32_t& out);

// Entry points on a given record (the exported ones use the_server()).
int init_server(Server& s, int embedded);
void deinit_server(Server& s);

#pragma once

#include "platform/export.h"

// The four entry points through which a hosting program (or our own main)
// starts, runs and stops the server.
extern "C" {
VXG_EXPORT int vxg_server(int embedded);
VXG_EXPORT int init_vxg_server(int embedded);
VXG_EXPORT int run_vxg_server(void);
VXG_EXPORT void deinit_server(void);
}

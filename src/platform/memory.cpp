#include "platform/memory.h"

#include <malloc.h>

void platform_share_one_heap() { mallopt(M_ARENA_MAX, 1); }

/*
 * Tunes the allocator before the server starts and returns the server's result.
 */
#include "core/entry.h"
#include "platform/memory.h"

int main(int, char**) {
    platform_tune_allocator();
    return vxg_server(0);
}

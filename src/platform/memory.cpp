/*
 * Sets two malloc options and hands out zero-filled anonymous pages, with mmap's MAP_FAILED turned
 * into nullptr; freeing nullptr does nothing.
 */
#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>

void platform_tune_allocator() {
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // also fixes it: no more raising
}

void* platform_pages_alloc(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void platform_pages_free(void* pages, size_t bytes) {
    if (pages != nullptr) munmap(pages, bytes);
}

#pragma once

#include <cstddef>

// Makes every thread of the process allocate from one heap. By default each
// thread that allocates gets a heap of its own, which keeps its own peak for
// good: the map worker (which makes the chunk packets the game thread frees)
// and each of the status page's threads held a few MiB that way, and a thread
// reaching a new peak late made a long-running server grow for no live data.
// Threads here allocate rarely, so sharing costs nothing measurable. For the
// program that owns the process: call first thing in main, before any thread.
void platform_share_one_heap();

// Whole pages straight from the system, given back by platform_pages_free
// (with the same size); nullptr when there are none. For blocks that come
// and go, so that they never raise the heap's peak.
void* platform_pages_alloc(size_t bytes);
void platform_pages_free(void* pages, size_t bytes);

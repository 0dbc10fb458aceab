#pragma once

#include <cstddef>

// Sets the allocator up for a server that runs for weeks:
// - every thread allocates from one heap. By default each thread that
//   allocates gets a heap of its own, which keeps its own peak for good: the
//   map worker's reached 5.4 MiB, each status-page thread's 1.6 MiB;
// - blocks of 128 KiB and more always come straight from the system and go
//   back when freed. By default, freeing the 16 MiB staging buffer of a map
//   load raised that limit to 16 MiB, so later buffers of a few hundred KiB
//   (a generated map's heights, the status picture) went into the heap and
//   raised its peak at every other map change.
// Threads here allocate rarely, so sharing costs nothing measurable. For the
// program that owns the process: call first thing in main, before any thread.
void platform_tune_allocator();

// Whole pages straight from the system, given back by platform_pages_free
// (with the same size); nullptr when there are none. For blocks that come
// and go, so that they never raise the heap's peak.
void* platform_pages_alloc(size_t bytes);
void platform_pages_free(void* pages, size_t bytes);

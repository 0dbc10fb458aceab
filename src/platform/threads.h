#pragma once

// Marks the calling thread (and the threads it starts from then on) as
// background work: it keeps its fair share of the processor, but waking it
// never preempts the game thread in the middle of a frame. Best effort: where
// the system refuses, the thread runs as before.
void platform_background_thread();

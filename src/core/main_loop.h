#pragma once

struct Server;

// What one pass of the main loop did.
enum class LoopPass { Stop, Key, Slept, Frame };

// One pass: a waiting key, or a frame when 1/60 s has passed, or a 1 ms
// sleep. Stop when the operator (or SIGINT/SIGTERM) asked the server to end.
LoopPass main_loop_pass(Server& s);
// The steps of one frame, after the frame rule has let it run.
void run_frame(Server& s);
// Passes until Stop. Does not shut down.
void run_main_loop(Server& s);

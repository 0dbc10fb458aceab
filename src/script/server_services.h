#pragma once
// The server side of the scripts: what they may do to the game (through the
// outbox and the players' own edit path) and the listener that carries the
// game's decision points to their hooks. No Lua here.

struct Server;

// Gives the script host its services and, once a script is loaded, puts the
// hooks on the game's decision points. Call after every (re)load.
void script_bind_server(Server& s);
// Takes the hooks off again (nothing loaded, or shut-down).
void script_unbind_server(Server& s);

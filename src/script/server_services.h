#pragma once
// The server side of the scripts: what they may do to the game (through the
// outbox and the players' own edit path) and the listener that carries the
// game's decision points to their hooks. No Lua here.

struct Server;

// Gives the script host its services and, when scripts are named, puts the
// hooks on the game's decision points (a reload keeps the names, so the
// binding holds; the host itself asks only scripts that define a hook).
void script_bind_server(Server& s);
// Takes the hooks off again (nothing loaded, or shut-down).
void script_unbind_server(Server& s);

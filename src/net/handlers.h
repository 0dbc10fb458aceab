#pragma once

#include <cstddef>
#include <cstdint>

struct Server;

// Handlers of the client messages, by message. Each reads the packet by the
// receiving rules (longer than its message: ignored; shorter: zero-filled).
// They run only through handle_message (game_host.h), whose table has
// already checked the sender's state; each checks only its own rules.
void on_player_position(Server& s, int player, const uint8_t* data, size_t length);
void on_player_orientation(Server& s, int player, const uint8_t* data, size_t length);
void on_input_state(Server& s, int player, const uint8_t* data, size_t length);
void on_hit_report(Server& s, int player, const uint8_t* data, size_t length);
void on_grenade_throw(Server& s, int player, const uint8_t* data, size_t length);
void on_tool_change(Server& s, int player, const uint8_t* data, size_t length);
void on_block_colour(Server& s, int player, const uint8_t* data, size_t length);
void on_join_request(Server& s, int player, const uint8_t* data, size_t length);
void on_block_action(Server& s, int player, const uint8_t* data, size_t length);
void on_chat_message(Server& s, int player, const uint8_t* data, size_t length);
void on_fog_colour(Server& s, int player, const uint8_t* data, size_t length);
void on_reload(Server& s, int player, const uint8_t* data, size_t length);
void on_team_change(Server& s, int player, const uint8_t* data, size_t length);
void on_weapon_change(Server& s, int player, const uint8_t* data, size_t length);

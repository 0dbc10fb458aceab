/*
 * Forwards each decision point of the game to the installed EventListener and copes with a missing
 * listener or a null entry. Notifications then do nothing, while the questions (chat, block, hit,
 * team change) answer true, so the rules run as if nobody had been asked. The calls are
 * synchronous and hand over the live Server, so whatever a listener changes is already in place
 * when the calling rule resumes.
 */
#pragma once
// The game's decision points. Handlers and rules call these at each one; with
// nobody listening each is one load and a null check.

#include <cstddef>

#include "core/server.h"
#include "game/event_listener.h"

inline void event_join(Server& s, int player) {
    // The pointer is read anew for each event, so a listener set or cleared between two events
    // counts from the next one on.
    const EventListener* l = s.game.events.listener;
    if (l != nullptr && l->joined != nullptr) l->joined(l->context, s, player);
}

inline void event_leave(Server& s, int player) {
    const EventListener* l = s.game.events.listener;
    if (l != nullptr && l->left != nullptr) l->left(l->context, s, player);
}

inline void event_spawn(Server& s, int player) {
    const EventListener* l = s.game.events.listener;
    if (l != nullptr && l->spawned != nullptr) l->spawned(l->context, s, player);
}

inline void event_kill(Server& s, int victim, int killer, int kind) {
    const EventListener* l = s.game.events.listener;
    // The killer goes through unchecked: a listener has to test for -1 before using it as a slot
    // index.
    if (l != nullptr && l->killed != nullptr) l->killed(l->context, s, victim, killer, kind);
}

inline void event_map(Server& s, const char* name) {
    const EventListener* l = s.game.events.listener;
    if (l != nullptr && l->map_loaded != nullptr) l->map_loaded(l->context, s, name);
}

inline void event_round_end(Server& s, int winning_team) {
    const EventListener* l = s.game.events.listener;
    if (l != nullptr && l->round_ended != nullptr) l->round_ended(l->context, s, winning_team);
}

inline void event_capture(Server& s, int player) {
    const EventListener* l = s.game.events.listener;
    if (l != nullptr && l->captured != nullptr) l->captured(l->context, s, player);
}

// True: relay the line (text possibly rewritten).
inline bool event_chat(Server& s, int player, char* text, size_t capacity, bool team_only) {
    const EventListener* l = s.game.events.listener;
    if (l == nullptr || l->chat == nullptr) return true;
    // The text is the caller's own buffer, so a rewrite happens in place and remains even when the
    // answer is false.
    return l->chat(l->context, s, player, text, capacity, team_only);
}

// True: the action goes ahead.
inline bool event_block(Server& s, int player, int action, int x, int y, int z) {
    const EventListener* l = s.game.events.listener;
    if (l == nullptr || l->block == nullptr) return true;
    return l->block(l->context, s, player, action, x, y, z);
}

// True: deal *damage (possibly changed).
inline bool event_hit(Server& s, int shooter, int target, int kind, int* damage) {
    const EventListener* l = s.game.events.listener;
    if (l == nullptr || l->hit == nullptr) return true;
    // The listener writes into the caller's variable, so the caller must read the amount again
    // after this returns.
    return l->hit(l->context, s, shooter, target, kind, damage);
}

// True: the change goes ahead.
inline bool event_team_change(Server& s, int player, int team) {
    const EventListener* l = s.game.events.listener;
    if (l == nullptr || l->team_change == nullptr) return true;
    return l->team_change(l->context, s, player, team);
}

inline void event_suspect(Server& s, int player, int check, const char* detail) {
    const EventListener* l = s.game.events.listener;
    if (l != nullptr && l->suspect != nullptr) l->suspect(l->context, s, player, check, detail);
}

/*
 * Runs the HTTP API's queued calls on the game thread and fills in their replies. api_drain takes
 * the queue's lock if it is free, hands each queued call to api_run and marks it Done, then wakes
 * the waiting threads. api_run either writes the player list as JSON or sends the line through the
 * console's command table with the output captured into the call.
 */
#include "admin/api.h"

#include <enet/enet.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "admin/admin.h"
#include "core/server.h"
#include "core/text_format.h"
#include "core/texts.h"
#include "platform/ipv4.h"

namespace {

constexpr int kTextApiUse = 159;

// Appends `text` as a JSON string body (without the quotes).
size_t json_escape(char* out, size_t at, size_t capacity, const char* text) {
    // Bytes are read as unsigned so that those of UTF-8 characters, 0x80 and up, pass through
    // unchanged instead of comparing as less than 0x20.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        char piece[8];
        if (*p == '"' || *p == '\\') std::snprintf(piece, sizeof piece, "\\%c", *p);
        else if (*p < 0x20) std::snprintf(piece, sizeof piece, "\\u%04x", *p);
        else {
            piece[0] = static_cast<char>(*p);
            piece[1] = 0;
        }
        const size_t n = std::strlen(piece);
        if (at + n + 1 > capacity) break;
        std::memcpy(out + at, piece, n);
        at += n;
    }
    out[at] = 0;
    return at;
}

// All or nothing: a text that does not fit with its zero byte leaves out and the length as they
// were.
size_t append(char* out, size_t at, size_t capacity, const char* text) {
    const size_t n = std::strlen(text);
    if (at + n + 1 > capacity) return at;
    std::memcpy(out + at, text, n + 1);
    return at + n;
}

}  // namespace

size_t api_players_json(Server& s, char* out, size_t capacity) {
    size_t at = append(out, 0, capacity, "{\"players\":[");
    bool first = true;
    for (const Player& p : s.game.players) {
        if (p.in_use == 0) continue;
        char address[16] = "";
        unsigned ping = 0;
        if (p.peer != nullptr) {
            ipv4_to_text(p.peer->address.host, address);
            ping = p.peer->roundTripTime;
        }
        char name[sizeof p.name];
        copy_without_controls(name, sizeof name, p.name);
        char head[96];
        // The comma goes in front of each player but the first, so none is left dangling before
        // the closing bracket.
        std::snprintf(head, sizeof head, "%s{\"id\":%d,\"name\":\"", first ? "" : ",", p.id);
        at = append(out, at, capacity, head);
        at = json_escape(out, at, capacity, name);
        char tail[160];
        std::snprintf(tail, sizeof tail,
                      "\",\"team\":%d,\"address\":\"%s\",\"ping\":%u,\"score\":%d,\"admin\":%s,\"muted\":%s}",
                      p.team, address, ping, p.score, p.is_admin != 0 ? "true" : "false",
                      p.muted != 0 ? "true" : "false");
        at = append(out, at, capacity, tail);
        first = false;
    }
    return append(out, at, capacity, "]}");
}

void api_run(Server& s, ApiCall& call) {
    char what[kApiLineSize + 64];
    std::snprintf(what, sizeof what, "%s: %s", call.address,
                  call.kind == ApiKind::Players ? "GET /api/players" : call.line);
    // Comes before the capture begins, so this line does not end up in the caller's reply.
    show_text(s, kTextApiUse, call.credential, what);
    if (call.kind == ApiKind::Players) {
        call.output_length = api_players_json(s, call.output, sizeof call.output);
        return;
    }
    console_output_begin_capture(s.out, call.output, sizeof call.output);
    const int r = console_execute_line(s, call.line);
    call.output_length = s.out.length;
    console_output_end_capture(s.out);
    if (r < 0) s.stop_requested = 1;  // quit over the API stops the server as at the console
}

void api_drain(Server& s, ApiQueue& q) {
    std::unique_lock<std::mutex> lock(q.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;  // the HTTP thread is queueing: next frame
    bool any = false;
    for (ApiCall& c : q.calls) {
        if (c.state != ApiState::Queued) continue;
        const auto start = std::chrono::steady_clock::now();
        // Runs with the mutex held, so the call cannot change under the game thread as long as the
        // other side takes the same mutex.
        api_run(s, c);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        q.last_run_ms = ms;
        if (ms > q.max_run_ms) q.max_run_ms = ms;
        q.runs += 1;
        c.state = ApiState::Done;
        any = true;
    }
    // Unlocks before notifying, so a woken waiter does not run straight into a mutex that is still
    // held.
    lock.unlock();
    if (any) q.done.notify_all();
}

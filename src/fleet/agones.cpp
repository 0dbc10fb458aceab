/*
 * Keeps an Agones sidecar on the loopback address told about a running game server, using a helper
 * thread so that blocking HTTP stays off the game's own thread. The game side publishes a record
 * and counts beats; the helper copies the record, compares it with what it last sent and makes
 * requests for the differences. Game server records come back through a GET and a long-lived watch
 * stream, and wait as events in a queue until agones_drain takes them. The record and the queue
 * have a mutex each, and the flags and the beat are atomic. A link lives from agones_start until
 * agones_stop, which joins the thread and deletes it.
 */
#include "fleet/agones.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/signals.h"
#include "platform/tcp.h"
#include "platform/threads.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007f;  // 127.0.0.1, network byte order
constexpr int kRequestMs = 1000;            // one whole request to the sidecar
constexpr int kShutdownMs = 2000;
constexpr int kPassMs = 100;                // longest wait of one helper pass
constexpr int64_t kFirstBackOffMs = 200;
constexpr int64_t kMaxBackOffMs = 2000;
constexpr size_t kMaxResponse = 256 * 1024;
constexpr size_t kMaxWatchLine = 256 * 1024;
constexpr int kQueueSize = 32;

// Cuts the text to size - 1 bytes and always terminates it; a size of 0 returns early because size
// - 1 would wrap around.
void copy_cut(char* out, size_t size, const std::string& in) {
    if (size == 0) return;
    size_t n = in.size() < size - 1 ? in.size() : size - 1;
    std::memcpy(out, in.data(), n);
    out[n] = 0;
}

// Decodes an HTTP/1.1 chunked body as it arrives, in pieces of any size.
struct ChunkDecoder {
    // The states follow the wire order: size line, its CR LF, data, the CR LF after the data, then
    // the next size. Keeping the state between calls lets a piece end anywhere, even inside a size
    // number.
    enum State { Size, Extension, SizeEnd, Data, DataEnd, DataEndLf, Done } state = Size;
    // While a size line is read this gathers the hex number; in Data it counts the bytes still to
    // come. It is back at 0 when the next size begins.
    uint64_t left = 0;
    bool any_digit = false;
    bool failed = false;

    void feed(const char* p, size_t n, std::string& out) {
        for (size_t i = 0; i < n && !failed && state != Done; ++i) {
            const char c = p[i];
            switch (state) {
            case Size:
                if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
                    // Tested before the multiplication, so the value stays below 2^45 and cannot
                    // overflow 64 bits however many digits arrive.
                    if (left > (UINT64_C(1) << 40)) { failed = true; break; }
                    // Setting bit 0x20 turns upper case letters into lower case, so one
                    // subtraction serves both. For "1A" left goes from 0 to 1, then to 1 * 16 + 10
                    // = 26.
                    left = left * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
                    any_digit = true;
                } else if (c == ';' || c == ' ') {
                    state = Extension;
                } else if (c == '\r') {
                    state = SizeEnd;
                } else {
                    failed = true;
                }
                break;
            case Extension:
                if (c == '\r') state = SizeEnd;
                break;
            case SizeEnd:
                // A line without a digit would otherwise read as size 0 and pass for the end of
                // the body.
                if (c != '\n' || !any_digit) { failed = true; break; }
                state = left == 0 ? Done : Data;
                break;
            case Data: {
                // Takes as much of this piece as belongs to the chunk in one append; what is left
                // of the chunk continues with the next feed.
                size_t take = n - i;
                if (take > left) take = static_cast<size_t>(left);
                out.append(p + i, take);
                left -= take;
                // The loop's own ++i adds the last step. left is above 0 in this state, so take is
                // at least 1 and the subtraction cannot wrap.
                i += take - 1;
                if (left == 0) state = DataEnd;
                break;
            }
            case DataEnd:
                if (c != '\r') failed = true;
                else state = DataEndLf;
                break;
            case DataEndLf:
                if (c != '\n') { failed = true; break; }
                state = Size;
                any_digit = false;
                break;
            case Done: break;
            }
        }
    }
};

// Status code, header end, chunked or not and Content-Length (-1: none) of
// a response head; 0 when the head is not complete, -1 when it is no HTTP
// answer.
int response_head(const std::string& r, size_t& body_at, bool& chunked, long long& length) {
    // The blank line ends the head. Until it has arrived the caller keeps collecting and asks
    // again with the longer text.
    const size_t end = r.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    body_at = end + 4;
    if (r.compare(0, 5, "HTTP/") != 0) return -1;
    const size_t space = r.find(' ');
    if (space == std::string::npos || space > end) return -1;
    const int code = std::atoi(r.c_str() + space + 1);
    // Header names are not case-sensitive.
    std::string head = r.substr(0, end + 2);
    // Lowers ASCII letters by hand, independent of the locale. Values are lowered too, so
    // "Chunked" also matches below.
    for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    chunked = false;
    const size_t te = head.find("\r\ntransfer-encoding:");
    // The search for the line's end starts at te + 2 to step over the CR LF that the match itself
    // begins with. Without "chunked" the first find gives npos, the largest value, and the
    // comparison is false.
    if (te != std::string::npos) chunked = head.find("chunked", te) < head.find("\r\n", te + 2);
    length = -1;
    const size_t cl = head.find("\r\ncontent-length:");
    // 17 is the length of the matched text, CR LF and colon included; atoll skips the blank before
    // the number.
    if (cl != std::string::npos) length = std::atoll(head.c_str() + cl + 17);
    return code > 0 ? code : -1;
}

// One request on a connection of its own: the status code (-1 no answer)
// and the body.
int http_request(uint16_t port, const char* method, const char* path, const std::string& body, std::string* out,
                 int time_ms) {
    // One deadline covers connecting, sending and receiving, so a peer that answers in small
    // pieces cannot stretch the request beyond time_ms.
    const int64_t deadline = platform_now_ms() + time_ms;
    const int socket = platform_tcp_connect(kLoopback, port, deadline);
    if (socket < 0) return -1;
    char head[512];
    const int n = std::snprintf(head, sizeof head,
                                "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%u\r\nContent-Type: application/json\r\n"
                                "Accept: application/json\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
                                method, path, static_cast<unsigned>(port), body.size());
    // A head that did not fit the buffer is not sent: snprintf returns the length it needed, which
    // is then at least the buffer's size.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof head || platform_tcp_send(socket, head, static_cast<size_t>(n), deadline) != 0 ||
        (!body.empty() && platform_tcp_send(socket, body.data(), body.size(), deadline) != 0)) {
        platform_tcp_close(socket);
        return -1;
    }
    std::string r;
    char piece[4096];
    int code = 0;
    size_t body_at = 0;
    bool chunked = false;
    long long length = -1;
    for (;;) {
        const long got = platform_tcp_receive(socket, piece, sizeof piece, deadline);
        if (got <= 0) break;
        r.append(piece, static_cast<size_t>(got));
        if (r.size() > kMaxResponse) break;
        // Parsed again with each piece until the head is whole; after that code is no longer 0 and
        // body_at, chunked and length stay fixed.
        if (code == 0) code = response_head(r, body_at, chunked, length);
        if (code < 0) break;
        // A body of known length ends there, whether or not the peer closes.
        if (code > 0 && !chunked && length >= 0 && r.size() - body_at >= static_cast<size_t>(length)) break;
    }
    platform_tcp_close(socket);
    // Covers the exit on size, which leaves the loop before the last piece was looked at. A head
    // still incomplete here counts as no answer.
    if (code == 0) code = response_head(r, body_at, chunked, length);
    if (code <= 0) return -1;
    if (out != nullptr) {
        out->clear();
        if (chunked) {
            ChunkDecoder d;
            d.feed(r.data() + body_at, r.size() - body_at, *out);
        } else {
            // With a known length, bytes received beyond it are dropped; without one, the body is
            // everything up to the close.
            out->assign(r, body_at, length >= 0 ? static_cast<size_t>(length) : std::string::npos);
        }
    }
    return code;
}

// The whole 2xx range counts as success, so the -1 of a request without an answer fails here as
// well.
bool ok(int code) { return code >= 200 && code < 300; }

std::string json_text(const char* s) {
    std::string out;
    for (const char* p = s; *p != 0; ++p) {
        // Unsigned, because where char is signed a UTF-8 byte would be negative and be taken for a
        // control character.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

using Json = nlohmann::json;

// Null for a missing key and also for a value that is no object, so lookups can be chained on data
// of unexpected shape. The pointer leads into j and is good only as long as j is.
const Json* member(const Json& j, const char* key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// Leaves out untouched when it returns false, so callers must test the result before using a
// string they share between lookups.
bool string_member(const Json& j, const char* key, std::string& out) {
    const Json* m = member(j, key);
    if (m == nullptr || !m->is_string()) return false;
    out = m->get<std::string>();
    return true;
}

// A port as a JSON number or, as 64-bit numbers travel, a string.
uint16_t port_value(const Json* j) {
    if (j == nullptr) return 0;
    long long v = 0;
    if (j->is_number_integer()) v = j->get<long long>();
    else if (j->is_string()) v = std::atoll(j->get<std::string>().c_str());
    // 0 stands for no usable port: missing, of another type, not a number or out of range.
    return v > 0 && v <= 65535 ? static_cast<uint16_t>(v) : 0;
}

}  // namespace

// Accepts the record either bare or wrapped in a "result" member. Fields that are missing or of
// the wrong type keep their defaults; false is returned only when the text or the record itself is
// no JSON object.
bool agones_parse_game_server(const char* text, size_t length, AgonesGameServer& out) {
    out = AgonesGameServer{};
    // The last argument turns exceptions off: malformed text gives a discarded value, tested on
    // the next line.
    const Json doc = Json::parse(text, text + length, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return false;
    const Json* gs = member(doc, "result");
    if (gs == nullptr) gs = &doc;
    if (!gs->is_object()) return false;
    std::string v;
    if (const Json* status = member(*gs, "status")) {
        if (string_member(*status, "state", v)) copy_cut(out.state, sizeof out.state, v);
        if (string_member(*status, "address", v)) copy_cut(out.address, sizeof out.address, v);
        const Json* ports = member(*status, "ports");
        if (ports != nullptr && ports->is_array()) {
            for (const Json& p : *ports) {
                const uint16_t port = port_value(member(p, "port"));
                if (port == 0) continue;
                // The port named "game" wins wherever it stands in the list; otherwise the first
                // valid one is kept. With "query" 7001 before "game" 7002 the result is 7002.
                if (string_member(p, "name", v) && v == "game") {
                    out.port = port;
                    break;
                }
                if (out.port == 0) out.port = port;
            }
        }
    }
    if (const Json* meta = member(*gs, "object_meta")) {
        if (const Json* notes = member(*meta, "annotations")) {
            if (string_member(*notes, "vxg/map", v)) {
                out.has_map = 1;
                copy_cut(out.map, sizeof out.map, v);
                if (v.size() >= sizeof out.map) out.map[0] = 0;  // cut, it would name another map
            }
            if (string_member(*notes, "vxg/mode", v)) {
                out.has_mode = 1;
                copy_cut(out.mode, sizeof out.mode, v);
            }
        }
    }
    return true;
}

// Makes a valid Kubernetes label value: at most 63 characters, with a letter or digit at both
// ends. "_My map!" loses its first character, becomes "My-map-" and is trimmed to "My-map". Text
// without any letter or digit gives an empty value.
void agones_label_value(const char* text, char* out, size_t size) {
    if (size == 0) return;
    size_t n = 0;
    const size_t cap = size - 1 < 63 ? size - 1 : 63;
    for (const char* p = text; *p != 0 && n < cap; ++p) {
        const char c = *p;
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (n == 0 && !alnum) continue;  // must start with a letter or digit
        out[n++] = alnum || c == '-' || c == '_' || c == '.' ? c : '-';
    }
    // Trimming comes after the cut, since the cut itself can leave a dash, dot or underscore at
    // the end.
    while (n > 0) {
        const char c = out[n - 1];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) break;
        --n;
    }
    out[n] = 0;
}

// Returns 0 when the link is to stay off: for setting 0, and for setting 2 while the variable is
// unset. An empty variable counts as unset. Other settings turn the link on, with the default port
// if the variable gives none.
uint16_t agones_port_for(int32_t setting, const char* env, bool& bad_env) {
    bad_env = false;
    const bool set = env != nullptr && env[0] != 0;
    if (setting == 0 || (setting == 2 && !set)) return 0;
    if (!set) return kAgonesDefaultPort;
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    // The number must reach to the end of the text, so "9000x" is refused rather than read as
    // 9000. The link then still runs, on the default port, and bad_env lets the caller report it.
    if (end == env || *end != 0 || v < 1 || v > 65535) {
        bad_env = true;
        return kAgonesDefaultPort;
    }
    return static_cast<uint16_t>(v);
}

// What the game side and the helper thread share. The helper holds a plain pointer to it, so it
// must outlive the thread.
struct AgonesLink {
    uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> send_shutdown{false};
    std::atomic<uint64_t> beat{0};

    std::mutex published_mutex;  // held only to copy the record
    AgonesPublished published;

    std::mutex queue_mutex;  // held only to add or take events
    AgonesEvent queue[kQueueSize];
    int queue_count = 0;
};

namespace {

// The helper's own state; only its thread touches it.
struct Helper {
    explicit Helper(AgonesLink& l) : link(l) {}
    AgonesLink& link;
    // Updated field by field, and only after the sidecar accepted the value, so a failed call
    // leaves a difference that a later pass sends again.
    AgonesPublished sent;   // what the sidecar was last told
    bool ready_done = false;
    bool labels_done[2] = {false, false};
    bool counter_done = false;
    bool unreachable_noted = false;
    int64_t retry_at = 0;       // back-off after a failed call
    int64_t back_off = kFirstBackOffMs;
    int64_t next_health = 0;
    // The beat at the last accepted ping. Both counts start at 0, so no ping goes out before the
    // first agones_beat.
    uint64_t pinged_beat = 0;
    bool fetch_game_server = false;

    int watch_socket = -1;
    int64_t watch_retry_at = 0;
    bool watch_head_done = false;
    bool watch_chunked = false;
    std::string watch_head;
    std::string watch_lines;
    ChunkDecoder watch_chunks;

    // On a full queue the last entry is replaced and the older ones stay, so order is kept and the
    // events lost are those just before the newest.
    void post(const AgonesEvent& e) {
        std::lock_guard<std::mutex> lock(link.queue_mutex);
        // A game thread that does not drain (frozen) keeps the newest status.
        if (link.queue_count < kQueueSize) link.queue[link.queue_count++] = e;
        else link.queue[kQueueSize - 1] = e;
    }

    // The format is expanded with one unsigned argument, the port, and the result is cut to the
    // event's buffer.
    void note(const char* format, unsigned port) {
        AgonesEvent e;
        e.kind = AgonesEvent::Note;
        std::snprintf(e.note, sizeof e.note, format, port);
        post(e);
    }

    // A failed call: note it once, then wait longer before the next.
    void failed(int64_t now) {
        if (!unreachable_noted) {
            note("Agones: the SDK sidecar on 127.0.0.1:%u does not answer yet; retrying in the background", link.port);
            unreachable_noted = true;
        }
        // The waits run 200, 400, 800, 1600 and then 2000 ms, until answered() sets them back to
        // the first.
        retry_at = now + back_off;
        back_off = back_off * 2 > kMaxBackOffMs ? kMaxBackOffMs : back_off * 2;
    }

    void answered() { back_off = kFirstBackOffMs; }

    int call(const char* method, const char* path, const std::string& body, std::string* out = nullptr) {
        return http_request(link.port, method, path, body, out, kRequestMs);
    }

    // Text that does not parse posts nothing, so the game side sees only records that were read
    // successfully.
    void game_server_read(const char* text, size_t length) {
        AgonesEvent e;
        e.kind = AgonesEvent::GameServer;
        if (agones_parse_game_server(text, length, e.game_server)) post(e);
    }

    // Sends whatever is still outstanding, in a fixed order with ready first. The first failure
    // ends the pass, and since the flags and sent change only on success, the next pass after the
    // back-off resumes at the same step.
    void pass(int64_t now, const AgonesPublished& p, uint64_t beat) {
        if (now < retry_at) return;
        if (!ready_done) {
            if (!p.game_up) return;
            // Once only: on an allocated server a second one would hand it back.
            if (!ok(call("POST", "/ready", "{}"))) return failed(now);
            ready_done = true;
            answered();
            note("Agones: told the SDK sidecar on 127.0.0.1:%u that the server is ready", link.port);
            fetch_game_server = true;
        }
        static const char* const kLabels[2] = {"map", "mode"};
        const char* values[2] = {p.map, p.mode};
        const char* sent_values[2] = {sent.map, sent.mode};
        for (int i = 0; i < 2; ++i) {
            // The flag forces the first send even when the value equals the empty default in sent;
            // after that only changes go out.
            if (labels_done[i] && std::strcmp(values[i], sent_values[i]) == 0) continue;
            const std::string body =
                std::string("{\"key\":\"") + kLabels[i] + "\",\"value\":\"" + json_text(values[i]) + "\"}";
            if (!ok(call("PUT", "/metadata/label", body))) return failed(now);
            answered();
            labels_done[i] = true;
            if (i == 0) std::memcpy(sent.map, p.map, sizeof sent.map);
            else std::memcpy(sent.mode, p.mode, sizeof sent.mode);
        }
        if (!counter_done || p.players != sent.players || p.capacity != sent.capacity) {
            // 64-bit numbers travel as JSON strings.
            char body[96];
            std::snprintf(body, sizeof body, "{\"count\":\"%d\",\"capacity\":\"%d\"}", p.players, p.capacity);
            if (!ok(call("PATCH", "/v1beta1/counters/players", body))) return failed(now);
            answered();
            counter_done = true;
            sent.players = p.players;
            sent.capacity = p.capacity;
        }
        // A frozen game loop stops the pings, so the fleet replaces the server.
        if (now >= next_health && beat != pinged_beat) {
            if (!ok(call("POST", "/health", "{}"))) {
                // A failed ping waits the full health interval as well, not just the back-off;
                // pinged_beat stays as it was, so the ping remains due.
                next_health = now + static_cast<int64_t>(kAgonesHealthSeconds * 1000);
                return failed(now);
            }
            answered();
            pinged_beat = beat;
            next_health = now + static_cast<int64_t>(kAgonesHealthSeconds * 1000);
        }
        if (fetch_game_server) {
            std::string body;
            if (!ok(call("GET", "/gameserver", "", &body))) return failed(now);
            answered();
            fetch_game_server = false;
            game_server_read(body.data(), body.size());
        }
        // Stands after the fetch, so the fetch that watch_open asks for runs in a later pass, once
        // the watch request has been sent.
        if (watch_socket < 0 && now >= watch_retry_at) watch_open(now);
    }

    void watch_open(int64_t now) {
        const int64_t deadline = now + kRequestMs;
        watch_socket = platform_tcp_connect(kLoopback, link.port, deadline);
        // Set before the outcome is known, so failed connections and streams that end early are
        // both spaced at least a second apart.
        watch_retry_at = now + 1000;
        if (watch_socket < 0) return;
        char head[256];
        // The text is fixed but for a port of at most five digits, so it fits the buffer. It asks
        // for no close, as the stream is meant to stay open.
        const int n = std::snprintf(head, sizeof head,
                                    "GET /watch/gameserver HTTP/1.1\r\nHost: 127.0.0.1:%u\r\n"
                                    "Accept: application/json\r\n\r\n",
                                    static_cast<unsigned>(link.port));
        if (platform_tcp_send(watch_socket, head, static_cast<size_t>(n), deadline) != 0) return watch_close();
        // The parser starts afresh for each connection; half a line or chunk from the last stream
        // would corrupt the first record of this one.
        watch_head_done = false;
        watch_head.clear();
        watch_lines.clear();
        watch_chunks = ChunkDecoder{};
        // What happened while no stream was open comes from the record itself.
        fetch_game_server = true;
    }

    void watch_close() {
        platform_tcp_close(watch_socket);
        watch_socket = -1;
    }

    // Collects the response head first, then decodes the body and hands on each complete line as
    // one JSON record. It may close the stream, after which watch_socket is -1.
    void watch_take(const char* p, size_t n) {
        if (!watch_head_done) {
            watch_head.append(p, n);
            size_t body_at = 0;
            long long length = -1;
            const int code = response_head(watch_head, body_at, watch_chunked, length);
            if (code == 0 && watch_head.size() < 16384) return;
            // A head that reached 16384 bytes without ending arrives here with code 0, which is
            // not ok, and closes the stream too.
            if (!ok(code)) return watch_close();
            watch_head_done = true;
            const std::string rest = watch_head.substr(body_at);
            watch_head.clear();
            // The bytes after the head already belong to the body. The call nests once only,
            // because watch_head_done is now set.
            return watch_take(rest.data(), rest.size());
        }
        if (watch_chunked) {
            watch_chunks.feed(p, n, watch_lines);
            if (watch_chunks.failed || watch_chunks.state == ChunkDecoder::Done) return watch_close();
        } else {
            watch_lines.append(p, n);
        }
        size_t start = 0;
        for (size_t nl; (nl = watch_lines.find('\n', start)) != std::string::npos; start = nl + 1)
            if (nl > start) game_server_read(watch_lines.data() + start, nl - start);
        // Removes the lines handled and keeps the unfinished tail, which the next piece continues.
        watch_lines.erase(0, start);
        // Bounds the memory a line without an end could take.
        if (watch_lines.size() > kMaxWatchLine) return watch_close();
    }

    // Waits up to one pass for the watch stream and reads what came.
    void watch_wait() {
        if (watch_socket < 0) {
            platform_tcp_wait_readable(-1, kPassMs);
            return;
        }
        // run_helper has no pause of its own: the waits in this method set its pace, and a stop is
        // noticed after at most one of them plus the pass under way.
        const int r = platform_tcp_wait_readable(watch_socket, kPassMs);
        if (r == 0) return;
        char piece[4096];
        // Data is already waiting, so 10 ms is enough; a failed wait takes the same path as a
        // closed stream.
        const long n = r > 0 ? platform_tcp_receive(watch_socket, piece, sizeof piece, platform_now_ms() + 10) : -1;
        if (n <= 0) return watch_close();  // the sidecar ended the stream: open it again later
        watch_take(piece, static_cast<size_t>(n));
    }
};

void run_helper(AgonesLink* link) {
    platform_background_thread();
    platform_block_sigpipe_in_thread();
    Helper h(*link);
    while (!link->stop.load()) {
        AgonesPublished p;
        {
            // The lock covers the copy alone. Held during the requests, it would make
            // agones_publish fail for as long as the sidecar takes to answer.
            std::lock_guard<std::mutex> lock(link->published_mutex);
            p = link->published;
        }
        h.pass(platform_now_ms(), p, link->beat.load());
        h.watch_wait();
    }
    if (h.watch_socket >= 0) h.watch_close();
    // Sent after the loop, so no other request follows it. It is tried once, regardless of any
    // back-off, and its result is not used.
    if (link->send_shutdown.load()) http_request(link->port, "POST", "/shutdown", "{}", nullptr, kShutdownMs);
}

}  // namespace

// The caller owns the link and must give it to agones_stop, which alone joins the thread and frees
// it.
AgonesLink* agones_start(uint16_t port) {
    AgonesLink* link = new AgonesLink();
    // Set before the thread starts, because the helper reads the port without a lock.
    link->port = port;
    link->thread = std::thread(run_helper, link);
    return link;
}

void agones_beat(AgonesLink* link) {
    // Relaxed order is enough: the helper only asks whether the number changed, and no other data
    // is handed over with it.
    if (link != nullptr) link->beat.fetch_add(1, std::memory_order_relaxed);
}

// Does not wait for the helper: false means the record was not taken and must be published again.
// A null link gives true, as there is nothing to repeat.
bool agones_publish(AgonesLink* link, const AgonesPublished& p) {
    if (link == nullptr) return true;
    std::unique_lock<std::mutex> lock(link->published_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    link->published = p;
    return true;
}

int agones_drain(AgonesLink* link, AgonesEvent* out, int max) {
    if (link == nullptr) return 0;
    std::unique_lock<std::mutex> lock(link->queue_mutex, std::try_to_lock);
    // 0 can also mean that the helper holds the lock just now; the events stay queued for the next
    // call.
    if (!lock.owns_lock()) return 0;
    const int n = link->queue_count < max ? link->queue_count : max;
    for (int i = 0; i < n; ++i) out[i] = link->queue[i];
    // Moves the rest to the front to keep the order. With 5 queued and max 2, entries 2 to 4 move
    // to 0 to 2 and 3 remain.
    for (int i = n; i < link->queue_count; ++i) link->queue[i - n] = link->queue[i];
    link->queue_count -= n;
    return n;
}

// Blocks until the helper is done: the requests of its current pass take up to kRequestMs each,
// and the shutdown request up to kShutdownMs more.
void agones_stop(AgonesLink* link, bool send_shutdown) {
    if (link == nullptr) return;
    // Must be stored before stop: the helper reads it once it has seen stop, and would otherwise
    // miss the request.
    link->send_shutdown = send_shutdown;
    link->stop = true;
    // The helper uses the link up to its last line, so the delete has to wait for the join.
    if (link->thread.joinable()) link->thread.join();
    delete link;
}

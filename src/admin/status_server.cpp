#include "admin/status_server.h"

// GNU libmicrohttpd (Debian's libmicrohttpd-dev), made for HTTP inside
// daemons: every connection lives in a memory pool of fixed size, idle
// connections time out, connections are capped in all and per address, and
// stopping it closes whatever is open. It runs without threads of its own:
// one thread of ours drives it, so it also owns every connection and can cut
// off one that is too slow.
#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin.h"
#include "admin/api.h"
#include "admin/attempts.h"
#include "admin/credentials.h"
#include "admin/status_page.h"
#include "admin/status_snapshot.h"
#include "core/server.h"
#include "core/texts.h"
#include "platform/ipv4.h"
#include "platform/signals.h"
#include "platform/tcp.h"
#include "platform/tcp_server.h"
#include "platform/threads.h"
#include "world/map_render.h"

namespace {

constexpr int kSnapshotPool = 4;
constexpr int kTextApiNeedsTls = 184;     // string: the address
constexpr int kTextApiTlsUnusable = 185;  // string: the file
constexpr int kTopsPool = 2;
constexpr uint32_t kColumnsPerFrame = 16384;  // a whole copy takes 16 frames

// Limits against slow or hostile clients. None of them can reach the game
// thread; they keep the status page itself usable and its memory bounded.
constexpr unsigned kMaxConnections = 64;
constexpr unsigned kMaxConnectionsPerAddress = 16;
// Everything MHD keeps of one connection's request (the head as read, its
// parsed lines) and of the answer's head; a head that does not fit is
// refused with 431 or 414 as it arrives, never buffered beyond this.
constexpr size_t kConnectionMemory = 32 * 1024;
constexpr unsigned kIdleSeconds = 2;          // no byte either way for this long: closed
constexpr int64_t kRequestDeadlineMs = 2000;  // the whole request, from the accept
constexpr int kListenBacklog = 64;
constexpr size_t kMaxHeaderBytes = 8192;
constexpr unsigned kMaxHeaders = 64;
// The longest the loop sleeps: a request deadline is never missed by more.
constexpr int kLoopTickMs = 100;

// One open connection, as long as MHD holds it.
struct HttpConnection {
    MHD_Connection* connection = nullptr;  // null: the slot is free
    int socket = -1;
    int64_t deadline_ms = 0;
    bool answered = false;  // the whole request arrived and was answered
    bool cut = false;
    // An API request: who it is and the body as it arrives.
    bool api = false;
    bool too_large = false;
    uint32_t address = 0;
    char credential[32] = {};
    size_t body_length = 0;
    char body[4097] = {};
};

constexpr size_t kMaxApiBody = 4096;
constexpr int kApiFailureLimit = 10;      // in a minute, then 429
constexpr double kApiBlockSeconds = 60.0;
constexpr auto kApiWait = std::chrono::seconds(2);  // the game thread's answer, at most

}  // namespace

// Column tops of the whole map, copied by the game thread.
struct MapTops {
    uint64_t serial = 0;
    uint32_t colour[kMapColumns];
    uint8_t top[kMapColumns];
};

struct StatusHub {
    // Game thread only.
    char server_name[32] = {};
    std::shared_ptr<StatusSnapshot> snapshots[kSnapshotPool];
    std::shared_ptr<MapTops> tops_pool[kTopsPool];
    uint64_t snapshot_serial = 0;
    uint64_t tops_serial = 0;
    double next_publish = 0.0;
    double next_map_copy = 0.0;
    std::shared_ptr<MapTops> copying;  // null between copies
    uint32_t copy_next = 0;

    // The hand-over: swapped by the game thread, read by the HTTP thread.
    std::atomic<std::shared_ptr<const StatusSnapshot>> snapshot;
    std::atomic<std::shared_ptr<const MapTops>> tops;
    std::atomic<bool> stopping{false};  // set by status_stop, then `wake` signalled

    // The HTTP thread only (status_start and status_stop set it up and take
    // it down while that thread is not running).
    MHD_Daemon* daemon = nullptr;
    std::thread loop;
    int wake = -1;
    HttpConnection connections[kMaxConnections];
    std::mutex picture_mutex;
    uint64_t picture_tops_serial = 0;
    uint64_t picture_hash = 0;
    uint64_t picture_version = 0;
    std::shared_ptr<const std::string> picture;  // PNG bytes

    // The HTTP API. `api_allowed`: loopback, or served over TLS; fixed at
    // start. The credentials are a copy the game thread hands over when
    // they change; the failures are the HTTP thread's own.
    bool api_allowed = false;
    std::atomic<std::shared_ptr<const CredentialStore>> credentials;
    uint32_t credentials_seen = 0;  // game thread
    FailedAttempts failures;        // HTTP thread
    ApiQueue api;
    std::string tls_cert, tls_key;  // kept while the daemon runs
};

namespace {

uint64_t fnv1a(const uint8_t* data, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

// Redraws the picture when the game thread has published new tops that
// differ from the drawn ones. Returns the picture's version.
uint64_t refresh_picture(StatusHub& h) {
    std::lock_guard<std::mutex> lock(h.picture_mutex);
    std::shared_ptr<const MapTops> tops = h.tops.load();
    if (!tops || tops->serial == h.picture_tops_serial) return h.picture_version;
    h.picture_tops_serial = tops->serial;
    uint64_t hash = fnv1a(reinterpret_cast<const uint8_t*>(tops->colour), sizeof tops->colour);
    hash = fnv1a(tops->top, sizeof tops->top, hash);
    if (h.picture && hash == h.picture_hash) return h.picture_version;  // the map did not change
    std::vector<uint8_t> rgb(kMapColumns * 3);
    map_picture_rgb(tops->colour, tops->top, rgb.data());
    tops.reset();  // the game thread may reuse the buffer
    std::vector<uint8_t> png;
    std::string error;
    if (!encode_png_rgb(rgb.data(), kMapSide, kMapSide, png, error)) return h.picture_version;
    h.picture = std::make_shared<const std::string>(png.begin(), png.end());
    h.picture_hash = hash;
    return ++h.picture_version;
}

// Connection bookkeeping, called by MHD on the HTTP thread.
void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                   MHD_ConnectionNotificationCode code) {
    StatusHub& h = *static_cast<StatusHub*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        if (*socket_context != nullptr) *static_cast<HttpConnection*>(*socket_context) = HttpConnection{};
        *socket_context = nullptr;
        return;
    }
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const int socket = fd != nullptr ? fd->connect_fd : -1;
    for (HttpConnection& slot : h.connections) {
        if (slot.connection != nullptr) continue;
        slot.connection = connection;
        slot.socket = socket;
        slot.deadline_ms = platform_now_ms() + kRequestDeadlineMs;
        *socket_context = &slot;
        return;
    }
    // More connections than MHD's own cap lets in: cannot happen, but one
    // without a deadline must not stay.
    *socket_context = nullptr;
    platform_tcp_cut(socket);
}

// Closes connections whose request has not arrived by its deadline: MHD's
// own time-out only counts silence, so a client sending a byte now and then
// would hold its connection for ever. Returns the milliseconds until the
// next deadline (at most kLoopTickMs).
int cut_overdue(StatusHub& h) {
    const int64_t now = platform_now_ms();
    int64_t wait = kLoopTickMs;
    for (HttpConnection& c : h.connections) {
        if (c.connection == nullptr || c.answered || c.cut) continue;
        if (now >= c.deadline_ms) {
            c.cut = true;
            platform_tcp_cut(c.socket);  // MHD reads the end and closes it
        } else if (c.deadline_ms - now < wait) {
            wait = c.deadline_ms - now;
        }
    }
    return static_cast<int>(wait);
}

void add_common_headers(MHD_Response* r) {
    MHD_add_response_header(r, "Cache-Control", "no-store");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "X-Frame-Options", "DENY");
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    // One request per connection: the request deadline is then the
    // connection's, and a browser's idle connections do not count against
    // its address between polls.
    MHD_add_response_header(r, "Connection", "close");
}

MHD_Result send_response(MHD_Connection* c, unsigned status, MHD_Response* r, const char* type) {
    if (r == nullptr) return MHD_NO;
    add_common_headers(r);
    if (type != nullptr) MHD_add_response_header(r, "Content-Type", type);
    const MHD_Result result = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return result;
}

MHD_Result send_text(MHD_Connection* c, unsigned status, const char* text, const char* type) {
    MHD_Response* r = MHD_create_response_from_buffer(std::strlen(text), const_cast<char*>(text),
                                                      MHD_RESPMEM_PERSISTENT);
    return send_response(c, status, r, type);
}

MHD_Result send_copy(MHD_Connection* c, const std::string& body, const char* type) {
    MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                      MHD_RESPMEM_MUST_COPY);
    return send_response(c, MHD_HTTP_OK, r, type);
}

MHD_Result send_unavailable(MHD_Connection* c) {
    MHD_Response* r = MHD_create_response_from_buffer(14, const_cast<char*>("not ready yet\n"),
                                                      MHD_RESPMEM_PERSISTENT);
    if (r != nullptr) MHD_add_response_header(r, "Retry-After", "1");
    return send_response(c, MHD_HTTP_SERVICE_UNAVAILABLE, r, "text/plain; charset=utf-8");
}

// The picture is shared with later requests: the answer holds a reference
// until MHD has sent it.
void release_picture(void* holder) { delete static_cast<std::shared_ptr<const std::string>*>(holder); }

MHD_Result send_picture(MHD_Connection* c, std::shared_ptr<const std::string> png) {
    auto* holder = new std::shared_ptr<const std::string>(std::move(png));
    MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
        (*holder)->size(), const_cast<char*>((*holder)->data()), release_picture, holder);  // MHD only reads it
    if (r == nullptr) {
        delete holder;
        return MHD_NO;
    }
    return send_response(c, MHD_HTTP_OK, r, "image/png");
}

bool header_given(MHD_Connection* c, const char* name) {
    return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name) != nullptr;
}

MHD_Result send_json(MHD_Connection* c, unsigned status, const std::string& body) {
    MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                      MHD_RESPMEM_MUST_COPY);
    return send_response(c, status, r, "application/json");
}

MHD_Result send_error(MHD_Connection* c, unsigned status, const char* message) {
    nlohmann::json j = {{"error", message}};
    return send_json(c, status, j.dump());
}

HttpConnection* connection_slot(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<HttpConnection*>(info->socket_context) : nullptr;
}

uint32_t client_address(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr || info->client_addr->sa_family != AF_INET) return 0;
    return reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr.s_addr;  // as ENet keeps it
}

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Hands a call to the game thread and waits for it, at most kApiWait.
// False when the queue is full or the game thread did not answer in time.
bool run_on_game_thread(StatusHub& h, ApiKind kind, const char* line, const HttpConnection& from,
                        std::string& output) {
    std::unique_lock<std::mutex> lock(h.api.mutex);
    ApiCall* call = nullptr;
    for (ApiCall& c : h.api.calls)
        if (c.state == ApiState::Free) {
            call = &c;
            break;
        }
    if (call == nullptr) return false;
    call->kind = kind;
    std::snprintf(call->line, sizeof call->line, "%s", line);
    std::snprintf(call->credential, sizeof call->credential, "%s", from.credential);
    char dotted[16] = "?";
    if (from.address != 0) ipv4_to_text(from.address, dotted);
    std::snprintf(call->address, sizeof call->address, "%s", dotted);
    call->output_length = 0;
    call->state = ApiState::Queued;
    const bool done = h.api.done.wait_for(lock, kApiWait, [call] { return call->state == ApiState::Done; });
    if (done) output.assign(call->output, call->output_length);
    call->state = ApiState::Free;  // a call not taken in time is never run
    return done;
}

bool api_on(StatusHub& h) {
    if (!h.api_allowed) return false;
    std::shared_ptr<const CredentialStore> store = h.credentials.load();
    return store && store->count > 0;
}

// "/api/..." requests. MHD calls this with the head, then with each piece
// of the body, then once more with none: the answer comes at the first call
// for anything refused or bodiless, and at the last for a console line.
MHD_Result answer_api(StatusHub& h, MHD_Connection* c, const char* url, const char* method,
                      const char* upload_data, size_t* upload_data_size, void** request_context) {
    HttpConnection* slot = connection_slot(c);
    if (*request_context == nullptr) {
        *request_context = &h;
        if (slot == nullptr) return send_error(c, MHD_HTTP_SERVICE_UNAVAILABLE, "busy");
        slot->api = true;
        if (!api_on(h)) return send_text(c, MHD_HTTP_NOT_FOUND, "", nullptr);
        const bool console = std::strcmp(url, "/api/console") == 0;
        const bool players = std::strcmp(url, "/api/players") == 0;
        if (!console && !players) return send_text(c, MHD_HTTP_NOT_FOUND, "", nullptr);

        slot->address = client_address(c);
        const double now = seconds_now();
        if (attempts_blocked(h.failures, slot->address, now)) {
            MHD_Response* r = MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
            if (r != nullptr) MHD_add_response_header(r, "Retry-After", "60");
            return send_response(c, MHD_HTTP_TOO_MANY_REQUESTS, r, nullptr);
        }
        const char* auth = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Authorization");
        const Credential* who = nullptr;
        std::shared_ptr<const CredentialStore> store = h.credentials.load();
        if (auth != nullptr && std::strncmp(auth, "Bearer ", 7) == 0 && store)
            who = credential_match(*store, auth + 7);
        if (who == nullptr) {
            // Only a secret tried counts: the page asks without one to learn
            // whether the API is on, and that guesses nothing.
            if (auth != nullptr) attempts_fail(h.failures, slot->address, now, kApiFailureLimit, kApiBlockSeconds);
            MHD_Response* r = MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
            if (r != nullptr) MHD_add_response_header(r, "WWW-Authenticate", "Bearer");
            return send_response(c, MHD_HTTP_UNAUTHORIZED, r, nullptr);
        }
        std::snprintf(slot->credential, sizeof slot->credential, "%s", who->name);

        if (players) {
            if (std::strcmp(method, "GET") != 0) return send_error(c, MHD_HTTP_METHOD_NOT_ALLOWED, "GET only");
            std::string out;
            slot->answered = true;
            if (!run_on_game_thread(h, ApiKind::Players, "", *slot, out))
                return send_error(c, MHD_HTTP_SERVICE_UNAVAILABLE, "the game did not answer in time");
            return send_json(c, MHD_HTTP_OK, out);
        }
        if (std::strcmp(method, "POST") != 0) return send_error(c, MHD_HTTP_METHOD_NOT_ALLOWED, "POST only");
        const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length");
        if (length != nullptr && std::strtoull(length, nullptr, 10) > kMaxApiBody)
            return send_error(c, MHD_HTTP_CONTENT_TOO_LARGE, "the body holds at most 4096 bytes");
        return MHD_YES;  // the body follows
    }
    if (slot == nullptr || !slot->api || slot->credential[0] == '\0') return MHD_NO;
    if (*upload_data_size != 0) {
        const size_t n = *upload_data_size;
        if (slot->body_length + n > kMaxApiBody) slot->too_large = true;
        else {
            std::memcpy(slot->body + slot->body_length, upload_data, n);
            slot->body_length += n;
        }
        *upload_data_size = 0;
        return MHD_YES;
    }
    slot->answered = true;
    if (slot->too_large) return send_error(c, MHD_HTTP_CONTENT_TOO_LARGE, "the body holds at most 4096 bytes");
    const nlohmann::json request = nlohmann::json::parse(slot->body, slot->body + slot->body_length, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("line") || !request["line"].is_string())
        return send_error(c, MHD_HTTP_BAD_REQUEST, "the body is {\"line\": \"<console line>\"}");
    const std::string line = request["line"].get<std::string>();
    bool plain = !line.empty() && line.size() < kApiLineSize;
    for (unsigned char ch : line)
        if (ch < 0x20 || ch == 0x7f) plain = false;
    if (!plain) return send_error(c, MHD_HTTP_BAD_REQUEST, "one console line of 1 to 255 characters");
    std::string out;
    if (!run_on_game_thread(h, ApiKind::Console, line.c_str(), *slot, out))
        return send_error(c, MHD_HTTP_SERVICE_UNAVAILABLE, "the game did not answer in time");
    nlohmann::json reply = {{"output", out}};
    return send_json(c, MHD_HTTP_OK, reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// MHD calls this once the request's head has arrived. Every request but the
// API's is answered right then; none is read further (a GET has no body).
MHD_Result answer(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                  const char* upload_data, size_t* upload_data_size, void** request_context) {
    StatusHub& h = *static_cast<StatusHub*>(cls);
    if (std::strncmp(url, "/api/", 5) == 0)
        return answer_api(h, c, url, method, upload_data, upload_data_size, request_context);
    if (*request_context != nullptr) return MHD_NO;  // a body we refused is not read
    *request_context = &h;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info != nullptr && info->socket_context != nullptr)
        static_cast<HttpConnection*>(info->socket_context)->answered = true;

    // Read-only pages: GET and HEAD only, and requests of bounded size.
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
        MHD_Response* r = MHD_create_response_from_buffer(18, const_cast<char*>("only GET and HEAD\n"),
                                                          MHD_RESPMEM_PERSISTENT);
        if (r != nullptr) MHD_add_response_header(r, "Allow", "GET, HEAD");
        return send_response(c, MHD_HTTP_METHOD_NOT_ALLOWED, r, "text/plain; charset=utf-8");
    }
    // A GET has no body: one announced is refused before it is read.
    const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length");
    if ((length != nullptr && std::strcmp(length, "0") != 0) || header_given(c, "Transfer-Encoding"))
        return send_text(c, MHD_HTTP_CONTENT_TOO_LARGE, "request too large\n", "text/plain; charset=utf-8");
    const MHD_ConnectionInfo* head = MHD_get_connection_info(c, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    const int headers = MHD_get_connection_values(c, MHD_HEADER_KIND, nullptr, nullptr);
    if ((head != nullptr && head->header_size > kMaxHeaderBytes) || headers < 0 ||
        static_cast<unsigned>(headers) > kMaxHeaders)
        return send_text(c, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "request too large\n",
                         "text/plain; charset=utf-8");

    if (std::strcmp(url, "/") == 0) {
        MHD_Response* r = MHD_create_response_from_buffer(std::strlen(kStatusPage), const_cast<char*>(kStatusPage),
                                                          MHD_RESPMEM_PERSISTENT);
        if (r != nullptr)
            MHD_add_response_header(
                r, "Content-Security-Policy",
                "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                "img-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'");
        return send_response(c, MHD_HTTP_OK, r, "text/html; charset=utf-8");
    }
    if (std::strcmp(url, "/status.json") == 0) {
        const uint64_t version = refresh_picture(h);
        std::shared_ptr<const StatusSnapshot> snap = h.snapshot.load();
        if (!snap) return send_unavailable(c);
        std::string body;
        status_json(*snap, version, body);
        return send_copy(c, body, "application/json");
    }
    if (std::strcmp(url, "/metrics") == 0) {
        std::shared_ptr<const StatusSnapshot> snap = h.snapshot.load();
        if (!snap) return send_unavailable(c);
        std::string body;
        status_metrics(*snap, body);
        return send_copy(c, body, "text/plain; version=0.0.4; charset=utf-8");
    }
    if (std::strcmp(url, "/map.png") == 0) {
        refresh_picture(h);
        std::shared_ptr<const std::string> png;
        {
            std::lock_guard<std::mutex> lock(h.picture_mutex);
            png = h.picture;
        }
        if (!png) return send_unavailable(c);
        // Ranges are not served: the whole picture, whatever Range asks.
        return send_picture(c, std::move(png));
    }
    return send_text(c, MHD_HTTP_NOT_FOUND, "", nullptr);
}

// The HTTP thread: waits for MHD's sockets, lets MHD work, cuts off the
// overdue, until status_stop wakes it.
void run_http(StatusHub& h) {
    platform_block_sigpipe_in_thread();
    platform_background_thread();  // page requests never preempt a frame
    const MHD_DaemonInfo* epoll = MHD_get_daemon_info(h.daemon, MHD_DAEMON_INFO_EPOLL_FD);
    const int epoll_fd = epoll != nullptr ? epoll->epoll_fd : -1;
    int wait = 0;
    while (!h.stopping.load()) {
        MHD_UNSIGNED_LONG_LONG mhd_wait = 0;
        if (MHD_get_timeout(h.daemon, &mhd_wait) == MHD_YES && mhd_wait < static_cast<unsigned>(wait))
            wait = static_cast<int>(mhd_wait);
        platform_wait_readable_or_woken(epoll_fd, h.wake, wait);
        if (h.stopping.load()) break;
        MHD_run(h.daemon);
        wait = cut_overdue(h);
    }
}

// Reuses a pooled record nobody else holds: the HTTP threads drop theirs as
// soon as a request is served, so a free one is the rule.
template <class T, size_t N>
std::shared_ptr<T> free_slot(std::shared_ptr<T> (&pool)[N]) {
    for (auto& p : pool) {
        if (p.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);
            return p;
        }
    }
    return nullptr;
}

void publish_credentials(Server& s, StatusHub& h) {
    h.credentials.store(std::make_shared<const CredentialStore>(s.admin.credentials));
    h.credentials_seen = s.admin.credentials_version;
}

bool read_whole(const char* path, std::string& out) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    char buffer[4096];
    size_t n;
    out.clear();
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && out.size() < (1u << 20)) out.append(buffer, n);
    const bool ok = std::ferror(f) == 0 && !out.empty();
    std::fclose(f);
    return ok;
}

bool loopback_address(const char* text) {
    in_addr a4;
    if (inet_pton(AF_INET, text, &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6;
    if (inet_pton(AF_INET6, text, &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
    return std::strcmp(text, "localhost") == 0;
}

void publish_snapshot(Server& s, StatusHub& h) {
    std::shared_ptr<StatusSnapshot> slot = free_slot(h.snapshots);
    if (!slot) return;  // every record is still being read: try next frame
    build_status_snapshot(s, h.server_name, *slot);
    slot->serial = ++h.snapshot_serial;
    h.snapshot.store(std::move(slot));
}

void copy_map_slice(const Server& s, StatusHub& h) {
    MapTops& t = *h.copying;
    const ColumnStore& store = s.world.store;
    const uint32_t end = h.copy_next + kColumnsPerFrame < kMapColumns ? h.copy_next + kColumnsPerFrame : kMapColumns;
    for (uint32_t i = h.copy_next; i < end; ++i) column_top(column_ptr(store, i), t.colour[i], t.top[i]);
    h.copy_next = end;
    if (end == kMapColumns) {
        t.serial = ++h.tops_serial;
        h.tops.store(std::move(h.copying));
        h.copying.reset();
    }
}

}  // namespace

void status_open(Server& s, const char* server_name) {
    if (s.status.hub != nullptr) return;
    StatusHub* h = new StatusHub();
    std::snprintf(h->server_name, sizeof h->server_name, "%s", server_name != nullptr ? server_name : "");
    for (auto& p : h->snapshots) p = std::make_shared<StatusSnapshot>();
    for (auto& p : h->tops_pool) p = std::make_shared<MapTops>();
    h->next_publish = s.clock.server_clock;
    h->next_map_copy = s.clock.server_clock;
    s.status.hub = h;
    publish_credentials(s, *h);
    // The page has something to show before the first frame.
    publish_snapshot(s, *h);
}

int status_start(Server& s, const char* server_name) {
    const Config& c = s.config;
    if (c.status_port == 0 && !s.status.any_port) return 0;
    int port = 0;
    const int listener = platform_tcp_listen(c.status_address, s.status.any_port ? 0 : c.status_port,
                                             kListenBacklog, port);
    if (listener < 0) {
        show_text(s, 131, c.status_address, static_cast<int>(c.status_port));
        return -1;
    }
    status_open(s, server_name);
    StatusHub& h = *s.status.hub;
    h.wake = platform_wake_open();

    // The API's secrets must not cross a network in the clear: off a
    // loopback address it needs TLS, which then serves the whole page.
    // When TLS was asked for and cannot be had, the API stays off, also on
    // loopback: the operator is told so.
    bool tls = false;
    const bool tls_asked = c.status_cert[0] != '\0' || c.status_key[0] != '\0';
    if (tls_asked) {
        if (read_whole(c.status_cert, h.tls_cert) && read_whole(c.status_key, h.tls_key) &&
            MHD_is_feature_supported(MHD_FEATURE_TLS) == MHD_YES)
            tls = true;
        else
            show_text(s, kTextApiTlsUnusable, c.status_cert[0] != '\0' ? c.status_cert : c.status_key);
    }
    h.api_allowed = tls || (!tls_asked && loopback_address(c.status_address));
    if (!h.api_allowed && !tls_asked) show_text(s, kTextApiNeedsTls, c.status_address);
    // No MHD thread: run_http drives it. No error log either: what hostile
    // clients cause would only fill the console.
    if (tls) {
        // MHD closes the socket it was given when it cannot start (a file
        // that is no certificate or key is only found out there), so the
        // TLS try gets a copy and the plain page keeps the original.
        const int tls_listener = platform_tcp_duplicate(listener);
        h.daemon = tls_listener < 0 ? nullptr : MHD_start_daemon(
            MHD_USE_EPOLL | MHD_USE_TLS, 0, nullptr, nullptr, &answer, &h, MHD_OPTION_LISTEN_SOCKET, tls_listener,
            MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
            kMaxConnectionsPerAddress, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
            MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_NOTIFY_CONNECTION, &on_connection, &h,
            MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, MHD_OPTION_HTTPS_MEM_KEY, h.tls_key.c_str(),
            MHD_OPTION_HTTPS_MEM_CERT, h.tls_cert.c_str(), MHD_OPTION_END);
        if (h.daemon == nullptr) {
            // A certificate or key TLS cannot use: the page as before, without the API.
            show_text(s, kTextApiTlsUnusable, c.status_cert);
            tls = false;
            h.api_allowed = false;
        } else {
            platform_tcp_close(listener);  // the daemon has its copy
        }
    }
    if (!tls)
        h.daemon = MHD_start_daemon(
            MHD_USE_EPOLL, 0, nullptr, nullptr, &answer, &h, MHD_OPTION_LISTEN_SOCKET, listener,
            MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
            kMaxConnectionsPerAddress, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
            MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_NOTIFY_CONNECTION, &on_connection, &h,
            MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, MHD_OPTION_END);
    if (h.daemon == nullptr || h.wake < 0) {
        if (h.daemon == nullptr) platform_tcp_close(listener);
        show_text(s, 131, c.status_address, static_cast<int>(c.status_port));
        status_stop(s);
        return -1;
    }
    s.status.bound_port = port;
    h.loop = std::thread([&h] { run_http(h); });
    show_text(s, 130, c.status_address, port);
    return 0;
}

void status_frame(Server& s) {
    StatusHub* h = s.status.hub;
    if (h == nullptr) return;
    const double now = s.clock.server_clock;
    if (now >= h->next_publish) {
        publish_snapshot(s, *h);
        h->next_publish = now + s.status.publish_interval;
    }
    if (!h->copying && now >= h->next_map_copy) {
        h->copying = free_slot(h->tops_pool);
        h->copy_next = 0;
        if (h->copying) h->next_map_copy = now + s.status.map_interval;
    }
    if (h->copying) copy_map_slice(s, *h);
    if (h->credentials_seen != s.admin.credentials_version) publish_credentials(s, *h);
    api_drain(s, h->api);
}

void status_stop(Server& s) {
    StatusHub* h = s.status.hub;
    if (h == nullptr) return;
    if (h->loop.joinable()) {
        h->stopping = true;
        platform_wake_signal(h->wake);
        h->loop.join();
    }
    // Closes the listening socket and every open connection at once.
    if (h->daemon != nullptr) MHD_stop_daemon(h->daemon);
    platform_wake_close(h->wake);
    s.status.hub = nullptr;
    s.status.bound_port = 0;
    delete h;
}

std::shared_ptr<const StatusSnapshot> status_latest(const Server& s) {
    if (s.status.hub == nullptr) return nullptr;
    return s.status.hub->snapshot.load();
}

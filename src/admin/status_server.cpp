#include "admin/status_server.h"

// cpp-httplib (Debian's libcpp-httplib-dev): a maintained, small HTTP/1.1
// server with per-socket read and write time-outs, a payload limit and a
// replaceable task queue, which lets us bound the connections it serves.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "admin/status_page.h"
#include "admin/status_snapshot.h"
#include "core/server.h"
#include "core/texts.h"
#include "platform/signals.h"
#include "platform/threads.h"
#include "world/map_render.h"

namespace {

constexpr int kSnapshotPool = 4;
constexpr int kTopsPool = 2;
constexpr uint32_t kColumnsPerFrame = 16384;  // a whole copy takes 16 frames

// Limits against slow or hostile clients. None of them can reach the game
// thread; they keep the status page itself usable and its memory bounded.
constexpr size_t kWorkers = 4;
constexpr size_t kQueuedConnections = 16;
constexpr time_t kTimeoutSeconds = 2;
constexpr size_t kMaxBody = 1024;
constexpr size_t kMaxHeaderBytes = 8192;
constexpr size_t kMaxHeaders = 64;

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

    // The hand-over: swapped by the game thread, read by the HTTP threads.
    std::atomic<std::shared_ptr<const StatusSnapshot>> snapshot;
    std::atomic<std::shared_ptr<const MapTops>> tops;

    // HTTP threads only.
    httplib::Server http;
    std::thread listener;
    std::atomic<bool> listener_done{false};
    std::mutex picture_mutex;
    uint64_t picture_tops_serial = 0;
    uint64_t picture_hash = 0;
    uint64_t picture_version = 0;
    std::shared_ptr<const std::string> picture;  // PNG bytes
};

namespace {

// httplib's own pool queues without limit. Ours keeps at most
// kQueuedConnections waiting; beyond that the accepting thread serves the
// connection itself, so further clients wait in the kernel's listen backlog
// instead of taking memory and descriptors here.
class BoundedPool : public httplib::TaskQueue {
public:
    explicit BoundedPool(size_t workers) {
        for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }
    void enqueue(std::function<void()> fn) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (jobs_.size() < kQueuedConnections) {
                jobs_.push_back(std::move(fn));
                lock.unlock();
                cond_.notify_one();
                return;
            }
        }
        fn();
    }
    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cond_.notify_all();
        for (auto& t : threads_) t.join();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cond_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                fn = std::move(jobs_.front());
                jobs_.pop_front();
            }
            fn();
        }
    }
    std::vector<std::thread> threads_;
    std::deque<std::function<void()>> jobs_;
    std::mutex mutex_;
    std::condition_variable cond_;
    bool stopping_ = false;
};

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

void serve_unavailable(httplib::Response& res) {
    res.status = 503;
    res.set_header("Retry-After", "1");
    res.set_content("not ready yet\n", "text/plain; charset=utf-8");
}

void set_routes(StatusHub& h) {
    httplib::Server& http = h.http;
    http.new_task_queue = [] { return new BoundedPool(kWorkers); };
    http.set_read_timeout(kTimeoutSeconds, 0);
    http.set_write_timeout(kTimeoutSeconds, 0);
    // One request per connection: a kept-alive connection would hold a
    // worker between a browser's polls and starve the other clients.
    http.set_keep_alive_max_count(1);
    http.set_payload_max_length(kMaxBody);
    http.set_default_headers({{"Cache-Control", "no-store"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"X-Frame-Options", "DENY"},
                              {"Referrer-Policy", "no-referrer"}});

    // Read-only pages: GET and HEAD only, and requests of bounded size.
    http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "GET" && req.method != "HEAD") {
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
            res.set_content("only GET and HEAD\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        // A GET has no body: one announced is refused before it is read.
        if ((req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0") ||
            req.has_header("Transfer-Encoding")) {
            res.status = 413;
            res.set_header("Connection", "close");
            res.set_content("request too large\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        size_t bytes = req.target.size();
        for (const auto& kv : req.headers) bytes += kv.first.size() + kv.second.size() + 4;
        if (bytes > kMaxHeaderBytes || req.headers.size() > kMaxHeaders || !req.body.empty()) {
            res.status = 431;
            res.set_header("Connection", "close");
            res.set_content("request too large\n", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    http.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                       "img-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'");
        res.set_content(kStatusPage, "text/html; charset=utf-8");
    });
    http.Get("/status.json", [&h](const httplib::Request&, httplib::Response& res) {
        const uint64_t version = refresh_picture(h);
        std::shared_ptr<const StatusSnapshot> snap = h.snapshot.load();
        if (!snap) return serve_unavailable(res);
        std::string body;
        status_json(*snap, version, body);
        res.set_content(body, "application/json");
    });
    http.Get("/metrics", [&h](const httplib::Request&, httplib::Response& res) {
        std::shared_ptr<const StatusSnapshot> snap = h.snapshot.load();
        if (!snap) return serve_unavailable(res);
        std::string body;
        status_metrics(*snap, body);
        res.set_content(body, "text/plain; version=0.0.4; charset=utf-8");
    });
    http.Get("/map.png", [&h](const httplib::Request&, httplib::Response& res) {
        refresh_picture(h);
        std::shared_ptr<const std::string> png;
        {
            std::lock_guard<std::mutex> lock(h.picture_mutex);
            png = h.picture;
        }
        if (!png) return serve_unavailable(res);
        res.set_content(*png, "image/png");
    });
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
    // The page has something to show before the first frame.
    publish_snapshot(s, *h);
}

int status_start(Server& s, const char* server_name) {
    const Config& c = s.config;
    if (c.status_port == 0 && !s.status.any_port) return 0;
    status_open(s, server_name);
    StatusHub& h = *s.status.hub;
    set_routes(h);
    int port = c.status_port;
    bool bound = false;
    if (s.status.any_port) {
        port = h.http.bind_to_any_port(c.status_address);
        bound = port > 0;
    } else {
        bound = h.http.bind_to_port(c.status_address, port);
    }
    if (!bound) {
        show_text(s, 131, c.status_address, static_cast<int>(c.status_port));
        status_stop(s);
        return -1;
    }
    s.status.bound_port = port;
    h.listener = std::thread([&h] {
        platform_block_sigpipe_in_thread();  // the workers start from here and inherit it
        platform_background_thread();        // likewise: page requests never preempt a frame
        h.http.listen_after_bind();
        h.listener_done = true;
    });
    // stop() only reaches a server that is running: wait for it to be.
    for (int i = 0; i < 5000 && !h.http.is_running() && !h.listener_done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
}

void status_stop(Server& s) {
    StatusHub* h = s.status.hub;
    if (h == nullptr) return;
    if (h->listener.joinable()) {
        h->http.stop();
        h->listener.join();
    }
    s.status.hub = nullptr;
    s.status.bound_port = 0;
    delete h;
}

std::shared_ptr<const StatusSnapshot> status_latest(const Server& s) {
    if (s.status.hub == nullptr) return nullptr;
    return s.status.hub->snapshot.load();
}

/*
 * Simulates a slow, lossy network link and relays UDP datagrams through it between clients and one
 * target. LinkDirection models one way of the link on a clock passed in by the caller: offer()
 * decides a datagram's fate and delivery time, deliver() hands out what is due. LinkRelay gives
 * each client address two such directions and its own socket towards the target, and step() does
 * one round of waiting, receiving and sending. The relay's tables and counters are shared under
 * mutex_, so stats can be read while the relay thread runs. Call open() before start().
 */
#include "link_sim.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// Queue delay steps: 100 us up to 1 s, 10 ms up to 60 s, then one for the rest.
constexpr uint64_t kFineUs = 100, kFineEnd = 1000000, kCoarseUs = 10000, kCoarseEnd = 60000000;
// 10,000 fine buckets, then 5,900 coarse ones. Index kHistBuckets (15,900) is the extra last
// bucket for longer waits, so a histogram needs kHistBuckets + 1 entries.
constexpr size_t kFineBuckets = kFineEnd / kFineUs;
constexpr size_t kHistBuckets = kFineBuckets + (kCoarseEnd - kFineEnd) / kCoarseUs;

// 250 us falls in bucket 2, and 1,234,567 us in bucket 10,000 + 23. LinkStats::bucket_top_us is
// the reverse and must change together with this.
size_t bucket_of(uint64_t us) {
    if (us < kFineEnd) return static_cast<size_t>(us / kFineUs);
    if (us < kCoarseEnd) return kFineBuckets + static_cast<size_t>((us - kFineEnd) / kCoarseUs);
    return kHistBuckets;
}

// Derives a separate seed per salt, so that directions sharing one configured seed do not draw the
// same random sequence.
uint64_t mix_seed(uint64_t seed, uint64_t salt) {
    LinkRng r(seed ^ (salt * 0x9E3779B97F4A7C15ull));
    r.next();
    return r.next();
}

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

uint64_t LinkRng::next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The result
// is at least 0 and always below 1.
double LinkRng::uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

uint64_t LinkStats::bucket_top_us(size_t i) {
    if (i < kFineBuckets) return (i + 1) * kFineUs;
    if (i < kHistBuckets) return kFineEnd + (i - kFineBuckets + 1) * kCoarseUs;
    return UINT64_MAX;
}

// Finds the first filled bucket at which the running count reaches the wanted share. With 10 waits
// and a fraction of 0.95 the target is 9.5, so the bucket of the 10th longest-sorted wait answers.
// Returns 0 when nothing was recorded.
uint64_t LinkStats::queue_delay_quantile_us(double fraction) const {
    uint64_t total = 0;
    for (uint32_t n : queue_delay_hist) total += n;
    if (total == 0) return 0;
    const double want = fraction * static_cast<double>(total);
    uint64_t seen = 0;
    for (size_t i = 0; i < queue_delay_hist.size(); ++i) {
        seen += queue_delay_hist[i];
        // The check for a filled bucket matters for fraction 0, which an empty first bucket would
        // satisfy. Capping at the maximum keeps a lone 250 us wait from being reported as 300, and
        // gives the open-ended last bucket a real value.
        if (static_cast<double>(seen) >= want && queue_delay_hist[i] != 0)
            return std::min<uint64_t>(bucket_top_us(i), queue_delay_max_us);
    }
    return queue_delay_max_us;
}

void LinkStats::add(const LinkStats& o) {
    packets_in += o.packets_in;
    bytes_in += o.bytes_in;
    packets_delivered += o.packets_delivered;
    bytes_delivered += o.bytes_delivered;
    packets_lost += o.packets_lost;
    packets_dropped += o.packets_dropped;
    bytes_dropped += o.bytes_dropped;
    max_queue_bytes = std::max(max_queue_bytes, o.max_queue_bytes);
    queue_delay_max_us = std::max(queue_delay_max_us, o.queue_delay_max_us);
    late_max_us = std::max(late_max_us, o.late_max_us);
    queue_delay_sum_us += o.queue_delay_sum_us;
    // Growing first lets a total whose histogram is still empty take in a filled one.
    if (queue_delay_hist.size() < o.queue_delay_hist.size()) queue_delay_hist.resize(o.queue_delay_hist.size());
    for (size_t i = 0; i < o.queue_delay_hist.size(); ++i) queue_delay_hist[i] += o.queue_delay_hist[i];
}

LinkDirection::LinkDirection(const LinkSettings& settings) : settings_(settings), rng_(settings.seed) {
    stats_.queue_delay_hist.assign(kHistBuckets + 1, 0);
}

// Moves a start time that falls inside a stall to the end of that stall. With a 200 ms stall every
// 1000 ms, 2,050,000 us becomes 2,200,000, while 2,300,000 stays. Only starts are moved: a
// datagram already being sent when a stall begins finishes on time.
int64_t LinkDirection::after_stall(int64_t t) const {
    if (settings_.stall_every_ms == 0 || settings_.stall_ms == 0) return t;
    const int64_t period = static_cast<int64_t>(settings_.stall_every_ms) * 1000;
    const int64_t length = std::min<int64_t>(static_cast<int64_t>(settings_.stall_ms) * 1000, period);
    if (t < period) return t;  // the first stall comes after one whole period
    const int64_t phase = t % period;
    return phase < length ? t - phase + length : t;
}

LinkFate LinkDirection::offer(int64_t now_us, const uint8_t* data, size_t length) {
    stats_.packets_in += 1;
    stats_.bytes_in += length;
    // One draw for loss per datagram whatever becomes of it, so a seed gives
    // the same losses whatever the queue does.
    const bool lost = settings_.loss_percent > 0.0 && rng_.uniform() * 100.0 < settings_.loss_percent;

    // Datagrams that have left the bottleneck by now free their room before the limits are tested.
    // One still being sent counts as queued.
    while (!queue_.empty() && queue_.front().done_at <= now_us) {
        queue_bytes_ -= queue_.front().bytes;
        queue_.pop_front();
    }
    const uint32_t size = static_cast<uint32_t>(length);
    // Zero switches a limit off. A drop returns before free_at_ is touched, so it costs the link
    // no sending time.
    if ((settings_.queue_packets != 0 && queue_.size() >= settings_.queue_packets) ||
        (settings_.queue_bytes != 0 && queue_bytes_ + size > settings_.queue_bytes)) {
        stats_.packets_dropped += 1;
        stats_.bytes_dropped += length;
        return LinkFate::dropped;
    }

    int64_t start = after_stall(std::max(now_us, free_at_));
    int64_t done = start;
    if (settings_.rate_kbit != 0) {
        const uint64_t bits = (static_cast<uint64_t>(size) + kLinkHeaderBytes) * 8;
        // Bits times 1000 over kbit/s gives microseconds, rounded up: 1000 bytes with headers at
        // 3000 kbit/s take 2667 us. Headers count for sending time but not for the queue's byte
        // limit.
        done += static_cast<int64_t>((bits * 1000 + settings_.rate_kbit - 1) / settings_.rate_kbit);
    }
    free_at_ = done;
    queue_.push_back({done, size});
    queue_bytes_ += size;
    stats_.max_queue_bytes = std::max<uint64_t>(stats_.max_queue_bytes, queue_bytes_);

    // The wait until sending starts, without the datagram's own sending time. It cannot be
    // negative, as start is never before now_us.
    const uint64_t waited = static_cast<uint64_t>(start - now_us);
    stats_.queue_delay_max_us = std::max(stats_.queue_delay_max_us, waited);
    stats_.queue_delay_sum_us += waited;
    stats_.queue_delay_hist[bucket_of(waited)] += 1;

    if (lost) {
        // Lost on the wire beyond the bottleneck: it took its turn there.
        stats_.packets_lost += 1;
        return LinkFate::lost;
    }
    int64_t at = done + static_cast<int64_t>(settings_.delay_ms) * 1000;
    if (settings_.jitter_ms != 0)
        at += static_cast<int64_t>(rng_.uniform() * static_cast<double>(settings_.jitter_ms) * 1000.0);
    // Jitter only adds delay and never reorders: if one datagram is due at 29 ms and the next
    // works out at 23 ms, the next is also set to 29. This keeps pending_ sorted, so looking at
    // its front is enough elsewhere.
    at = std::max(at, last_delivery_);
    last_delivery_ = at;
    // The bytes are copied because the relay reuses one receive buffer for every datagram.
    pending_.push_back({at, std::vector<uint8_t>(data, data + length)});
    return LinkFate::queued;
}

int64_t LinkDirection::next_delivery_us() const { return pending_.empty() ? -1 : pending_.front().deliver_at; }

// Hands over everything due by now_us, oldest first, and returns how many. A datagram counts as
// delivered once passed to `out`, whatever happens to it there; late_max_us records how far behind
// schedule the caller was.
size_t LinkDirection::deliver(int64_t now_us, const std::function<void(const uint8_t*, size_t)>& out) {
    size_t n = 0;
    while (!pending_.empty() && pending_.front().deliver_at <= now_us) {
        const Pending& p = pending_.front();
        stats_.late_max_us = std::max(stats_.late_max_us, static_cast<uint64_t>(now_us - p.deliver_at));
        stats_.packets_delivered += 1;
        stats_.bytes_delivered += p.bytes.size();
        out(p.bytes.data(), p.bytes.size());
        pending_.pop_front();
        ++n;
    }
    return n;
}

// ---------------------------------------------------------------------------

struct LinkRelay::Client {
    ENetAddress from{};
    // One socket per client gives the target a distinct source port for each, and tells the relay
    // whose answer has arrived. close_all() must destroy it, since Client has no destructor for
    // that.
    ENetSocket socket = ENET_SOCKET_NULL;  // towards the target
    LinkDirection up;
    LinkDirection down;
    Client(const LinkSettings& u, const LinkSettings& d) : up(u), down(d) {}
};

LinkRelay::LinkRelay() : buffer_(65536) {}

// The thread is joined before the sockets go, as close_all() takes no lock and step() may be
// waiting on them.
LinkRelay::~LinkRelay() {
    stop();
    close_all();
}

void LinkRelay::close_all() {
    for (auto& c : clients_)
        if (c->socket != ENET_SOCKET_NULL) enet_socket_destroy(c->socket);
    clients_.clear();
    if (listen_ != ENET_SOCKET_NULL) enet_socket_destroy(listen_);
    listen_ = ENET_SOCKET_NULL;
}

namespace {

// Takes a numeric address, without name lookup; port 0 lets the system choose. On failure `error`
// is set and no socket is left open.
ENetSocket open_socket(const char* host, uint16_t port, std::string& error) {
    ENetAddress a{};
    if (host == nullptr || enet_address_set_host_ip(&a, host) != 0) {
        error = std::string("not an IPv4 address: ") + (host != nullptr ? host : "");
        return ENET_SOCKET_NULL;
    }
    a.port = port;
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (s == ENET_SOCKET_NULL) {
        error = "cannot create a UDP socket";
        return s;
    }
    if (enet_socket_bind(s, &a) != 0) {
        error = std::string("cannot bind ") + host + ":" + std::to_string(port);
        enet_socket_destroy(s);
        return ENET_SOCKET_NULL;
    }
    // The receive loops in step() read until nothing is left, so a blocking socket would hang them
    // while they hold the mutex.
    enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1);
    // Large kernel buffers: the link, not the relay's socket, is what drops.
    enet_socket_set_option(s, ENET_SOCKOPT_RCVBUF, 4 << 20);
    enet_socket_set_option(s, ENET_SOCKOPT_SNDBUF, 4 << 20);
    return s;
}

}  // namespace

// Starts afresh: a running thread is stopped and all clients are forgotten, so start() must be
// called again afterwards. If it fails, no listening socket remains.
bool LinkRelay::open(const RelaySettings& settings, std::string& error) {
    stop();
    close_all();
    settings_ = settings;
    ENetAddress target{};
    if (settings.target_port == 0 || enet_address_set_host_ip(&target, settings.target_host.c_str()) != 0) {
        error = "the target needs an IPv4 address and a port";
        return false;
    }
    target_host_ = target.host;
    target_port_ = settings.target_port;
    listen_ = open_socket(settings.listen_host.c_str(), settings.listen_port, error);
    if (listen_ == ENET_SOCKET_NULL) return false;
    ENetAddress bound{};
    if (enet_socket_get_address(listen_, &bound) != 0) {
        error = "cannot read the listening socket's port";
        close_all();
        return false;
    }
    // Read back from the socket, so a listen port of 0 yields the port really in use.
    port_ = bound.port;
    // Link times count from here, which also sets when the first stall comes.
    epoch_ns_ = steady_ns();
    refused_ = 0;
    return true;
}

int64_t LinkRelay::now_us() const { return (steady_ns() - epoch_ns_) / 1000; }

// Returns the client's index, adding the client on its first datagram, or -1 when the table is
// full or no socket can be had. Clients are only appended until close_all(), so indexes stay
// valid. step() calls this with the mutex held.
int LinkRelay::client_for(uint32_t host, uint16_t port) {
    for (size_t k = 0; k < clients_.size(); ++k)
        if (clients_[k]->from.host == host && clients_[k]->from.port == port) return static_cast<int>(k);
    if (static_cast<int>(clients_.size()) >= settings_.max_clients) return -1;
    const uint64_t n = clients_.size();
    LinkSettings up = settings_.up;
    LinkSettings down = settings_.down;
    // Client 0 uses salts 1 and 2, client 1 uses 3 and 4, so seeds depend on the order of arrival
    // and no two directions share a salt.
    up.seed = mix_seed(settings_.up.seed, 2 * n + 1);
    down.seed = mix_seed(settings_.down.seed, 2 * n + 2);
    auto c = std::make_unique<Client>(up, down);
    c->from.host = host;
    c->from.port = port;
    std::string error;
    c->socket = open_socket(settings_.listen_host.c_str(), 0, error);
    if (c->socket == ENET_SOCKET_NULL) return -1;
    clients_.push_back(std::move(c));
    return static_cast<int>(n);
}

// One round: work out how long to sleep, wait for sockets, take in datagrams, then send what is
// due. The wait is cut short by the earliest pending delivery.
void LinkRelay::step(int max_wait_ms) {
    int64_t wait_us = static_cast<int64_t>(std::max(max_wait_ms, 0)) * 1000;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (listen_ == ENET_SOCKET_NULL) return;
        const int64_t now = now_us();
        for (auto& c : clients_) {
            for (const LinkDirection* d : {&c->up, &c->down}) {
                const int64_t due = d->next_delivery_us();
                if (due >= 0) wait_us = std::min(wait_us, std::max<int64_t>(due - now, 0));
            }
        }
    }
    if (wait_us > 0) {
        ENetSocketSet set;
        ENET_SOCKETSET_EMPTY(set);
        ENetSocket highest = listen_;
        ENET_SOCKETSET_ADD(set, listen_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& c : clients_) {
                ENET_SOCKETSET_ADD(set, c->socket);
                highest = std::max(highest, c->socket);
            }
        }
        // Waits without the mutex, so stats() is not held up. Rounding up turns 200 us into 1 ms;
        // rounding down would give 0 and a busy loop. The result is not needed, since every socket
        // is then tried without blocking.
        enet_socketset_select(highest, &set, nullptr, static_cast<enet_uint32>((wait_us + 999) / 1000));
    }

    std::lock_guard<std::mutex> lock(mutex_);
    ENetBuffer buf;
    buf.data = buffer_.data();
    buf.dataLength = buffer_.size();
    ENetAddress from{};
    // From clients: at most a bounded batch per pass, so one flood cannot
    // starve deliveries.
    for (int i = 0; i < 4096; ++i) {
        const int got = enet_socket_receive(listen_, &from, &buf, 1);
        if (got <= 0) break;
        const int k = client_for(from.host, from.port);
        if (k < 0) {
            ++refused_;
            continue;
        }
        const LinkFate fate = clients_[k]->up.offer(now_us(), buffer_.data(), static_cast<size_t>(got));
        // The tap also sees lost and dropped datagrams. It runs with the mutex held, so it must
        // not call stats() or client_stats(), which would deadlock.
        if (settings_.tap) settings_.tap(LinkWay::up, k, buffer_.data(), static_cast<size_t>(got), fate);
    }
    for (size_t k = 0; k < clients_.size(); ++k) {
        Client& c = *clients_[k];
        for (int i = 0; i < 4096; ++i) {
            const int got = enet_socket_receive(c.socket, &from, &buf, 1);
            if (got <= 0) break;
            // Only the target speaks for the server.
            if (from.host != target_host_ || from.port != target_port_) continue;
            const LinkFate fate = c.down.offer(now_us(), buffer_.data(), static_cast<size_t>(got));
            if (settings_.tap) settings_.tap(LinkWay::down, static_cast<int>(k), buffer_.data(), static_cast<size_t>(got), fate);
        }
    }

    // Taken after receiving, so on a link without delay a datagram can leave in the round it came
    // in.
    const int64_t now = now_us();
    ENetAddress target{};
    target.host = target_host_;
    target.port = target_port_;
    for (auto& cp : clients_) {
        Client& c = *cp;
        c.up.deliver(now, [&](const uint8_t* data, size_t length) {
            ENetBuffer b;
            b.data = const_cast<uint8_t*>(data);
            b.dataLength = length;
            enet_socket_send(c.socket, &target, &b, 1);
        });
        c.down.deliver(now, [&](const uint8_t* data, size_t length) {
            ENetBuffer b;
            b.data = const_cast<uint8_t*>(data);
            b.dataLength = length;
            // Sent from the listening socket, so that the client gets its answer from the address
            // it wrote to.
            enet_socket_send(listen_, &c.from, &b, 1);
        });
    }
}

// Does nothing when already running. It needs an open relay, because step() returns at once,
// without waiting, when there is no listening socket.
void LinkRelay::start() {
    if (running_.exchange(true)) return;
    thread_ = std::thread([this] {
        while (running_.load()) step(5);
    });
}

// Returns after the current step() ends, and does nothing when not running. It must not be called
// from the tap on the relay thread, which would then join itself.
void LinkRelay::stop() {
    if (!running_.exchange(false)) return;
    if (thread_.joinable()) thread_.join();
}

// Adds up all clients; the maxima are those of the worst client, not sums.
RelayStats LinkRelay::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    RelayStats r;
    r.clients = static_cast<int>(clients_.size());
    r.refused_clients = refused_;
    for (const auto& c : clients_) {
        r.up.add(c->up.stats());
        r.down.add(c->down.stats());
    }
    return r;
}

// An index out of range gives default stats with no client counted, rather than an error.
RelayStats LinkRelay::client_stats(int client) const {
    std::lock_guard<std::mutex> lock(mutex_);
    RelayStats r;
    if (client < 0 || client >= static_cast<int>(clients_.size())) return r;
    r.clients = 1;
    r.up = clients_[client]->up.stats();
    r.down = clients_[client]->down.stats();
    return r;
}

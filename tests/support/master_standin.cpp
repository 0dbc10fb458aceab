/*
 * Runs an ENet host in a background thread and keeps what it sees for the test to ask about. The
 * test calls start() first, then the wait methods and the copying getters, while run() services
 * the host. Records and counters are shared under mutex_, with changed_ signalled after an event;
 * stop_ and drop_ are atomic flags that carry requests the other way.
 */
#include "support/master_standin.h"

#include <chrono>

MasterStandIn::MasterStandIn(Mode mode) : mode_(mode) {}

MasterStandIn::~MasterStandIn() {
    // The thread must end before the host is destroyed, since run() uses host_ until it sees
    // stop_.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (host_ != nullptr) enet_host_destroy(host_);
}

bool MasterStandIn::start() {
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;
    host_ = enet_host_create(&address, 8, 1, 0, 0);
    if (host_ == nullptr) return false;
    enet_host_compress_with_range_coder(host_);
    ENetAddress bound;
    if (enet_socket_get_address(host_->socket, &bound) != 0) return false;
    port_ = bound.port;
    thread_ = std::thread([this] { run(); });
    return true;
}

void MasterStandIn::drop_clients() { drop_ = true; }

void MasterStandIn::run() {
    while (!stop_) {
        // The disconnects are made in this thread because an ENet host must not be used from two
        // threads at once; exchange() lets one request cause one pass.
        if (drop_.exchange(false)) {
            for (size_t i = 0; i < host_->peerCount; ++i)
                if (host_->peers[i].state == ENET_PEER_STATE_CONNECTED) enet_peer_disconnect(&host_->peers[i], 0);
        }
        ENetEvent event;
        // The 10 ms limit also bounds how long an idle host leaves a stop or drop request
        // unnoticed.
        const int r = enet_host_service(host_, &event, 10);
        if (r <= 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            connect_data_.push_back(event.data);
            ++connects_;
            if (mode_ == Mode::Refuse) enet_peer_disconnect(event.peer, 0);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            packets_.emplace_back(event.packet->data, event.packet->data + event.packet->dataLength);
            ++packet_count_;
            enet_packet_destroy(event.packet);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            ++disconnects_;
            break;
        default:
            break;
        }
        changed_.notify_all();
    }
}

// `what` refers to a counter that run() changes, so it is read only under the lock. Counters are
// never reset: with one connect already seen, wait_connects(2) needs one more.
bool MasterStandIn::wait_until(int timeout_ms, size_t n, const size_t& what) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return what >= n; });
}

bool MasterStandIn::wait_connects(size_t n, int timeout_ms) { return wait_until(timeout_ms, n, connects_); }
bool MasterStandIn::wait_packets(size_t n, int timeout_ms) { return wait_until(timeout_ms, n, packet_count_); }
bool MasterStandIn::wait_disconnects(size_t n, int timeout_ms) { return wait_until(timeout_ms, n, disconnects_); }

std::vector<uint32_t> MasterStandIn::connect_data() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connect_data_;
}

std::vector<std::vector<uint8_t>> MasterStandIn::packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
}

// vxg-linkmeasure [--link NAME] [--throttle NAME|I,A,D] [--bots N] [--play S] [--seed N]
//
// The game host over simulated links: a server record with the real ENet
// host, map transfer and WorldUpdate code, stepped at the game's 60 frames
// a second, and N clients of the project's own, each through its own pair
// of link directions. For each link and throttle setting it prints one row:
// time to the whole map, bytes the server retransmitted, WorldUpdates a
// second and the longest gap during play, the queue delay at the
// bottleneck towards the clients, and the lowest throttle seen.

#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "core/server.h"
#include "linksim/link_sim.h"
#include "net/chunk_compressor.h"
#include "net/fanout.h"
#include "net/game_host.h"
#include "net/map_transfer.h"
#include "net/messages.h"
#include "net/world_update.h"
#include "world/world.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the game server, its clients and the relay between them in one process, once per link,
// throttle and seed, and condenses each run into a Row. The main thread steps the server and pumps
// the clients; the relay has its own thread, where its tap feeds the server's datagrams to
// Retransmits, so the byte count shared by the two is atomic. A run first waits for the clients to
// have the map, then reads the counters, and subtracts that reading at the end to tell play from
// loading. Rows of several seeds are merged before print_row reduces them to medians and worst
// values.
struct NamedLink {
    const char* name;
    LinkSettings both;  // the same each way, seeds apart
};

// Jitter and the packet limit stay 0. The byte limit bounds the wait in the queue: 50000 bytes are
// 400000 bits, which take 200 ms at 2000 kbit/s.
LinkSettings link(uint32_t rate_kbit, uint32_t delay_ms, double loss, uint32_t queue_bytes, uint32_t stall_every = 0,
                  uint32_t stall = 0) {
    LinkSettings l;
    l.rate_kbit = rate_kbit;
    l.delay_ms = delay_ms;
    l.loss_percent = loss;
    l.queue_bytes = queue_bytes;
    l.stall_every_ms = stall_every;
    l.stall_ms = stall;
    return l;
}

// Round trips are twice the one-way delay. Queues of about 200 ms, 100 ms
// and 1 s of the link's rate (the clean one: what a stall piles up).
const NamedLink kLinks[] = {
    {"2M-80ms-1%", link(2000, 40, 1.0, 50000)},
    {"20M-30ms-0.1%", link(20000, 15, 0.1, 250000)},
    {"clean-stall", link(100000, 10, 0.0, 1000000, 10000, 300)},
};

// The name is borrowed, from a literal or from argv; it is copied once it goes into a Row.
struct NamedThrottle {
    const char* name;
    PeerThrottle t;
};

// Values are the interval in ms, acceleration and deceleration. parse_throttle compares the word
// before the space, so a new entry needs a word of its own followed by a space.
const NamedThrottle kThrottles[] = {
    {"default 5000,2,2", {5000, 2, 2}},  // ENet's own
    {"held 5000,2,0", {5000, 2, 0}},
    {"quick 1000,32,2", {1000, 32, 2}},
    {"gentle 1000,4,1", {1000, 4, 1}},
};

// Bytes of reliable commands the server sent more than once, read off its
// datagrams as they enter the link (ENet's header, range-coded or not).
struct Retransmits {
    // Owned by the struct and freed in its destructor. The atomic member makes the struct
    // uncopyable, so the coder cannot be freed twice.
    void* coder = enet_range_coder_create();
    std::vector<std::vector<bool>> seen;  // per client: channel << 16 | sequence
    std::atomic<uint64_t> bytes{0};  // read by the main thread as it goes
    uint64_t commands = 0;
    std::vector<uint8_t> plain = std::vector<uint8_t>(4096);

    ~Retransmits() { enet_range_coder_destroy(coder); }

    // Walks the commands of one datagram and marks each reliable one by channel and sequence
    // number; a number met again is a retransmission. It runs whatever the fate of the datagram: a
    // copy that the link loses was still sent, so the resend after it counts.
    void take(int client, const uint8_t* d, size_t n) {
        if (n < 2 || client < 0) return;
        if (static_cast<size_t>(client) >= seen.size()) seen.resize(client + 1);
        std::vector<bool>& mine = seen[client];
        // A channel of 8 bits and a sequence number of 16 make 2^24 keys. Packed at one bit each,
        // that is 2 MiB a client, set up at its first datagram.
        if (mine.empty()) mine.assign(size_t{1} << 24, false);
        const unsigned peer_id = (static_cast<unsigned>(d[0]) << 8) | d[1];
        // The header is a 2-byte peer id with flags in its high bits, plus 2 bytes of sent time
        // when the flag says so.
        size_t at = (peer_id & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
        if (n < at) return;
        const uint8_t* body = d + at;
        size_t length = n - at;
        // Only what follows the header is compressed. A result of 0 means that it could not be
        // decoded, and the datagram is left out of the count.
        if (peer_id & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) {
            length = enet_range_coder_decompress(coder, body, length, plain.data(), plain.size());
            if (length == 0) return;
            body = plain.data();
        }
        size_t p = 0;
        while (p + 4 <= length) {
            const uint8_t command = body[p];
            const size_t size = enet_protocol_command_size(command);
            // A size of 0 would hold the loop in place, and a command cut off by the end would be
            // read outside the buffer. The check also covers the length fields read below.
            if (size == 0 || p + size > length) return;
            size_t data = 0;
            const unsigned type = command & ENET_PROTOCOL_COMMAND_MASK;
            if (type == ENET_PROTOCOL_COMMAND_SEND_RELIABLE) {
                // The payload is not part of the command's size. Its length, high byte first,
                // comes right after the 4-byte command header here; the kinds below have 2 more
                // bytes ahead of it.
                data = (static_cast<size_t>(body[p + 4]) << 8) | body[p + 5];
            } else if (type == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE || type == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT ||
                       type == ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED ||
                       type == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT) {
                data = (static_cast<size_t>(body[p + 6]) << 8) | body[p + 7];
            }
            if (command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE) {
                // Channel 1 with sequence number 5 gives 65536 + 5 = 65541.
                const size_t key = (static_cast<size_t>(body[p + 1]) << 16) | (static_cast<size_t>(body[p + 2]) << 8) |
                                   body[p + 3];
                if (mine[key]) {
                    // Counts command and payload: the 16-byte notice that run sends in play costs
                    // 6 + 16 = 22 bytes when repeated.
                    bytes += size + data;
                    commands += 1;

                } else {
                    mine[key] = true;
                }
            }
            p += size + data;
        }
    }
};

struct BotRecord {
    std::unique_ptr<GameClient> client;
    // Stays -1 until the whole map has arrived; run reads it to decide when play may begin.
    double map_seconds = -1.0;
    std::vector<double> updates;  // arrival times in the play window, seconds since start
};

// One link and setting, over every bot of every seed.
struct Row {
    std::string link, throttle;
    std::vector<double> map_seconds, rates, gaps_ms;
    uint64_t retransmitted = 0;
    uint64_t retransmitted_play = 0;
    uint64_t sent = 0;
    int clients = 0;
    LinkStats up, down, down_play;
    // 32 is the top of ENet's throttle scale, so a lower sample replaces it.
    uint32_t throttle_min = 32;
    double frame_late_ms = 0;  // the harness's own worst lateness of a frame in play (a busy machine)
    bool failed = false;

    // Per-client values are appended, so median and worst run over the clients of all seeds.
    // Totals add up, and one failed run marks the whole row.
    void add(const Row& o) {
        map_seconds.insert(map_seconds.end(), o.map_seconds.begin(), o.map_seconds.end());
        rates.insert(rates.end(), o.rates.begin(), o.rates.end());
        gaps_ms.insert(gaps_ms.end(), o.gaps_ms.begin(), o.gaps_ms.end());
        retransmitted += o.retransmitted;
        retransmitted_play += o.retransmitted_play;
        sent += o.sent;
        clients += o.clients;
        up.add(o.up);
        down.add(o.down);
        down_play.add(o.down_play);
        throttle_min = std::min(throttle_min, o.throttle_min);
        frame_late_ms = std::max(frame_late_ms, o.frame_late_ms);
        failed = failed || o.failed;
    }
};

// Sorts its own copy, so the caller's order stays. With an even count it takes the upper of the
// two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What happened between two readings of the same direction. The maximum is
// the top of the highest step that saw a datagram.
LinkStats minus(const LinkStats& later, const LinkStats& earlier) {
    // Only the histogram and the maximum come to describe the interval; the other fields keep the
    // later totals. The maximum has to be rebuilt because the stored one may date from before the
    // first reading.
    LinkStats d = later;
    d.queue_delay_max_us = 0;
    for (size_t i = 0; i < d.queue_delay_hist.size(); ++i) {
        if (i < earlier.queue_delay_hist.size()) d.queue_delay_hist[i] -= earlier.queue_delay_hist[i];
        // The loop goes upwards, so the last step with a datagram sets the value. A step's upper
        // edge can exceed what was measured: if the highest delay was 30050 us, the edge at 30100
        // is cut back to 30050.
        if (d.queue_delay_hist[i] != 0) d.queue_delay_max_us = std::min<uint64_t>(LinkStats::bucket_top_us(i), later.queue_delay_max_us);
    }
    return d;
}

Row run(const NamedLink& l, const NamedThrottle& t, int bots, double play_seconds, uint32_t seed) {
    Row row;
    row.link = l.name;
    row.throttle = t.name;

    auto s = std::make_unique<Server>();
    s->net.ban_list = "/nonexistent/banlist.txt";
    s->net.admin_list = "/nonexistent/adminlist.txt";
    map_generate(s->world, seed);
    map_index_columns(s->world);
    // The bots pass the same number to start_connect below; change both together.
    s->net.client_checksum = 7;
    s->net.max_players = static_cast<uint32_t>(bots);
    s->net.throttle = t.t;
    // Port 0 lets the system choose; ENet stores the chosen port in host->address, from where it
    // becomes the relay's target. The host gets one peer slot per bot, one channel and no
    // bandwidth limit of its own.
    ENetAddress a{};
    enet_address_set_host_ip(&a, "127.0.0.1");
    s->net.host = enet_host_create(&a, static_cast<size_t>(bots), 1, 0, 0);
    if (s->net.host == nullptr) {
        row.failed = true;
        return row;
    }
    limit_game_host(s->net.host);
    // ENet keeps one compressor per host, and this call installs the range coder in place of what
    // is there, so it has to come before the chunk-aware one.
    enet_host_compress_with_range_coder(s->net.host);
    use_chunk_aware_compressor(s->net.host);

    // Declared before the relay, so it is destroyed after it: the tap holds a reference to it on
    // the relay's thread.
    Retransmits rx;
    RelaySettings rs;
    rs.target_port = s->net.host->address.port;
    rs.up = l.both;
    rs.down = l.both;
    rs.up.seed = seed * 2 + 1;
    rs.down.seed = seed * 2 + 2;
    rs.tap = [&rx](LinkWay way, int client, const uint8_t* d, size_t n, LinkFate) {
        if (way == LinkWay::down) rx.take(client, d, n);
    };
    LinkRelay relay;
    std::string error;
    if (!relay.open(rs, error)) {
        std::fprintf(stderr, "vxg-linkmeasure: %s\n", error.c_str());
        row.failed = true;
        return row;
    }
    // From here the tap runs beside the main thread, which may read only the atomic count of rx.
    relay.start();

    std::vector<BotRecord> b(static_cast<size_t>(bots));
    const Clock::time_point start = Clock::now();
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    for (BotRecord& r : b) {
        r.client = std::make_unique<GameClient>();
        // Connects to the relay's port instead of the server's, which puts the link between them.
        r.client->start_connect("127.0.0.1", relay.port(), 7);
    }

    const uint8_t notice[16] = {0xF0};
    int64_t frame_no = 0;
    Clock::time_point next_frame = start;
    // Negative while maps are loading, then the time at which play began; the sign tells the
    // phases of the loop apart.
    double play_from = -1.0;
    LinkStats down_at_play;
    uint64_t retrans_at_play = 0;
    const double give_up = 180.0;

    for (;;) {
        const double now = since();
        if (play_from < 0.0) {
            bool all = true;
            for (const BotRecord& r : b) all = all && r.map_seconds >= 0.0;
            // After 180 s play starts even with maps missing, so the loop is bound to end; a bot
            // still without its map then marks the row as failed.
            if (all || now > give_up) {
                play_from = now;
                down_at_play = relay.stats().down;
                retrans_at_play = rx.bytes.load();
            }
        } else if (now > play_from + play_seconds) {
            break;
        }

        if (Clock::now() >= next_frame) {
            // Lateness has to be taken before next_frame moves on to the following frame.
            if (play_from >= 0.0)
                row.frame_late_ms = std::max(
                    row.frame_late_ms, std::chrono::duration<double, std::milli>(Clock::now() - next_frame).count());
            // Steps from the planned time instead of from now, so a late frame is followed by
            // quick ones until the schedule is met, and the average stays at 60 a second.
            next_frame += std::chrono::microseconds(16667);
            service_game_host(*s);
            map_transfer_poll(*s);
            for (int i = 0; i < bots; ++i) {
                Player& p = s->game.players[i];
                // Holds once per player, since the body sets a team of 0 or more. Teams alternate
                // by slot, and each slot stands one unit further along x: slot 3 gets team 1 and x
                // = 259.
                if (p.in_use != 0 && p.team < 0 && b[i].map_seconds >= 0.0) {
                    p.team = i % 2;
                    p.alive = 1;
                    p.pos = Vec3{256.0f + static_cast<float>(i), 256.0f, 30.0f};
                }
            }
            // The game's reliable traffic in play: about 20 small messages a
            // second to each player (block actions, kills, chat of others).
            if (frame_no % 3 == 0) {
                for (int i = 0; i < bots; ++i) {
                    const Player& p = s->game.players[i];
                    if (p.in_use != 0 && p.team >= 0 && p.peer != nullptr)
                        enet_peer_send(p.peer, 0, enet_packet_create(notice, sizeof notice, ENET_PACKET_FLAG_RELIABLE));
                }
            }
            // Every sixth of 60 frames makes ten calls a second.
            if (frame_no % 6 == 0) send_world_update(*s);
            // Sends what this frame queued now; otherwise it would wait for the host's next
            // service call, about 17 ms later.
            enet_host_flush(s->net.host);
            if (play_from >= 0.0) {
                for (int i = 0; i < bots; ++i) {
                    const Player& p = s->game.players[i];
                    // ENet lowers packetThrottle when round trips grow, and then drops a share of
                    // the unreliable packets. One sample a frame feeds the minimum.
                    if (p.in_use != 0 && p.peer != nullptr)
                        row.throttle_min = std::min(row.throttle_min, p.peer->packetThrottle);
                }
            }
            ++frame_no;
        }

        for (size_t i = 0; i < b.size(); ++i) {
            BotRecord& r = b[i];
            // Done on each pass and not just on frames, so arrival times are about as fine as the
            // 1 ms sleep of the loop.
            r.client->pump(0);
            if (r.map_seconds < 0.0 && r.client->map().complete()) r.map_seconds = since();
            for (const Received& m : r.client->received())
                if (m.id == kMsgWorldUpdate && play_from >= 0.0) r.updates.push_back(since());
            // Without this the next pass would find the same messages again and count them twice.
            r.client->drop_received();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Read before stop(), so the time that takes is not part of the play window.
    const double play_to = since();
    relay.stop();

    // Taken once the relay has stopped, so the counters of the link and of rx no longer move
    // between these lines.
    const RelayStats st = relay.stats();
    row.sent = st.down.bytes_in;
    row.retransmitted = rx.bytes;
    row.retransmitted_play = rx.bytes - retrans_at_play;
    row.clients = bots;
    row.up = st.up;
    row.down = st.down;
    row.down_play = minus(st.down, down_at_play);

    for (BotRecord& r : b) {
        if (r.map_seconds < 0.0) row.failed = true;
        row.map_seconds.push_back(r.map_seconds);
        const double window = play_to - play_from;
        row.rates.push_back(static_cast<double>(r.updates.size()) / window);
        // The stretches before the first update and after the last count as gaps too. With play
        // from 10.0 to 10.6 s and updates at 10.1 and 10.5, the gaps are 0.1, 0.4 and 0.1 s, and
        // the worst is 400 ms. With no update it is the whole window.
        double last = play_from, worst = 0.0;
        for (double u : r.updates) {
            worst = std::max(worst, u - last);
            last = u;
        }
        worst = std::max(worst, play_to - last);
        row.gaps_ms.push_back(worst * 1000.0);
    }

    for (BotRecord& r : b) r.client->leave(true);
    map_transfer_release(*s);
    enet_host_destroy(s->net.host);
    s->net.host = nullptr;
    return row;
}

// The flag says which end is bad: the highest for times and gaps, the lowest for update rates. An
// empty list gives 0.
double worst_of(const std::vector<double>& v, bool highest) {
    if (v.empty()) return 0.0;
    return highest ? *std::max_element(v.begin(), v.end()) : *std::min_element(v.begin(), v.end());
}

void print_row(const Row& r) {
    // Turns bytes into KB per client in one division. Clients add up over seeds: 4 bots in 3 runs
    // make 12, so the divisor is 12000. The other branch avoids dividing by zero when no run got
    // as far as counting clients.
    const double per_client = r.clients > 0 ? 1000.0 * r.clients : 1000.0;
    std::printf("| %s | %s | %.1f / %.1f | %.0f / %.0f KB (of %.0f) | %.1f / %.1f | %.0f / %.0f ms | "
                "%.0f / %.0f / %.0f ms | %.0f / %.0f ms | %u | %.0f / %.0f ms |%s\n",
                r.link.c_str(), r.throttle.c_str(), median(r.map_seconds), worst_of(r.map_seconds, true),
                r.retransmitted / per_client, r.retransmitted_play / per_client, r.sent / per_client,
                median(r.rates), worst_of(r.rates, false), median(r.gaps_ms), worst_of(r.gaps_ms, true),
                r.down.queue_delay_quantile_us(0.5) / 1000.0, r.down.queue_delay_quantile_us(0.99) / 1000.0,
                r.down.queue_delay_max_us / 1000.0, r.down_play.queue_delay_quantile_us(0.99) / 1000.0,
                r.down_play.queue_delay_max_us / 1000.0, r.throttle_min, r.frame_late_ms, (r.down.late_max_us > r.up.late_max_us ? r.down.late_max_us : r.up.late_max_us) / 1000.0, r.failed ? " FAILED" : "");
    std::fflush(stdout);
}

bool parse_throttle(const char* text, NamedThrottle& out) {
    // The text must be the whole first word of a name: "held" matches because a space follows,
    // "hel" does not. Equal prefixes mean that the name is at least as long as the text, so the
    // index stays inside it.
    for (const NamedThrottle& t : kThrottles)
        if (std::strncmp(t.name, text, std::strlen(text)) == 0 && t.name[std::strlen(text)] == ' ') {
            out = t;
            return true;
        }
    unsigned i = 0, a = 0, d = 0;
    char extra = 0;
    // The %c catches anything after the third number, which makes the result 4 and the text
    // invalid. 32 is the full throttle scale, so a larger step is refused.
    if (std::sscanf(text, "%u,%u,%u%c", &i, &a, &d, &extra) != 3 || i == 0 || a > 32 || d > 32) return false;
    out = {text, {i, a, d}};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const NamedLink*> links;
    std::vector<NamedThrottle> throttles;
    int bots = 4;
    double play = 30.0;
    uint32_t seed = 1;
    uint32_t seeds = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string o = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (o == "--help" || o == "-h") {
            std::printf("usage: vxg-linkmeasure [--link NAME]... [--throttle NAME|INTERVAL,ACCEL,DECEL]... "
                        "[--bots N] [--play SECONDS] [--seed N] [--seeds K]\nlinks:");
            for (const NamedLink& l : kLinks) std::printf(" %s", l.name);
            std::printf("\nthrottles:");
            for (const NamedThrottle& t : kThrottles)
                std::printf(" %s (%u,%u,%u)", t.name, t.t.interval_ms, t.t.acceleration, t.t.deceleration);
            std::printf("\n");
            return 0;
        }
        // Checked ahead of the names because the options past --help all take a value.
        if (v == nullptr) {
            std::fprintf(stderr, "vxg-linkmeasure: %s needs a value\n", o.c_str());
            return 2;
        }
        bool ok = true;
        if (o == "--link") {
            ok = false;
            for (const NamedLink& l : kLinks)
                if (std::strcmp(l.name, v) == 0) {
                    links.push_back(&l);
                    ok = true;
                }
        } else if (o == "--throttle") {
            NamedThrottle t;
            ok = parse_throttle(v, t);
            if (ok) throttles.push_back(t);
        } else if (o == "--bots") {
            bots = std::atoi(v);
            // atoi gives 0 for text that is no number, and the range turns that down; --play and
            // --seeds rely on the same.
            ok = bots >= 1 && bots <= 32;
        } else if (o == "--play") {
            play = std::atof(v);
            ok = play >= 1.0 && play <= 3600.0;
        } else if (o == "--seeds") {
            seeds = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
            ok = seeds >= 1 && seeds <= 100;
        } else if (o == "--seed") {
            seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
        } else {
            std::fprintf(stderr, "vxg-linkmeasure: unknown option %s\n", o.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "vxg-linkmeasure: bad value for %s: %s\n", o.c_str(), v);
            return 2;
        }
        ++i;
    }
    // With nothing chosen, the whole tables run: three links by four throttles make 12 rows.
    if (links.empty())
        for (const NamedLink& l : kLinks) links.push_back(&l);
    if (throttles.empty()) throttles.assign(std::begin(kThrottles), std::end(kThrottles));

    // Once for the whole process, before the first run creates its host.
    if (enet_initialize() != 0) {
        std::fprintf(stderr, "vxg-linkmeasure: ENet could not start\n");
        return 1;
    }
    std::printf("| link | throttle | map s median / worst | retransmitted a client, all / in play | "
                "WorldUpdate/s median / worst | longest gap median / worst | queue delay p50 / p99 / max | "
                "in play p99 / max | lowest throttle in play | latest frame in play / latest relay delivery |\n|---|---|---|---|---|---|---|---|---|---|\n");
    int failed = 0;
    for (const NamedLink* l : links)
        for (const NamedThrottle& t : throttles) {
            Row r;
            // Set here because add does not carry the names over.
            r.link = l->name;
            r.throttle = t.name;
            // --seed 5 --seeds 3 runs 5, 6 and 7, each feeding both the map and the link's draws.
            // The runs follow one another, so they do not compete for the processor.
            for (uint32_t k = 0; k < seeds; ++k) r.add(run(*l, t, bots, play, seed + k));
            print_row(r);
            failed += r.failed ? 1 : 0;
        }
    enet_deinitialize();
    // One failed row is enough for exit code 1, though the remaining rows are still run and
    // printed.
    return failed == 0 ? 0 : 1;
}

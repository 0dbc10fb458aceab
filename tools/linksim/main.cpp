// vxg-linksim --target HOST:PORT [--listen [HOST:]PORT] [--delay MS] [--jitter MS]
//             [--loss PCT] [--rate KBIT] [--queue-bytes N] [--queue-packets N]
//             [--stall-every MS] [--stall MS] [--seed N] [--seconds S]
//
// A UDP relay that plays a real link between clients and a server. Each link
// setting applies to both directions; --up-NAME or --down-NAME sets it for
// one (up: client to server). Runs until SIGINT or SIGTERM (or --seconds),
// then prints what each direction did. Exit 0, 1 when it cannot start, 2 on
// a usage error.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "linksim/link_sim.h"

namespace {

// Reads the command line into one RelaySettings, then drives a LinkRelay on the main thread until
// a signal or a time limit ends the loop, and prints the totals of both directions. The parsers
// return false on bad text and leave the number alone, and main turns that into exit code 2.
// Values for both directions gather in one LinkSettings; those for a single direction wait in a
// list and go on top once the whole line is read. The signal handler shares just g_stop with the
// loop, which looks at it between passes.
volatile std::sig_atomic_t g_stop = 0;

// Sets a flag and nothing more, because a handler may interrupt printf or a relay pass; writing a
// volatile sig_atomic_t is among the few things allowed there.
void on_signal(int) { g_stop = 1; }

// Takes the stream so that --help goes to stdout with exit 0, and a missing target to stderr with
// exit 2.
void usage(FILE* to) {
    std::fprintf(to,
                 "usage: vxg-linksim --target HOST:PORT [--listen [HOST:]PORT] [link settings] [--seed N] [--seconds S]\n"
                 "  --target HOST:PORT  the server (IPv4 address)\n"
                 "  --listen [HOST:]PORT  where clients send to (default 127.0.0.1, port 0: any free one, printed)\n"
                 "link settings, for both directions, or one with --up-NAME / --down-NAME (up: to the server):\n"
                 "  --delay MS         one-way delay\n"
                 "  --jitter MS        extra delay, uniform 0..MS (never reorders)\n"
                 "  --loss PCT         random loss, percent of datagrams\n"
                 "  --rate KBIT        bottleneck rate in kbit/s, IPv4 and UDP headers included (0: unlimited)\n"
                 "  --queue-bytes N    bottleneck queue limit in bytes (0: none)\n"
                 "  --queue-packets N  bottleneck queue limit in datagrams (0: none)\n"
                 "  --stall-every MS   the link stops every MS milliseconds ...\n"
                 "  --stall MS         ... for MS milliseconds\n"
                 "  --seed N           seed of the link's random draws (default 1)\n"
                 "  --seconds S        stop after S seconds (default: at SIGINT or SIGTERM)\n");
}

// Accepts a whole decimal number in 0..hi and writes out only on success. A null text, which main
// passes when the option is last on the line, counts as bad.
bool parse_u32(const char* text, uint32_t hi, uint32_t& out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // strtoull reports overflow through errno, hence the reset above. It also takes a minus sign
    // and wraps the value, so a leading '-' is refused by hand. Text after the digits leaves *end
    // nonzero: "12ms" stops at the 'm'.
    if (errno != 0 || *end != '\0' || text[0] == '-' || v > hi) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool parse_double(const char* text, double lo, double hi, double& out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // Both comparisons are negated so that NaN fails: strtod reads "nan", and every ordered
    // comparison with it is false.
    if (errno != 0 || *end != '\0' || !(v >= lo) || !(v <= hi)) return false;
    out = v;
    return true;
}

// "HOST:PORT", or "PORT" when a host is not required.
bool parse_endpoint(const char* text, bool host_required, std::string& host, uint16_t& port) {
    if (text == nullptr) return false;
    std::string t = text;
    // The last colon splits the text. Without a colon the caller's host stays as it was, so
    // "--listen 4000" keeps the default host.
    const size_t colon = t.rfind(':');
    std::string port_text = t;
    if (colon != std::string::npos) {
        host = t.substr(0, colon);
        port_text = t.substr(colon + 1);
        if (host.empty()) return false;
    } else if (host_required) {
        return false;
    }
    uint32_t p = 0;
    if (!parse_u32(port_text.c_str(), 65535, p)) return false;
    // Port 0 asks for any free port, which works for listening but not as a target to send to.
    if (host_required && p == 0) return false;
    port = static_cast<uint16_t>(p);
    return true;
}

// One link setting by name into `l`. -1: not a link setting; 0: bad value; 1: set.
int set_link(LinkSettings& l, const std::string& name, const char* v) {
    // One hour. The -1 at the end is distinct from 0 so that main can tell an unknown name from a
    // known one with a bad value.
    constexpr uint32_t kMaxMs = 3600 * 1000;
    if (name == "delay") return parse_u32(v, kMaxMs, l.delay_ms) ? 1 : 0;
    if (name == "jitter") return parse_u32(v, kMaxMs, l.jitter_ms) ? 1 : 0;
    if (name == "loss") return parse_double(v, 0.0, 100.0, l.loss_percent) ? 1 : 0;
    if (name == "rate") return parse_u32(v, 100u * 1000 * 1000, l.rate_kbit) ? 1 : 0;
    if (name == "queue-bytes") return parse_u32(v, 1u << 30, l.queue_bytes) ? 1 : 0;
    if (name == "queue-packets") return parse_u32(v, 1u << 24, l.queue_packets) ? 1 : 0;
    if (name == "stall-every") return parse_u32(v, kMaxMs, l.stall_every_ms) ? 1 : 0;
    if (name == "stall") return parse_u32(v, kMaxMs, l.stall_ms) ? 1 : 0;
    return -1;
}

void print_direction(const char* name, const LinkStats& s) {
    // Guards the division: with no datagrams in, or all of them dropped, the mean prints as 0.
    const double mean_ms = s.packets_in > s.packets_dropped
                               ? static_cast<double>(s.queue_delay_sum_us) / 1000.0 /
                                     static_cast<double>(s.packets_in - s.packets_dropped)
                               : 0.0;
    std::printf("%s: %llu datagrams in (%llu bytes), %llu delivered (%llu bytes), %llu lost, %llu dropped by the queue "
                "(%llu bytes); queue at most %llu bytes, queue delay mean %.1f ms, median %.1f ms, p99 %.1f ms, "
                "max %.1f ms; delivered at worst %.1f ms late (a busy machine)\n",
                name, static_cast<unsigned long long>(s.packets_in), static_cast<unsigned long long>(s.bytes_in),
                static_cast<unsigned long long>(s.packets_delivered),
                static_cast<unsigned long long>(s.bytes_delivered), static_cast<unsigned long long>(s.packets_lost),
                static_cast<unsigned long long>(s.packets_dropped), static_cast<unsigned long long>(s.bytes_dropped),
                static_cast<unsigned long long>(s.max_queue_bytes), mean_ms,
                static_cast<double>(s.queue_delay_quantile_us(0.5)) / 1000.0,
                static_cast<double>(s.queue_delay_quantile_us(0.99)) / 1000.0,
                static_cast<double>(s.queue_delay_max_us) / 1000.0, static_cast<double>(s.late_max_us) / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    RelaySettings rs;
    LinkSettings both;
    uint32_t seed = 1;
    double seconds = 0.0;
    bool have_target = false;

    // Directions start from the shared settings; --up-/--down- values are
    // applied over them at the end, whatever the order on the line.
    struct Override {
        bool up;
        std::string name;
        // Points into argv, which outlives the list, so no copy is needed.
        const char* value;
    };
    Override overrides[64];
    int override_count = 0;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        }
        // Null when the option is the last word; the parsers then return false, and the message
        // asks for "a value" instead of "a valid value".
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (a == "--target") {
            ok = parse_endpoint(v, true, rs.target_host, rs.target_port);
            have_target = ok;
        } else if (a == "--listen") {
            ok = parse_endpoint(v, false, rs.listen_host, rs.listen_port);
        } else if (a == "--seed") {
            ok = parse_u32(v, 0xFFFFFFFFu, seed);
        } else if (a == "--seconds") {
            ok = parse_double(v, 0.001, 86400.0 * 30, seconds);
        } else if (a.rfind("--up-", 0) == 0 || a.rfind("--down-", 0) == 0) {
            // The third character tells "--up-" from "--down-", and the prefixes are 5 and 7
            // characters long: "--down-loss" leaves "loss".
            const bool up = a[2] == 'u';
            const std::string name = a.substr(up ? 5 : 7);
            // Tries the value on a throwaway LinkSettings, so a bad one is reported here with its
            // option; the second set_link after the loop can then ignore its result.
            LinkSettings probe;
            const int r = set_link(probe, name, v);
            if (r < 0) {
                std::fprintf(stderr, "vxg-linksim: unknown option %s\n", a.c_str());
                return 2;
            }
            // The array holds 64 entries, so a further override is refused instead of being
            // written past the end.
            ok = r == 1 && override_count < 64;
            if (ok) overrides[override_count++] = {up, name, v};
        } else if (a.rfind("--", 0) == 0) {
            const int r = set_link(both, a.substr(2), v);
            if (r < 0) {
                std::fprintf(stderr, "vxg-linksim: unknown option %s\n", a.c_str());
                return 2;
            }
            ok = r == 1;
        } else {
            std::fprintf(stderr, "vxg-linksim: unknown option %s\n", a.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "vxg-linksim: %s needs %s\n", a.c_str(), v == nullptr ? "a value" : "a valid value");
            return 2;
        }
        ++i;
    }
    if (!have_target) {
        std::fprintf(stderr, "vxg-linksim: --target HOST:PORT is required\n");
        usage(stderr);
        return 2;
    }
    rs.up = both;
    rs.down = both;
    // "--up-delay 50 --delay 10" gives 50 up and 10 down. Of two overrides with the same name and
    // direction, the later one wins.
    for (int k = 0; k < override_count; ++k) set_link(overrides[k].up ? rs.up : rs.down, overrides[k].name, overrides[k].value);
    // Gives each direction its own sequence of random draws: seed 1 becomes 3 and 4, seed 2
    // becomes 5 and 6. The cast keeps the largest 32-bit seeds from wrapping.
    rs.up.seed = static_cast<uint64_t>(seed) * 2 + 1;
    rs.down.seed = static_cast<uint64_t>(seed) * 2 + 2;

    // ENet must be up before open() makes sockets; the exits after this pair it with
    // enet_deinitialize.
    if (enet_initialize() != 0) {
        std::fprintf(stderr, "vxg-linksim: ENet could not start\n");
        return 1;
    }
    LinkRelay relay;
    std::string error;
    if (!relay.open(rs, error)) {
        std::fprintf(stderr, "vxg-linksim: %s\n", error.c_str());
        enet_deinitialize();
        return 1;
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::printf("vxg-linksim: listening on %s:%u, relaying to %s:%u\n", rs.listen_host.c_str(),
                static_cast<unsigned>(relay.port()), rs.target_host.c_str(), static_cast<unsigned>(rs.target_port));
    // stdout is usually fully buffered when it goes to a pipe, and a script that asked for port 0
    // needs this line at once to learn the port.
    std::fflush(stdout);

    // Counted from here, so start-up takes nothing off the time. With seconds at 0 the loop
    // ignores this and runs until a signal. Each step waits at most 5 ms, so either end is noticed
    // soon.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (g_stop == 0 && (seconds <= 0.0 || std::chrono::steady_clock::now() < until)) relay.step(5);

    const RelayStats st = relay.stats();
    std::printf("clients: %d (%llu datagrams from clients beyond the limit)\n", st.clients,
                static_cast<unsigned long long>(st.refused_clients));
    print_direction("up", st.up);
    print_direction("down", st.down);
    relay.stop();
    enet_deinitialize();
    return 0;
}

/*
 * Independent checks for tests of a server's status service: metrics text in the Prometheus
 * format, PNG images, TCP connections, and a process's memory and sockets. The text check declares
 * metrics as it meets their TYPE lines and judges samples against them, so the order of lines
 * matters. The socket helpers work on IPv4 loopback and hand plain descriptors to the caller. The
 * last two functions read Linux's /proc.
 */
#include "support/status_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <regex>
#include <sstream>

namespace {

// Finds the declared metric a sample belongs to, or "" if there is none. The full name is tried
// first, so a counter declared as "jobs_count" stands for itself; "wait_sum" leads to "wait" only
// if that is a histogram or summary.
std::string base_name(const std::string& name, const std::map<std::string, std::string>& types) {
    if (types.count(name)) return name;
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
        const size_t n = std::strlen(suffix);
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) {
            std::string base = name.substr(0, name.size() - n);
            auto it = types.find(base);
            if (it != types.end() && (it->second == "histogram" || it->second == "summary")) return base;
        }
    }
    return "";
}

}  // namespace

// Returns the first fault found, with its line number where it has one, or "" when the text
// passes.
std::string prometheus_text_fault(const std::string& text) {
    static const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .*)");
    static const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))");
    // Group 1 is the name, group 3 the labels without their braces and group 8 the value without
    // its sign. The whole line must match, so a timestamp after the value is refused.
    static const std::regex sample(
        R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*"(,[a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*")*)?\})? ([-+]?([0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?|Inf|NaN)))");
    static const std::regex le(R"(le="([^"]*)\")");
    std::map<std::string, std::string> types;
    std::map<std::string, std::pair<double, double>> last_bucket;  // metric -> (le, count)
    std::map<std::string, double> inf_bucket;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Checked on the raw text because getline() gives the same last line with or without its line
    // break.
    if (text.empty() || text.back() != '\n') return "the text does not end with a line break";
    while (std::getline(in, line)) {
        ++number;
        const std::string at = "line " + std::to_string(number) + ": ";
        std::smatch m;
        if (line.empty()) continue;
        if (line[0] == '#') {
            if (std::regex_match(line, m, type)) {
                if (types.count(m[1])) return at + "second TYPE for " + m[1].str();
                types[m[1]] = m[2];
            } else if (!std::regex_match(line, help)) {
                // Any comment that is neither a TYPE nor a HELP line counts as a fault.
                return at + "bad comment: " + line;
            }
            continue;
        }
        if (!std::regex_match(line, m, sample)) return at + "bad sample: " + line;
        const std::string base = base_name(m[1], types);
        if (base.empty()) return at + "sample of an undeclared metric: " + m[1].str();
        if (types[base] == "histogram" && m[1].str() == base + "_bucket") {
            std::smatch l;
            const std::string labels = m[3];
            if (!std::regex_search(labels, l, le)) return at + "bucket without le";
            const double count = std::stod(m[8]);
            // +Inf becomes 1e308 so that it sorts after ordinary bounds. Buckets 0.5, 1 and +Inf
            // with counts 3, 5 and 5 pass; a count of 2 at bound 1 fails because buckets are
            // cumulative.
            const double bound = l[1] == "+Inf" ? 1e308 : std::stod(l[1]);
            auto it = last_bucket.find(base);
            if (it != last_bucket.end() && (bound <= it->second.first || count < it->second.second))
                return at + "buckets not ascending and cumulative";
            last_bucket[base] = {bound, count};
            // Kept for the _count check below, which therefore needs the +Inf bucket on an earlier
            // line.
            if (l[1] == "+Inf") inf_bucket[base] = count;
        }
        if (types[base] == "histogram" && m[1].str() == base + "_count") {
            if (!inf_bucket.count(base)) return at + "histogram without a +Inf bucket";
            if (inf_bucket[base] != std::stod(m[8])) return at + "+Inf bucket differs from _count";
        }
    }
    return "";
}

// `sample` is the name with its labels, exactly as written in the text. The space required after
// it keeps "players" from matching "players_max 8". The first match wins, and `value` is left
// alone when there is none.
bool prometheus_value(const std::string& text, const std::string& sample, double& value) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > sample.size() && line.compare(0, sample.size(), sample) == 0 && line[sample.size()] == ' ') {
            value = std::stod(line.substr(sample.size() + 1));
            return true;
        }
    }
    return false;
}

bool decode_png_rgb(const std::string& bytes, uint32_t& width, uint32_t& height, std::vector<uint8_t>& rgb) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return false;
    // The format must be set between the two read calls: PNG_IMAGE_SIZE and the final read both go
    // by it. At three bytes a pixel, a 2 x 2 image needs 12 bytes.
    image.format = PNG_FORMAT_RGB;
    width = image.width;
    height = image.height;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return false;
    }
    return true;
}

// The caller owns the returned descriptor and must close it; -1 means that no connection was made.
int connect_tcp(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Collects data until the other side closes or resets the connection, and returns false when the
// time runs out first. `received` is appended to, and holds what came in either case. The
// descriptor stays open for the caller to close.
bool wait_closed(int fd, int timeout_ms, std::string& received) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // An interrupted poll() comes back here too; the next round works out the time left
        // afresh, so the total wait stays bounded.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
        received.append(buf, static_cast<size_t>(n));
    }
}

// Gives -1 when the process is gone or its status has no VmRSS line. The loop leaves kib unchanged
// on lines that do not match.
long resident_kib(int pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

// `state` is compared as the table prints it, in two hex digits: "0A" is listening, "01"
// established. A negative pid counts the sockets of all processes; otherwise only those among the
// open descriptors of that process.
int tcp_sockets_on_port(int port, const char* state, int pid) {
    std::set<std::string> inodes;
    if (pid >= 0) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            std::error_code ec2;
            const std::string target = std::filesystem::read_symlink(e.path(), ec2).string();
            // A socket's link reads like "socket:[12345]": 14 characters, of which the 5 after the
            // first 8 are the inode number.
            if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    // The tables are read in pieces while sockets come and go, so one
    // socket may be listed twice: each is counted once.
    std::set<std::string> seen;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::FILE* f = std::fopen(table, "r");
        if (f == nullptr) continue;
        char line[512];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            char local[64] = {}, remote[64] = {}, st[8] = {};
            unsigned long inode = 0;
            // The table's heading has no number in the inode column's place, so it fails to match
            // and is skipped.
            if (std::sscanf(line, " %*s %63s %63s %7s %*s %*s %*s %*s %*s %lu", local, remote, st, &inode) != 4)
                continue;
            const char* colon = std::strrchr(local, ':');
            // The port is in hex after the last colon: "1F90" is 8080.
            if (colon == nullptr || std::strtol(colon + 1, nullptr, 16) != port || std::strcmp(st, state) != 0) continue;
            if (pid >= 0 && !inodes.count(std::to_string(inode))) continue;
            // Sockets in TIME_WAIT are listed with inode 0, so the addresses are needed to tell
            // them apart.
            seen.insert(std::string(table) + local + remote + std::to_string(inode));
        }
        std::fclose(f);
    }
    return static_cast<int>(seen.size());
}
